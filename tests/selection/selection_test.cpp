/*
 * Checks how one artifact or feed bundle is chosen from a portal list by filters. filterArtifacts
 * keeps every match in list order. selectArtifact and selectFeedBundle return the single match, or
 * the first one when Latest or an id is given. Otherwise they return an error text saying whether
 * nothing or too much matched. kArtifacts mixes case, whitespace and any-platform values, to pin
 * which fields compare exactly, which ignore case, and which treat empty or "any" as a wildcard.
 */
#include "selection/selection.h"

#include <gtest/gtest.h>

#include "json/record_json.h"
#include "support/small_stack.h"

namespace brelvix::selection {
namespace {

api::Artifact artifact(std::string id, std::string type, std::string version, std::string os,
                       std::string arch) {
  api::Artifact a;
  a.ID = std::move(id);
  a.Type = std::move(type);
  a.Version = std::move(version);
  a.OS = std::move(os);
  a.Arch = std::move(arch);
  return a;
}

api::FeedBundle bundle(std::string id, std::string feed, std::string version, std::string type) {
  api::FeedBundle b;
  b.ID = std::move(id);
  b.FeedID = std::move(feed);
  b.Version = std::move(version);
  b.BundleType = std::move(type);
  return b;
}

// The two "lin" entries share an id but have different versions. docs has os "ANY" and an empty
// arch, and src has an empty os and a version with a trailing space.
const api::List<api::Artifact> kArtifacts = std::vector<api::Artifact>{
    artifact("mac", "installer", "1.2", "darwin", "arm64"),
    artifact("lin", "installer", "1.2", "linux", "amd64"),
    artifact("docs", "Docs", "v1.2", "ANY", ""),
    artifact("src", "source", "1.2 ", "", "any"),
    artifact("lin", "installer", "1.1", "linux", "amd64"),
};

// Joins id and version with "@", so duplicate ids with different versions stay distinguishable in
// the expectations.
std::vector<std::string> ids(const std::vector<api::Artifact>& list) {
  std::vector<std::string> out;
  for (const auto& a : list) out.push_back(a.ID + "@" + a.Version);
  return out;
}

TEST(FilterArtifacts, KeepsMatchesInPortalOrder) {
  struct Case {
    const char* name;
    ArtifactFilter filter;
    std::vector<std::string> want;
  } cases[] = {
      {"no criteria keeps all", {}, {"mac@1.2", "lin@1.2", "docs@v1.2", "src@1.2 ", "lin@1.1"}},
      {"version is exact", {.Version = "1.2"}, {"mac@1.2", "lin@1.2"}},
      {"type ignores case", {.Type = "DOCS"}, {"docs@v1.2"}},
      {"empty or any os fits", {.OS = "Linux"}, {"lin@1.2", "docs@v1.2", "src@1.2 ", "lin@1.1"}},
      {"arch any or empty fits", {.Arch = "arm64"}, {"mac@1.2", "docs@v1.2", "src@1.2 "}},
      {"id is exact", {.ID = "LIN"}, {}},
      {"id keeps duplicates", {.ID = "lin"}, {"lin@1.2", "lin@1.1"}},
  };
  // "LIN" matches nothing because ids compare exactly, while type and os ignore case. An os of
  // "Linux" keeps docs and src, whose os is "ANY" or empty.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(ids(filterArtifacts(kArtifacts, c.filter)), c.want);
  }
  EXPECT_TRUE(filterArtifacts(std::nullopt, {}).empty());
}

TEST(SelectArtifact, PicksOneOrSaysWhy) {
  const std::string none = "no artifact matches the requested filters";
  const std::string many =
      "multiple artifacts match; pass an artifact id or narrow filters with "
      "--type/--version/--os/--arch";
  // Neither entry is for linux/amd64, so only the second try, without os and arch, can match.
  const api::List<api::Artifact> foreign = std::vector<api::Artifact>{
      artifact("a", "installer", "1", "darwin", "arm64"),
      artifact("b", "installer", "1", "windows", "amd64"),
  };
  // The second try happens only when os and arch are both given. It still applies the id, so "zz"
  // finds nothing.
  struct Case {
    const char* name;
    api::List<api::Artifact> list;
    ArtifactFilter filter;
    std::string wantID;  // empty when an error is expected
    std::string wantError;
  } cases[] = {
      {"platform pair fits one", kArtifacts,
       {.Type = "installer", .OS = "linux", .Arch = "amd64", .Latest = true}, "lin", ""},
      {"second try without platform", foreign,
       {.OS = "linux", .Arch = "amd64", .Latest = true}, "a", ""},
      {"no second try with os alone", foreign, {.OS = "linux", .Latest = true}, "", none},
      {"second try keeps the id", foreign, {.ID = "zz", .OS = "linux", .Arch = "amd64"}, "", none},
      {"several without latest", foreign, {}, "", many},
      {"latest takes the first", foreign, {.Latest = true}, "a", ""},
      {"an id takes the first of duplicates", kArtifacts, {.ID = "lin"}, "lin", ""},
      {"a single match needs no latest", kArtifacts, {.Type = "source"}, "src", ""},
      {"empty list", std::vector<api::Artifact>{}, {.Latest = true}, "", none},
      {"absent list", std::nullopt, {}, "", none},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto got = selectArtifact(c.list, c.filter);
    if (c.wantError.empty()) {
      ASSERT_TRUE(got.has_value()) << got.error().message;
      EXPECT_EQ(got->ID, c.wantID);
    } else {
      ASSERT_FALSE(got.has_value());
      EXPECT_EQ(got.error().message, c.wantError);
    }
  }
  // With duplicate ids, the first in list order, version 1.2, is returned.
  auto dup = selectArtifact(kArtifacts, {.ID = "lin"});
  ASSERT_TRUE(dup.has_value());
  EXPECT_EQ(dup->Version, "1.2");
}

TEST(SelectFeedBundle, PicksOneOrSaysWhy) {
  // b2 and b3 share a version but differ in type, and b3's "FULL" matches a lower-case "full"
  // filter.
  const api::List<api::FeedBundle> bundles = std::vector<api::FeedBundle>{
      bundle("b1", "threats", "2024.1", "full"),
      bundle("b2", "threats", "2024.2", "delta"),
      bundle("b3", "threats", "2024.2", "FULL"),
      bundle("b4", "geo", "7", "full"),
  };
  const std::string none = "no feed bundle matches the requested filters";
  const std::string many = "multiple feed bundles match; pass --id or --feed";
  // An id does not bypass the other filters: b2 is a delta, so asking for it as full finds
  // nothing. Type and feed ignore case; version compares exactly, trailing space included.
  struct Case {
    const char* name;
    FeedBundleFilter filter;
    std::string wantID;
    std::string wantError;
  } cases[] = {
      {"several full bundles", {.BundleType = "full"}, "", many},
      {"feed in other case takes the first", {.Feed = "THREATS", .BundleType = "full"}, "b1", ""},
      {"id still needs the type", {.ID = "b2", .BundleType = "full"}, "", none},
      {"id with its type", {.ID = "b2", .BundleType = "Delta"}, "b2", ""},
      {"version is exact", {.Version = "2024.2", .BundleType = "full"}, "b3", ""},
      {"version does not fold", {.Version = "2024.2 ", .BundleType = "full"}, "", none},
      {"single match", {.Feed = "geo"}, "b4", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto got = selectFeedBundle(bundles, c.filter);
    if (c.wantError.empty()) {
      ASSERT_TRUE(got.has_value()) << got.error().message;
      EXPECT_EQ(got->ID, c.wantID);
    } else {
      ASSERT_FALSE(got.has_value());
      EXPECT_EQ(got.error().message, c.wantError);
    }
  }
  // An absent list gives the same error as a list with no match.
  EXPECT_EQ(selectFeedBundle(std::nullopt, {}).error().message, none);
}

// A bundle whose manifest nests as deep as an answer may is chosen and copied out without the
// copy recursing once per level.
TEST(SelectFeedBundleTest, DeepManifestIsCopiedWithoutRecursion) {
  std::string manifest;
  // Builds 9996 nested objects around an empty array, closed by as many braces.
  for (int i = 0; i < 9996; ++i) manifest += "{\"a\":";
  manifest += "[]" + std::string(9996, '}');
  // Decoding, selection and comparison all run inside the callback given to onSmallStack.
  // ASSERT_TRUE there returns only from the lambda, which is enough because nothing follows it.
  support::onSmallStack([&] {
    const auto feeds = json::decodeRecord<api::FeedsResponse>(
        R"({"bundles":[{"id":"b1","manifest":)" + manifest + "}]}");
    ASSERT_TRUE(feeds.has_value()) << feeds.error().message;
    const auto chosen = selectFeedBundle(feeds->Bundles, FeedBundleFilter{});
    ASSERT_TRUE(chosen.has_value()) << chosen.error().message;
    EXPECT_EQ(chosen->ID, "b1");
    // The chosen bundle's manifest must equal the decoded one, so the copy is complete at every
    // level.
    EXPECT_EQ(chosen->Manifest, (*feeds->Bundles)[0].Manifest);
  });
}

}  // namespace
}  // namespace brelvix::selection
