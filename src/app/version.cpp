/*
 * Implements `version`: it prints the build's version, commit and date, either as one text line or
 * as a JSON object.
 */
#include "app/version.h"

#include <map>
#include <ostream>
#include <string>

#include "app/build_info.h"
#include "json/json_writer.h"

namespace brelvix::app {

Result<VersionOptions> parseVersionOptions(const Words& words) {
  VersionOptions options;
  if (auto parsed = kVersionFlags.parse(words, options); !parsed) return fail(parsed.error());
  return options;
}

Status App::cmdVersion(const GlobalOptions&, const Words& words) {
  auto options = parseVersionOptions(words);
  if (!options) return fail(options.error());

  if (options->json) {
    // A std::map holds its keys in sorted order: commit, date, version.
    const std::map<std::string, std::string> info = {
        {"version", std::string(kBuildVersion)},
        {"commit", std::string(kBuildCommit)},
        {"date", std::string(kBuildDate)},
    };
    // A failed write to stdout is not the command's failure.
    (void)json::writeJSON(out.data(), info);
    return {};
  }
  // For example, "brelvix 1.2.0 (abc123, DATE)", with the three build constants in that order.
  out << "brelvix " << kBuildVersion << " (" << kBuildCommit << ", " << kBuildDate << ")\n";
  out.flush();
  return {};
}

}  // namespace brelvix::app
