#pragma once

#include <string>
#include <vector>

#include "api/records.h"
#include "util/result.h"

namespace brelvix::selection {

// Criteria for artifacts; an empty text means any. Nothing is trimmed before comparison.
struct ArtifactFilter {
  std::string ID{};
  std::string Version{};
  std::string Type{};
  std::string OS{};
  std::string Arch{};
  bool Latest = false;  // when several match, take the first instead of failing
};

// Criteria for feed bundles; an empty text means any.
struct FeedBundleFilter {
  std::string ID{};
  std::string Feed{};
  std::string Version{};
  std::string BundleType{};
};

// The artifacts that meet every non-empty criterion, in the portal's order; never absent, so an
// empty result is written as []. Latest plays no part here.
std::vector<api::Artifact> filterArtifacts(const api::List<api::Artifact>& artifacts,
                                           const ArtifactFilter& filter);
// The same over a list the caller gives up: the kept artifacts are moved, not copied, so a
// large listing is never held twice.
std::vector<api::Artifact> filterArtifacts(api::List<api::Artifact>&& artifacts,
                                           const ArtifactFilter& filter);

// Exactly one artifact for a download. When nothing fits and both OS and Arch were given, tries
// once more without the platform, so a download falls back to another platform's file rather
// than failing.
Result<api::Artifact> selectArtifact(const api::List<api::Artifact>& artifacts,
                                     const ArtifactFilter& filter);

// Exactly one feed bundle; an id or a feed criterion takes the first match.
Result<api::FeedBundle> selectFeedBundle(const api::List<api::FeedBundle>& bundles,
                                         const FeedBundleFilter& filter);

}  // namespace brelvix::selection
