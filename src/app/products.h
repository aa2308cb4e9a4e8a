#pragma once

#include "app/app.h"
#include "app/flags.h"
#include "util/result.h"

namespace brelvix::app {

// The parsed words of `products`.
struct ProductsOptions {
  bool json = false;
};

inline constexpr auto kProductsFlags =
    cli::flagTable<ProductsOptions>({kJSONFlag<ProductsOptions>});

// Parses the words of `products`; positional words are ignored, flag errors come back unchanged.
Result<ProductsOptions> parseProductsOptions(const Words& words);

}  // namespace brelvix::app
