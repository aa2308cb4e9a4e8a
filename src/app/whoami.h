#pragma once

#include "app/app.h"
#include "util/result.h"

namespace brelvix::app {

// The parsed words of `whoami`.
struct WhoamiOptions {
  bool json = false;
};

// Parses the words of `whoami`; positional words are ignored, flag errors come back unchanged.
Result<WhoamiOptions> parseWhoamiOptions(const Words& words);

}  // namespace brelvix::app
