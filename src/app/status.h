#pragma once

#include <string>

#include "app/app.h"
#include "util/result.h"

namespace brelvix::app {

// The parsed words of `status`.
struct StatusOptions {
  std::string product;
  bool json = false;
};

// Parses the words of `status`; positional words are ignored, flag errors come back unchanged.
Result<StatusOptions> parseStatusOptions(const Words& words);

}  // namespace brelvix::app
