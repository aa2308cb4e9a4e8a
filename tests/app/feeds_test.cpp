/*
 * Tests the feed bundle table, the fallback file name for a bundle, and the option parsers for
 * feeds download and feeds list. The bundle helper fills the six fields that the printer and the
 * name use. Like the artifact download parser, the feeds download parser stops reading flags at
 * the first positional word.
 */
#include "app/feeds.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <sstream>
#include <string>
#include <vector>

#include "support/env_guard.h"

namespace brelvix::app {
namespace {

// Takes fields in order: id, feed, version, bundle type, size in MB and digest.
api::FeedBundle bundle(std::string id, std::string feed, std::string version, std::string type,
                       std::int64_t size, std::string sha) {
  api::FeedBundle b;
  b.ID = std::move(id);
  b.FeedID = std::move(feed);
  b.Version = std::move(version);
  b.BundleType = std::move(type);
  b.SizeMB = size;
  b.SHA256 = std::move(sha);
  return b;
}

TEST(PrintFeedBundlesTest, SizeInMBAndTheShortDigestOrADash) {
  support::EnvGuard env{{"NO_COLOR", "1"}};
  const api::List<api::FeedBundle> bundles = std::vector<api::FeedBundle>{
      bundle("B1", "threats", "2024.1", "full", 120, "SHA256:" + std::string(64, 'C')),
      bundle("B2", "threats", "2024.2", "delta", 0, std::string(63, 'a')),
      bundle("B3", "cve", "7", "full", -1, ""),
  };
  std::ostringstream out;
  printFeedBundles(out, bundles);
  // B1's digest has an upper-case "SHA256:" prefix and 64 hex letters, so it is shortened and
  // lower-cased to twelve characters. B2's 63 characters and B3's empty value give a dash. Size is
  // printed as the integer plus " MB", even for 0 and -1.
  EXPECT_EQ(out.str(),
            "id  feed     version  type   size    sha256      \n"
            "--  -------  -------  -----  ------  ------------\n"
            "B1  threats  2024.1   full   120 MB  cccccccccccc\n"
            "B2  threats  2024.2   delta  0 MB    -           \n"
            "B3  cve      7        full   -1 MB   -           \n");

  // An absent list and a present but empty one must print the same header-only table.
  for (const api::List<api::FeedBundle>& none :
       {api::List<api::FeedBundle>{}, api::List<api::FeedBundle>{std::vector<api::FeedBundle>{}}}) {
    std::ostringstream empty;
    printFeedBundles(empty, none);
    EXPECT_EQ(empty.str(),
              "id  feed  version  type  size  sha256\n"
              "--  ----  -------  ----  ----  ------\n");
  }
}

TEST(BundleFallbackNameTest, ProductFeedVersionAndTypeAsSent) {
  // Joins product, feed, version and type with dashes and adds ".tar.zst"; empty parts stay empty,
  // so "p" alone gives "p---.tar.zst".
  EXPECT_EQ(bundleFallbackName("P1", bundle("B1", "threats", "2024.1", "full", 0, "")),
            "P1-threats-2024.1-full.tar.zst");
  EXPECT_EQ(bundleFallbackName("p", bundle("", "", "", "", 0, "")), "p---.tar.zst");
}

TEST(FeedsDownloadOptionsTest, BundleIdFromFlagOrFirstWordAndFullByDefault) {
  struct Case {
    std::string name;
    Words words;
    std::string id, bundleType;
    bool quiet = false;
  };
  // --id takes priority over a positional word, but an empty --id= counts as not given, so the
  // first word becomes the id. The bundle type defaults to "full" yet may be set empty.
  const std::vector<Case> cases = {
      {"nothing", {}, "", "full"},
      {"positional id", {"B1"}, "B1", "full"},
      {"flag wins, further words ignored", {"--id", "B1", "B2"}, "B1", "full"},
      {"empty flag lets the word in", {"--id=", "B2"}, "B2", "full"},
      // Flags stop at the id: --quiet is an ignored word, so progress is drawn.
      {"flag after the id is a word", {"B1", "--quiet"}, "B1", "full"},
      {"other bundle type", {"--bundle", "delta", "B9"}, "B9", "delta"},
      {"bundle type may be emptied", {"--bundle="}, "", ""},
      {"quiet before the id", {"--quiet", "B1"}, "B1", "full", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto parsed = parseFeedsDownloadOptions(c.words);
    ASSERT_TRUE(parsed.has_value()) << parsed.error().message;
    EXPECT_EQ(parsed->filter.ID, c.id);
    EXPECT_EQ(parsed->filter.BundleType, c.bundleType);
    EXPECT_EQ(parsed->quiet, c.quiet);
  }
}

TEST(FeedsDownloadOptionsTest, EveryFlagReachesItsField) {
  auto parsed =
      parseFeedsDownloadOptions({"--product", "P", "--feed", "Threats", "--version", "2024.1",
                                 "--output", "a", "-o", "b", "--no-verify", "--json"});
  ASSERT_TRUE(parsed.has_value()) << parsed.error().message;
  EXPECT_EQ(parsed->product, "P");
  EXPECT_EQ(parsed->filter.Feed, "Threats");
  EXPECT_EQ(parsed->filter.Version, "2024.1");
  // -o comes after --output, so the later value "b" wins.
  EXPECT_EQ(parsed->output, "b");
  EXPECT_TRUE(parsed->noVerify);
  EXPECT_TRUE(parsed->json);
  EXPECT_FALSE(parsed->quiet);

  // The list parser accepts a stray positional word but has no --id flag.
  auto list = parseFeedsListOptions({"--product", "P", "--json", "ignored"});
  ASSERT_TRUE(list.has_value()) << list.error().message;
  EXPECT_EQ(list->product, "P");
  EXPECT_TRUE(list->json);

  auto bad = parseFeedsListOptions({"--id", "B1"});
  ASSERT_FALSE(bad.has_value());
  EXPECT_EQ(bad.error().message, "flag provided but not defined: -id");
}

}  // namespace
}  // namespace brelvix::app
