#pragma once

#include "app/app.h"
#include "util/result.h"

namespace brelvix::app {

// The parsed words of `version`.
struct VersionOptions {
  bool json = false;
};

// Parses the words of `version`; positional words are ignored, flag errors come back unchanged.
Result<VersionOptions> parseVersionOptions(const Words& words);

}  // namespace brelvix::app
