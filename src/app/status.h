#pragma once

#include <string>

#include "app/app.h"
#include "app/flags.h"
#include "util/result.h"

namespace brelvix::app {

// The parsed words of `status`.
struct StatusOptions {
  std::string product;
  bool json = false;
};

inline constexpr auto kStatusFlags =
    cli::flagTable<StatusOptions>({kProductFlag<StatusOptions>, kJSONFlag<StatusOptions>});

// Parses the words of `status`; positional words are ignored, flag errors come back unchanged.
Result<StatusOptions> parseStatusOptions(const Words& words);

}  // namespace brelvix::app
