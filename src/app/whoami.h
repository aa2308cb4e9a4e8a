#pragma once

#include "app/app.h"
#include "app/flags.h"
#include "util/result.h"

namespace brelvix::app {

// The parsed words of `whoami`.
struct WhoamiOptions {
  bool json = false;
};

inline constexpr auto kWhoamiFlags = cli::flagTable<WhoamiOptions>({kJSONFlag<WhoamiOptions>});

// Parses the words of `whoami`; positional words are ignored, flag errors come back unchanged.
Result<WhoamiOptions> parseWhoamiOptions(const Words& words);

}  // namespace brelvix::app
