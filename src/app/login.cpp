#include "app/login.h"

#include <istream>
#include <ostream>

#include "api/api_client.h"
#include "app/prompt.h"
#include "config/config.h"
#include "output/style.h"
#include "platform/environment.h"
#include "output/text.h"

namespace brelvix::app {
namespace {


}  // namespace

Result<LoginOptions> parseLoginOptions(const GlobalOptions& global, const Words& words) {
  LoginOptions options{.profile = global.profile};
  if (auto parsed = kLoginFlags.parse(words, options); !parsed) return fail(parsed.error());
  return options;
}

Status App::cmdLogin(const GlobalOptions& global, const Words& words) {
  auto parsed = parseLoginOptions(global, words);
  if (!parsed) return fail(parsed.error());
  LoginOptions& options = *parsed;
  if (options.profile.empty()) options.profile = std::string(config::kDefaultProfile);

  auto loaded = config::loadConfig();
  if (!loaded) return fail(loaded.error());
  config::Config& config = loaded->config;

  // Logging in again reuses where and as whom the profile last logged in; the old token and
  // product are not carried over.
  if (auto stored = config.profiles.find(options.profile); stored != config.profiles.end()) {
    if (options.portal.empty()) options.portal = stored->second.portal;
    if (options.email.empty()) options.email = stored->second.email;
  }
  if (options.portal.empty()) options.portal = platform::trimmedEnvironment("BRELVIX_PORTAL");
  if (options.portal.empty()) options.portal = std::string(kDefaultPortal);

  if (options.email.empty()) options.email = promptLine(in, out, "Email: ");
  if (options.password.empty()) options.password = platform::trimmedEnvironment("BRELVIX_PASSWORD");
  if (options.password.empty()) options.password = promptPassword(in, "Password: ");

  // The address is checked only here, after the prompts. Nothing is stored before the save, so
  // any failure up to it leaves the file as it was.
  auto client = api::NewAPIClient(options.portal, "");
  if (!client) return fail(client.error());
  auto session = client->Login(options.email, options.password);
  if (!session) return fail(session.error());

  // The first listed product becomes the default; a failed bootstrap just leaves none.
  std::string product = options.product;
  if (product.empty()) {
    if (auto bootstrap = client->Bootstrap();
        bootstrap && bootstrap->Products && !bootstrap->Products->empty()) {
      product = bootstrap->Products->front().ID;
    }
  }

  const config::Profile profile{
      .name = options.profile,
      .portal = options.portal,
      .token = session->Token,
      .email = session->Actor.Email,
      .product = product,
  };
  // Stored into the file as it is now: another run may have changed it since it was read.
  auto saved = config::updateConfig(loaded->path, [&](config::Config& current) -> Status {
    current.putProfile(profile);
    return {};
  });
  if (!saved) return fail(saved.error());

  out << output::ok("OK") << " logged in as " << session->Actor.Email;
  if (!product.empty()) out << " \u00b7 default product " << product;
  out << '\n';
  out.flush();
  return {};
}

}  // namespace brelvix::app
