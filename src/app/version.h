#pragma once

#include "app/app.h"
#include "app/flags.h"
#include "util/result.h"

namespace brelvix::app {

// The parsed words of `version`.
struct VersionOptions {
  bool json = false;
};

inline constexpr auto kVersionFlags = cli::flagTable<VersionOptions>({kJSONFlag<VersionOptions>});

// Parses the words of `version`; positional words are ignored, flag errors come back unchanged.
Result<VersionOptions> parseVersionOptions(const Words& words);

}  // namespace brelvix::app
