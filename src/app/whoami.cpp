/*
 * Implements `whoami`: it builds a session from the global options through client() and asks the
 * portal's Bootstrap for the signed-in actor and tenant. It prints them either as the bootstrap's
 * JSON or as a titled block of text. In that block, Portal and Product come from the stored
 * profile, and the rest comes from the portal's answer.
 */
#include "app/whoami.h"

#include <ostream>

#include "json/json_writer.h"
#include "json/record_json.h"
#include "output/style.h"
#include "output/text.h"

namespace brelvix::app {

Result<WhoamiOptions> parseWhoamiOptions(const Words& words) {
  WhoamiOptions options;
  if (auto parsed = kWhoamiFlags.parse(words, options); !parsed) return fail(parsed.error());
  return options;
}

Status App::cmdWhoami(const GlobalOptions& global, const Words& words) {
  auto options = parseWhoamiOptions(words);
  if (!options) return fail(options.error());

  // Any failure to build the session, such as a profile that is not logged in, is returned
  // unchanged.
  auto session = client(global);
  if (!session) return fail(session.error());
  auto bootstrap = session->client.Bootstrap();
  if (!bootstrap) return fail(bootstrap.error());

  // Here the JSON write's status becomes the command's result, unlike `version`, which ignores a
  // failed write.
  if (options->json) return json::writeJSON(out.data(), *bootstrap);

  // The portal line is the address as stored, not the client's normalised base URL.
  out << output::title("Brelvix session") << '\n'
      << "Portal:  " << session->profile.portal << '\n'
      << "Email:   " << bootstrap->Actor.Email << '\n'
      << "Tenant:  " << bootstrap->Tenant.Name << '\n'
      << "Role:    " << bootstrap->Actor.Role << '\n'
      << "Product: " << session->profile.product << '\n';
  out.flush();
  return {};
}

}  // namespace brelvix::app
