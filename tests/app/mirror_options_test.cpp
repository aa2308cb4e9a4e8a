/*
 * Tests parseMirrorOptions and parseVerifyOptions. Mirror needs exactly one directory, given as
 * the last word. Its defaults are 4 jobs and 3 retries, with artifacts and feeds both on and no
 * platform filled in. Jobs must be between 1 and 32. Verify also needs a directory.
 */
#include "app/mirror.h"
#include "app/verify.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace brelvix::app {
namespace {

TEST(MirrorOptionsTest, DefaultsAndFlags) {
  auto plain = parseMirrorOptions({"dir"});
  ASSERT_TRUE(plain.has_value()) << plain.error().message;
  EXPECT_EQ(plain->dir, "dir");
  EXPECT_EQ(plain->jobs, 4);
  EXPECT_EQ(plain->retries, 3);
  EXPECT_TRUE(plain->artifacts);
  EXPECT_TRUE(plain->feeds);
  EXPECT_EQ(plain->bundle, "");
  EXPECT_FALSE(plain->dryRun || plain->deleteExtra || plain->checksum || plain->allProducts);

  // Booleans such as feeds are turned off in the joined form --feeds=false.
  auto full = parseMirrorOptions({"--all-products", "--jobs", "1", "--retry=0", "--feeds=false",
                                  "--os", "linux", "--channel", "Stable", "--bundle", "delta",
                                  "--dry-run", "--delete", "--checksum", "--json", "--quiet", "d"});
  ASSERT_TRUE(full.has_value()) << full.error().message;
  EXPECT_TRUE(full->allProducts);
  EXPECT_EQ(full->jobs, 1);
  EXPECT_EQ(full->retries, 0);
  EXPECT_FALSE(full->feeds);
  EXPECT_EQ(full->filter.OS, "linux");
  EXPECT_EQ(full->filter.Arch, "");  // no platform default: a mirror takes every platform
  EXPECT_EQ(full->channel, "Stable");
  EXPECT_EQ(full->bundle, "delta");
  EXPECT_TRUE(full->dryRun && full->deleteExtra && full->checksum && full->json && full->quiet);
}

TEST(MirrorOptionsTest, RefusesWhatCannotBeMeant) {
  // Flags stop at the first positional word, so in "a --jobs 2" the last two words count as extra
  // operands. A non-number for jobs gets the same "1 or more" message as 0. A negative retry count
  // is a parse error. --product and --all-products exclude each other, and --connections is not a
  // mirror flag.
  const std::vector<std::pair<Words, std::string>> cases = {
      {{}, "usage: brelvix mirror [flags] DIR"},
      {{"a", "b"}, "usage: brelvix mirror [flags] DIR"},
      {{"a", "--jobs", "2"}, "usage: brelvix mirror [flags] DIR"},
      {{"--jobs", "0", "d"}, "invalid value \"0\" for flag -jobs: 1 or more"},
      {{"--jobs", "x", "d"}, "invalid value \"x\" for flag -jobs: 1 or more"},
      {{"--jobs", "33", "d"}, "invalid value \"33\" for flag -jobs: at most 32"},
      {{"--retry", "-1", "d"}, "invalid value \"-1\" for flag -retry: parse error"},
      {{"--product", "p", "--all-products", "d"}, "pass --product or --all-products, not both"},
      {{"--connections", "2", "d"}, "flag provided but not defined: -connections"},
  };
  for (const auto& [words, message] : cases) {
    auto parsed = parseMirrorOptions(words);
    ASSERT_FALSE(parsed.has_value()) << message;
    EXPECT_EQ(parsed.error().message, message);
  }
  auto verify = parseVerifyOptions({"--json", "d"});
  ASSERT_TRUE(verify.has_value());
  EXPECT_TRUE(verify->json);
  // With no directory, verify answers with its usage line.
  EXPECT_EQ(parseVerifyOptions({}).error().message, "usage: brelvix verify [--json] DIR");
}

}  // namespace
}  // namespace brelvix::app
