#pragma once

#include <string>

#include "app/app.h"
#include "app/flags.h"
#include "util/result.h"

namespace brelvix::app {

// The parsed words of `releases`.
struct ReleasesOptions {
  std::string product;
  std::string channel;  // empty: every channel
  bool json = false;
};

inline constexpr auto kReleasesFlags = cli::flagTable<ReleasesOptions>({
    kProductFlag<ReleasesOptions>,
    {cli::textFlag("channel", "release channel"), cli::at<&ReleasesOptions::channel>},
    kJSONFlag<ReleasesOptions>,
});

// Parses the words of `releases`; positional words are ignored, flag errors come back unchanged.
Result<ReleasesOptions> parseReleasesOptions(const Words& words);

}  // namespace brelvix::app
