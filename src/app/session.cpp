/*
 * Builds the authenticated sessions that commands start from. `client` loads the config file,
 * picks the profile named by the global option, and opens an API client on its portal and token;
 * `productSession` adds a product id chosen by `resolveProduct`. `productAllowed` reports whether
 * an id appears in a product list, and is false for an absent list.
 */
#include "app/app.h"

namespace brelvix::app {

bool productAllowed(const api::List<api::Product>& products, std::string_view id) {
  if (!products) return false;
  for (const auto& product : *products) {
    if (product.ID == id) return true;
  }
  return false;
}

Result<Session> App::client(const GlobalOptions& global) {
  auto loaded = config::loadConfig();
  if (!loaded) return fail(loaded.error());
  auto profile = loaded->config.profile(global.profile);
  if (!profile) return fail(profile.error());
  auto portal = api::NewAPIClient(profile->portal, profile->token);
  if (!portal) return fail(portal.error());
  return Session{std::move(*portal), std::move(*profile)};
}

Result<std::string> App::resolveProduct(api::APIClient& client, const config::Profile& profile,
                                        const std::string& productFlag) {
  // An explicit or stored id is used as it is: the portal's answer to the request decides.
  if (!productFlag.empty()) return productFlag;
  if (!profile.product.empty()) return profile.product;
  auto bootstrap = client.Bootstrap();
  if (!bootstrap) return fail(bootstrap.error());
  // A default is taken only when exactly one product exists: with none, two or more, or an absent
  // list, the user must name one, and the call fails with a usage error.
  if (bootstrap->Products && bootstrap->Products->size() == 1) {
    return bootstrap->Products->front().ID;
  }
  return fail("select a product with brelvix use <product> or pass --product", ErrorKind::Usage);
}

Result<ProductSession> App::productSession(const GlobalOptions& global,
                                           const std::string& productFlag) {
  auto session = client(global);
  if (!session) return fail(session.error());
  auto product = resolveProduct(session->client, session->profile, productFlag);
  if (!product) return fail(product.error());
  // Client and profile are moved out of `session`, which must not be used after this.
  return ProductSession{std::move(session->client), std::move(session->profile),
                        std::move(*product)};
}

}  // namespace brelvix::app
