#pragma once

#include <iosfwd>
#include <string>
#include <vector>

#include "api/records.h"
#include "app/app.h"
#include "app/flags.h"
#include "output/screen.h"
#include "selection/selection.h"
#include "util/result.h"

namespace brelvix::app {

// The parsed words of `artifacts`. The filter has no id, Latest off and no platform default:
// the listing shows what the user asked for, nothing more.
struct ArtifactsOptions {
  std::string product;
  selection::ArtifactFilter filter;
  bool json = false;
};

// The artifact criteria that `artifacts` and `download` both take, for an options struct whose
// `filter` is a selection::ArtifactFilter.
template <class Options>
inline constexpr cli::Flag<Options> kArtifactFilterFlags[] = {
    {cli::textFlag("version", "release version"),
     cli::at<&Options::filter, &selection::ArtifactFilter::Version>},
    {cli::textFlag("type", "artifact type"),
     cli::at<&Options::filter, &selection::ArtifactFilter::Type>},
    {cli::textFlag("os", "os"), cli::at<&Options::filter, &selection::ArtifactFilter::OS>},
    {cli::textFlag("arch", "arch"), cli::at<&Options::filter, &selection::ArtifactFilter::Arch>},
};

inline constexpr auto kArtifactsFlags = cli::flagTable<ArtifactsOptions>(
    {kProductFlag<ArtifactsOptions>}, kArtifactFilterFlags<ArtifactsOptions>,
    {kJSONFlag<ArtifactsOptions>});

// Parses the words of `artifacts`; positional words are ignored, flag errors come back unchanged.
Result<ArtifactsOptions> parseArtifactsOptions(const Words& words);

// The artifacts table (id, name, type, version, platform, short digest), one row per artifact in
// the order given. Values are shown as the portal sent them; write errors are ignored.
void printArtifacts(output::Screen out, const std::vector<api::Artifact>& artifacts);

}  // namespace brelvix::app
