#include <ostream>

#include "api/record_json.h"
#include "app/app.h"
#include "cli/flag_set.h"
#include "output/json_writer.h"
#include "output/style.h"
#include "output/text.h"

namespace brelvix::app {

Status App::cmdWhoami(const GlobalOptions& global, const Words& words) {
  cli::FlagSet flags = cli::newFlagSet("whoami");
  const bool& json = flags.addBool("json", false, "print JSON");
  if (auto parsed = flags.parse(words); !parsed) return parsed;

  auto session = client(global);
  if (!session) return fail(session.error());
  auto bootstrap = session->client.Bootstrap();
  if (!bootstrap) return fail(bootstrap.error());

  if (json) return output::writeJSON(out, *bootstrap);

  // The portal line is the address as stored, not the client's normalised base URL.
  out << output::title("Brelvix session") << '\n'
      << "Portal:  " << output::visible(session->profile.portal) << '\n'
      << "Email:   " << output::visible(bootstrap->Actor.Email) << '\n'
      << "Tenant:  " << output::visible(bootstrap->Tenant.Name) << '\n'
      << "Role:    " << output::visible(bootstrap->Actor.Role) << '\n'
      << "Product: " << output::visible(session->profile.product) << '\n';
  out.flush();
  return {};
}

}  // namespace brelvix::app
