#include "app/app.h"
#include "config/config.h"
#include "output/style.h"
#include "output/table.h"
#include "output/text.h"
#include "util/quote.h"

#include <ostream>
#include <string>
#include <vector>

namespace brelvix::app {
namespace {

Status listProfiles(std::ostream& out, const config::Config& config) {
  std::vector<output::Row> rows;
  rows.reserve(config.profiles.size());
  // The map is sorted by name, so the listing is stable from run to run. Tokens are never shown.
  for (const auto& [name, profile] : config.profiles) {
    rows.push_back(
        {name, profile.portal, profile.email, profile.product,
         name == config.currentProfile ? output::Cell::styled(output::ok("current")) : ""});
  }
  output::printTable(out, {"profile", "portal", "email", "product", ""}, rows);
  out.flush();
  return {};
}

}  // namespace

// The words are read as they are, with no flag set: "--json" is just an unknown sub-command. The
// global --profile has no effect here.
Status App::cmdProfiles(const GlobalOptions&, const Words& words) {
  const std::string sub = words.empty() ? "list" : words.front();
  const std::size_t further = words.empty() ? 0 : words.size() - 1;

  // The file is read before the words are judged, so a broken file is reported first.
  auto loaded = config::loadConfig();
  if (!loaded) return fail(loaded.error());
  config::Config& config = loaded->config;

  if (sub == "list") return listProfiles(out, config);
  if (sub != "use" && sub != "remove") {
    return fail("unknown profiles command " + util::quote(sub), ErrorKind::Usage);
  }

  if (sub == "use") {
    if (further != 1) return fail("usage: brelvix profiles use <name>", ErrorKind::Usage);
    const std::string& name = words[1];
    if (!config.profiles.contains(name)) {
      return fail("profile " + util::quote(name) + " not found", ErrorKind::Config);
    }
    config.currentProfile = name;
    if (auto saved = config::saveConfig(loaded->path, config); !saved) return saved;
    out << output::ok("OK") << " current profile: " << output::visible(name) << '\n';
    out.flush();
    return {};
  }

  if (further != 1) return fail("usage: brelvix profiles remove <name>", ErrorKind::Usage);
  const std::string& name = words[1];
  // Removing a name that is not there is no error; the file is still written.
  config.profiles.erase(name);
  if (config.currentProfile == name) config.currentProfile = std::string(config::kDefaultProfile);
  if (auto saved = config::saveConfig(loaded->path, config); !saved) return saved;
  out << output::ok("OK") << " removed profile " << output::visible(name) << '\n';
  out.flush();
  return {};
}

}  // namespace brelvix::app
