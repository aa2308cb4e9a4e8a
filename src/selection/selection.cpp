/*
 * Picks artifacts and feed bundles out of portal listings by optional criteria. Each entity kind
 * goes through a private matches overload in which an empty criterion is skipped. IDs and versions
 * compare exactly, while types, feeds, bundle types and platforms ignore letter case.
 * filterArtifacts returns every match. The two select functions insist on a single result unless
 * an id, a feed or the Latest flag lets the first match stand.
 */
#include "selection/selection.h"

#include <utility>

#include "util/unicode.h"

namespace brelvix::selection {

namespace {

// An artifact built for no particular system, or for "any", fits every system.
bool platformFits(const std::string& have, const std::string& want) {
  // An empty wanted value also fits any artifact, so a filter without OS or Arch never excludes
  // anything by platform.
  return want.empty() || have.empty() || util::equalFold(have, want) || util::equalFold(have, "any");
}

bool matches(const api::Artifact& a, const ArtifactFilter& f) {
  if (!f.ID.empty() && a.ID != f.ID) return false;
  if (!f.Version.empty() && a.Version != f.Version) return false;
  if (!f.Type.empty() && !util::equalFold(a.Type, f.Type)) return false;
  return platformFits(a.OS, f.OS) && platformFits(a.Arch, f.Arch);
}

bool matches(const api::FeedBundle& b, const FeedBundleFilter& f) {
  if (!f.ID.empty() && b.ID != f.ID) return false;
  if (!f.Feed.empty() && !util::equalFold(b.FeedID, f.Feed)) return false;
  if (!f.Version.empty() && b.Version != f.Version) return false;
  return f.BundleType.empty() || util::equalFold(b.BundleType, f.BundleType);
}

}  // namespace

std::vector<api::Artifact> filterArtifacts(const api::List<api::Artifact>& artifacts,
                                           const ArtifactFilter& filter) {
  std::vector<api::Artifact> kept;
  // An absent listing yields an empty vector rather than an error.
  if (!artifacts) return kept;
  for (const auto& a : *artifacts) {
    if (matches(a, filter)) kept.push_back(a);
  }
  return kept;
}

std::vector<api::Artifact> filterArtifacts(api::List<api::Artifact>&& artifacts,
                                           const ArtifactFilter& filter) {
  std::vector<api::Artifact> kept;
  if (!artifacts) return kept;
  // The whole listing is taken over and the source is emptied, then the non-matching artifacts are
  // erased in place, keeping the listing's order.
  kept = std::move(*artifacts);
  artifacts.reset();
  std::erase_if(kept, [&](const api::Artifact& a) { return !matches(a, filter); });
  return kept;
}

Result<api::Artifact> selectArtifact(const api::List<api::Artifact>& artifacts,
                                     const ArtifactFilter& filter) {
  auto found = filterArtifacts(artifacts, filter);
  // Example: with OS "linux" and Arch "arm64" and nothing fitting, the search is retried with both
  // cleared while ID, Version and Type still apply. When only one of the two is given, there is no
  // retry.
  if (found.empty() && !filter.OS.empty() && !filter.Arch.empty()) {
    ArtifactFilter anyPlatform = filter;
    anyPlatform.OS.clear();
    anyPlatform.Arch.clear();
    found = filterArtifacts(artifacts, anyPlatform);
  }
  if (found.empty()) return fail("no artifact matches the requested filters", ErrorKind::Usage);
  if (!filter.ID.empty() || filter.Latest || found.size() == 1) return found.front();
  return fail(
      "multiple artifacts match; pass an artifact id or narrow filters with "
      "--type/--version/--os/--arch",
      ErrorKind::Usage);
}

Result<api::FeedBundle> selectFeedBundle(const api::List<api::FeedBundle>& bundles,
                                         const FeedBundleFilter& filter) {
  // One pass counts the matches and remembers the first. The pointer stays inside the listing and
  // the bundle is copied out on return.
  const api::FeedBundle* first = nullptr;
  std::size_t count = 0;
  if (bundles) {
    for (const auto& b : *bundles) {
      if (!matches(b, filter)) continue;
      if (!first) first = &b;
      ++count;
    }
  }
  if (!first) return fail("no feed bundle matches the requested filters", ErrorKind::Usage);
  if (!filter.ID.empty() || !filter.Feed.empty() || count == 1) return *first;
  return fail("multiple feed bundles match; pass --id or --feed", ErrorKind::Usage);
}

}  // namespace brelvix::selection
