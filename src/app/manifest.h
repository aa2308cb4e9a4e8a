#pragma once

#include <string>

#include "app/app.h"
#include "app/flags.h"
#include "json/json_value.h"
#include "util/result.h"

namespace brelvix::app {

// The parsed words of `manifest`.
struct ManifestOptions {
  std::string product;
  std::string output;  // -o and -output: the later one on the command line wins; empty: stdout
};

inline constexpr auto kManifestFlags = cli::flagTable<ManifestOptions>({
    kProductFlag<ManifestOptions>,
    {cli::textFlag("output", "output JSON file").withAlias("o").completing(cli::ValueHint::File),
     cli::at<&ManifestOptions::output>},
});

// Parses the words of `manifest`; positional words are ignored, flag errors come back unchanged.
Result<ManifestOptions> parseManifestOptions(const Words& words);

// Writes the manifest as indented JSON to the file at path exactly as given: created 0644 when
// missing (no directory is made), truncated when present. Fails with the system's error for the
// open, a write or the close ("write PATH: no space left on device"); after a failed write the
// file holds what was written before it.
Status writeManifestFile(const std::string& path, const json::JsonValue& manifest);

}  // namespace brelvix::app
