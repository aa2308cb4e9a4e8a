#include <ostream>
#include <string>

#include "app/app.h"
#include "config/config.h"
#include "output/style.h"
#include "output/text.h"

namespace brelvix::app {

// Local only: the portal is not told, the token is just forgotten. There is no logged-in check,
// so logging out twice, or a name with no profile, succeeds.
Status App::cmdLogout(const GlobalOptions& global, const Words&) {
  auto path = config::configPath();
  if (!path) return fail(path.error());
  std::string name;
  auto saved = config::updateConfig(*path, [&](config::Config& config) -> Status {
    name = global.profile;
    if (name.empty()) name = config.currentProfile;
    if (name.empty()) name = std::string(config::kDefaultProfile);
    // operator[] stores an entry with every field empty for an unknown name. Unlike
    // putProfile, this leaves currentProfile alone.
    config.profiles[name].token.clear();
    return {};
  });
  if (!saved) return fail(saved.error());

  out << output::ok("OK") << " profile " << name << " logged out\n";
  out.flush();
  return {};
}

}  // namespace brelvix::app
