#pragma once

#include "app/app.h"
#include "util/result.h"

namespace brelvix::app {

// The parsed words of `products`.
struct ProductsOptions {
  bool json = false;
};

// Parses the words of `products`; positional words are ignored, flag errors come back unchanged.
Result<ProductsOptions> parseProductsOptions(const Words& words);

}  // namespace brelvix::app
