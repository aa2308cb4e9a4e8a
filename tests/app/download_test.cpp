/*
 * Tests the download command's option parsing and its result printer. parseDownloadOptions fills a
 * filter, defaulting OS and Arch to the running platform only when neither is given. Flag parsing
 * stops at the first positional word, which becomes the artifact id. printDownloadResult writes
 * either text lines, whose digest line depends on the DigestLine mode and on whether verification
 * passed, or the whole DownloadResult as JSON.
 */
#include "app/download.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <sstream>
#include <string>
#include <vector>

#include "platform/platform.h"
#include "support/env_guard.h"

namespace brelvix::app {
namespace {

// Read from the platform layer so that the expected defaults match the machine running the tests.
const std::string kOS(platform::platformOS());
const std::string kArch(platform::platformArch());

TEST(DownloadOptionsTest, FlagsPositionalIdAndPlatformDefault) {
  struct Case {
    std::string name;
    Words words;
    std::string id, os, arch, output, product;
    // Latest is on unless a row turns it off, so most rows leave it at true.
    bool latest = true;
  };
  // When both -o and --output appear, the later one wins. An empty --os= and --arch= count as not
  // given, so the platform default comes back. A second positional word is ignored.
  const std::vector<Case> cases = {
      {"nothing: this platform, latest on", {}, "", kOS, kArch, "", ""},
      {"os alone leaves arch open", {"--os", "linux"}, "", "linux", "", "", ""},
      {"arch alone leaves os open", {"-arch=arm64"}, "", "", "arm64", "", ""},
      {"both given empty get the default", {"--os=", "--arch="}, "", kOS, kArch, "", ""},
      {"both given", {"--os", "Darwin", "--arch", "ARM64"}, "", "Darwin", "ARM64", "", ""},
      {"output then o", {"--output", "b", "-o", "a"}, "", kOS, kArch, "a", ""},
      {"o then output", {"-o", "a", "--output=b"}, "", kOS, kArch, "b", ""},
      {"first positional is the id", {"art-1", "art-2"}, "art-1", kOS, kArch, "", ""},
      // Flags stop at the id, so --product is two more ignored words.
      {"product after the id is ignored", {"art-1", "--product", "p"}, "art-1", kOS, kArch, "", ""},
      {"product before the id", {"--product", "p", "art-1"}, "art-1", kOS, kArch, "", "p"},
      {"latest off only in the joined form", {"-latest=false"}, "", kOS, kArch, "", "", false},
      // A truth value never takes the next word: "false" becomes the artifact id.
      {"latest false as two words", {"-latest", "false"}, "false", kOS, kArch, "", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto parsed = parseDownloadOptions(c.words);
    ASSERT_TRUE(parsed.has_value()) << parsed.error().message;
    EXPECT_EQ(parsed->filter.ID, c.id);
    EXPECT_EQ(parsed->filter.OS, c.os);
    EXPECT_EQ(parsed->filter.Arch, c.arch);
    EXPECT_EQ(parsed->filter.Latest, c.latest);
    EXPECT_EQ(parsed->output, c.output);
    EXPECT_EQ(parsed->product, c.product);
    // No row sets a boolean output flag, so all three must stay false.
    EXPECT_FALSE(parsed->noVerify || parsed->quiet || parsed->json);
  }
}

TEST(DownloadOptionsTest, EveryFlagReachesItsField) {
  auto parsed = parseDownloadOptions({"--product=P", "--version", "1.2", "--type", "installer",
                                      "--no-verify", "--quiet", "--json", "id"});
  ASSERT_TRUE(parsed.has_value()) << parsed.error().message;
  EXPECT_EQ(parsed->product, "P");
  EXPECT_EQ(parsed->filter.Version, "1.2");
  EXPECT_EQ(parsed->filter.Type, "installer");
  EXPECT_EQ(parsed->filter.ID, "id");
  EXPECT_TRUE(parsed->noVerify);
  EXPECT_TRUE(parsed->quiet);
  EXPECT_TRUE(parsed->json);
}

// Errors from the flag parser pass through word for word, including the help request raised by -h.
TEST(DownloadOptionsTest, FlagErrorsComeBackUnchanged) {
  const std::vector<std::pair<Words, std::string>> cases = {
      {{"--bogus"}, "flag provided but not defined: -bogus"},
      {{"-o"}, "flag needs an argument: -o"},
      {{"--latest=maybe"}, "invalid boolean value \"maybe\" for -latest: parse error"},
      {{"-h"}, "flag: help requested"},
  };
  for (const auto& [words, message] : cases) {
    SCOPED_TRACE(message);
    auto parsed = parseDownloadOptions(words);
    ASSERT_FALSE(parsed.has_value());
    EXPECT_EQ(parsed.error().message, message);
  }
}

class DownloadResultTest : public ::testing::Test {
 protected:
  support::EnvGuard env{{"NO_COLOR", "1"}};
  // ExpectedSHA keeps its prefix and upper case, unlike SHA256; the JSON test shows that both are
  // printed exactly as stored, as is the ContentLength of -1.
  download::DownloadResult result{.Path = "/tmp/d/pkg.zip",
                             .Bytes = 3,
                             .SHA256 = std::string(64, 'a'),
                             .Verified = true,
                             .ExpectedSHA = "sha256:" + std::string(64, 'A'),
                             .RemoteName = "pkg.zip",
                             .ContentLength = -1};
};

TEST_F(DownloadResultTest, TextLinesFollowTheVerificationAndTheCommand) {
  const std::string downloaded = "Downloaded /tmp/d/pkg.zip\n";
  const std::string verified = "Verified sha256 " + std::string(64, 'a') + "\n";
  const std::string plain = "sha256 " + std::string(64, 'a') + "\n";
  struct Case {
    bool verified;
    DigestLine digest;
    std::string want;
  };
  // Always prints a digest line, starting with "Verified" only when the check passed. WhenVerified
  // prints it only after a passed check. Never prints the Downloaded line alone.
  const std::vector<Case> cases = {
      {true, DigestLine::Always, downloaded + verified},
      {false, DigestLine::Always, downloaded + plain},
      {true, DigestLine::WhenVerified, downloaded + verified},
      {false, DigestLine::WhenVerified, downloaded},
      {true, DigestLine::Never, downloaded},
      {false, DigestLine::Never, downloaded},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.want);
    // The fixture's result is reused across cases; only Verified changes.
    result.Verified = c.verified;
    std::ostringstream out;
    ASSERT_TRUE(printDownloadResult(out, result, false, c.digest).has_value());
    EXPECT_EQ(out.str(), c.want);
  }
}

TEST_F(DownloadResultTest, SuccessWordsAreGreenUnlessNoColor) {
  // Without NO_COLOR, only the words Downloaded and Verified are wrapped in the ANSI green (32)
  // and reset (0) codes.
  env.unset("NO_COLOR");
  std::ostringstream out;
  ASSERT_TRUE(printDownloadResult(out, result, false, DigestLine::Always).has_value());
  EXPECT_EQ(out.str(), "\x1b[32mDownloaded\x1b[0m /tmp/d/pkg.zip\n\x1b[32mVerified\x1b[0m sha256 " +
                           std::string(64, 'a') + "\n");
}

TEST_F(DownloadResultTest, JSONIsTheRecordUnderItsFieldNamesAndNothingElse) {
  // In JSON mode the DigestLine argument changes nothing. Both modes give the same object, with
  // fields in declaration order, a two-space indent and a final newline.
  for (DigestLine digest : {DigestLine::Always, DigestLine::Never}) {
    std::ostringstream out;
    ASSERT_TRUE(printDownloadResult(out, result, true, digest).has_value());
    EXPECT_EQ(out.str(),
              "{\n"
              "  \"Path\": \"/tmp/d/pkg.zip\",\n"
              "  \"Bytes\": 3,\n"
              "  \"SHA256\": \"" +
                  std::string(64, 'a') +
                  "\",\n"
                  "  \"Verified\": true,\n"
                  "  \"ExpectedSHA\": \"sha256:" +
                  std::string(64, 'A') +
                  "\",\n"
                  "  \"RemoteName\": \"pkg.zip\",\n"
                  "  \"ContentLength\": -1\n"
                  "}\n");
  }
}

}  // namespace
}  // namespace brelvix::app
