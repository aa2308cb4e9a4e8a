/*
 * Implements the `products` command: parses its one flag, opens a session from the chosen profile,
 * and asks the portal's bootstrap call for the tenant's products. With --json the product list is
 * written as it came; otherwise a table of id, name and capabilities is printed, marking the
 * profile's stored product as current. Unlike most commands, no product is resolved here.
 */
#include "app/products.h"

#include <ostream>
#include <string>
#include <vector>

#include "json/json_writer.h"
#include "json/record_json.h"
#include "output/style.h"
#include "output/table.h"

namespace brelvix::app {
namespace {

// Flattens a capability list into one cell with commas and no spaces, so ["a","b"] gives "a,b"; an
// absent list gives "", the same as an empty one.
std::string joinCapabilities(const api::List<std::string>& capabilities) {
  std::string joined;
  if (!capabilities) return joined;
  for (std::size_t i = 0; i < capabilities->size(); ++i) {
    if (i > 0) joined += ',';
    joined += (*capabilities)[i];
  }
  return joined;
}

}  // namespace

Result<ProductsOptions> parseProductsOptions(const Words& words) {
  ProductsOptions options;
  if (auto parsed = kProductsFlags.parse(words, options); !parsed) return fail(parsed.error());
  return options;
}

Status App::cmdProducts(const GlobalOptions& global, const Words& words) {
  auto options = parseProductsOptions(words);
  if (!options) return fail(options.error());

  auto session = client(global);
  if (!session) return fail(session.error());
  auto bootstrap = session->client.Bootstrap();
  if (!bootstrap) return fail(bootstrap.error());

  // An absent list is written as null, an empty one as [].
  if (options->json) return json::writeJSON(out.data(), bootstrap->Products);

  // An absent product list prints as the header with no rows.
  const std::vector<api::Product> none;
  // Only the id stored in the profile is marked; a product picked by other means is not.
  const std::string& current = session->profile.product;
  output::printTable(out, {"id", "name", "capabilities", ""},
                     bootstrap->Products ? *bootstrap->Products : none,
                     [&current](const api::Product& product) -> output::Row {
                       return {product.ID, product.Name, joinCapabilities(product.Capabilities),
                               product.ID == current ? output::Cell::styled(output::ok("current"))
                                                     : output::Cell("")};
                     });
  out.flush();
  return {};
}

}  // namespace brelvix::app
