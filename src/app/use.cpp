#include <ostream>
#include <string>

#include "api/api_client.h"
#include "app/app.h"
#include "config/config.h"
#include "output/style.h"
#include "output/text.h"
#include "util/quote.h"
#include "util/strings.h"

namespace brelvix::app {

// The words are the argument itself, with no flag set: "use --product x" is two words and a
// usage error. This builds the session by hand rather than through client(), since it writes the
// configuration it loaded back.
Status App::cmdUse(const GlobalOptions& global, const Words& words) {
  if (words.size() != 1) return fail("usage: brelvix use <product>", ErrorKind::Usage);
  const std::string wanted(util::trimSpace(words.front()));

  auto loaded = config::loadConfig();
  if (!loaded) return fail(loaded.error());
  config::Config& config = loaded->config;
  auto profile = config.profile(global.profile);
  if (!profile) return fail(profile.error());

  auto portal = api::NewAPIClient(profile->portal, profile->token);
  if (!portal) return fail(portal.error());
  auto bootstrap = portal->Bootstrap();
  if (!bootstrap) return fail(bootstrap.error());
  if (!productAllowed(bootstrap->Products, wanted)) {
    return fail("product " + util::quote(wanted) + " is not available for this client",
                ErrorKind::Usage);
  }

  // Storing makes this profile the current one, also when it was picked with --profile. The
  // profile is taken again from the file as it is now, so that a change made meanwhile (a new
  // token, its removal) is neither undone nor overridden.
  std::string name = global.profile.empty() ? config.currentProfile : global.profile;
  auto saved = config::updateConfig(loaded->path, [&](config::Config& current) -> Status {
    auto stored = current.profile(name);
    if (!stored) return fail(stored.error());
    stored->product = wanted;
    current.putProfile(std::move(*stored));
    return {};
  });
  if (!saved) return fail(saved.error());

  out << output::ok("OK") << " current product: " << wanted << '\n';
  out.flush();
  return {};
}

}  // namespace brelvix::app
