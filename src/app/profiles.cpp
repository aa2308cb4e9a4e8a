#include "app/app.h"
#include "app/commands.h"
#include "config/config.h"
#include "output/style.h"
#include "output/table.h"
#include "output/text.h"
#include "util/quote.h"

#include <functional>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

namespace brelvix::app {
namespace {

// The shape of use and remove: the file is loaded first, then the words must be exactly one
// profile name; the change is applied to the file as it is under its lock, the file written,
// and "OK" with `done` and the name printed. On any failure nothing is written.
Status changeProfile(output::Screen out, const Words& words, std::string_view usage,
                     std::string_view done,
                     const std::function<Status(config::Config&, const std::string&)>& change) {
  auto loaded = config::loadConfig();
  if (!loaded) return fail(loaded.error());
  if (words.size() != 1) return fail(std::string(usage), ErrorKind::Usage);
  const std::string& name = words.front();
  auto saved = config::updateConfig(
      loaded->path, [&](config::Config& current) { return change(current, name); });
  if (!saved) return fail(saved.error());
  out << output::ok("OK") << done << name << '\n';
  out.flush();
  return {};
}

}  // namespace

// The words are read as they are, with no flag set: "--json" is just an unknown sub-command. The
// global --profile has no effect here.
Status App::cmdProfiles(const GlobalOptions& global, const Words& words) {
  const CommandSpec& group = *findCommand("profiles");
  // Each sub-command reads the file before it judges its words, so a broken file is reported
  // first; an unknown sub-command word is judged after the file too.
  if (findSubcommand(group, words) == nullptr) {
    if (auto loaded = config::loadConfig(); !loaded) return fail(loaded.error());
  }
  return runSubcommand(*this, group, global, words);
}

Status App::cmdProfilesList(const GlobalOptions&, const Words&) {
  auto loaded = config::loadConfig();
  if (!loaded) return fail(loaded.error());
  const config::Config& config = loaded->config;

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

Status App::cmdProfilesUse(const GlobalOptions&, const Words& words) {
  auto makeCurrent = [](config::Config& config, const std::string& name) -> Status {
    if (!config.profiles.contains(name)) {
      return fail("profile " + util::quote(name) + " not found", ErrorKind::Config);
    }
    config.currentProfile = name;
    return {};
  };
  return changeProfile(out, words, "usage: brelvix profiles use <name>",
                       " current profile: ", makeCurrent);
}

Status App::cmdProfilesRemove(const GlobalOptions&, const Words& words) {
  auto remove = [](config::Config& config, const std::string& name) -> Status {
    // Removing a name that is not there is no error; the file is still written.
    config.profiles.erase(name);
    if (config.currentProfile == name) config.currentProfile = std::string(config::kDefaultProfile);
    return {};
  };
  return changeProfile(out, words, "usage: brelvix profiles remove <name>", " removed profile ",
                       remove);
}

}  // namespace brelvix::app
