#include "app/app.h"
#include "app/build_info.h"
#include "cli/flag_set.h"
#include "output/json_writer.h"

#include <map>
#include <ostream>
#include <string>

namespace brelvix::app {

Status App::cmdVersion(const Words& words) {
  auto flags = cli::newFlagSet("version");
  const bool& json = flags.addBool("json", false, "print JSON");
  // Positional words after the flags are ignored.
  if (auto parsed = flags.parse(words); !parsed) return parsed;

  if (json) {
    const std::map<std::string, std::string> info = {
        {"version", std::string(kBuildVersion)},
        {"commit", std::string(kBuildCommit)},
        {"date", std::string(kBuildDate)},
    };
    // A failed write to stdout is not the command's failure.
    (void)output::writeJSON(out, info);
    return {};
  }
  out << "brelvix " << kBuildVersion << " (" << kBuildCommit << ", " << kBuildDate << ")\n";
  out.flush();
  return {};
}

}  // namespace brelvix::app
