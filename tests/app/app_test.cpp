/*
 * Tests how parseGlobal separates the leading global options from the command words, and how
 * App::run handles help, unknown commands and the version command with its flag errors. Each run
 * goes through an AppHarness, whose out and err streams are compared with the expected text.
 */
#include "app/app.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "platform/platform.h"
#include "support/app_harness.h"

namespace brelvix::app {
namespace {

// Only the exact forms "--profile", "--profile=", "-h" and "--help" count, and only before the
// first other word, even an empty one; "--profile" takes the next argument even when it starts
// with a dash, the joined form keeps everything after the first '=', and the last profile given
// wins.
TEST(ParseGlobalTest, StripsOnlyTheExactGlobalFormsBeforeTheCommandWord) {
  struct Case {
    std::string name;
    Words args;
    GlobalOptions want;
    Words words;
  };
  const std::vector<Case> cases = {
      {"nothing", {}, {"", false}, {}},
      {"only a profile", {"--profile", "work"}, {"work", false}, {}},
      {"help and command", {"-h", "status"}, {"", true}, {"status"}},
      {"long help", {"--help"}, {"", true}, {}},
      {"profile takes a dashed value",
       {"--profile", "--help", "status"},
       {"--help", false},
       {"status"}},
      {"joined profile", {"--profile=work", "status"}, {"work", false}, {"status"}},
      {"joined empty profile", {"--profile=", "status"}, {"", false}, {"status"}},
      {"joined value keeps everything", {"--profile==a b", "x"}, {"=a b", false}, {"x"}},
      {"later profile wins", {"--profile", "a", "--profile=b", "x"}, {"b", false}, {"x"}},
      {"options after the word are not global",
       {"status", "--profile", "a", "-h"},
       {"", false},
       {"status", "--profile", "a", "-h"}},
      {"single-dash profile is a word", {"-profile", "a"}, {"", false}, {"-profile", "a"}},
      {"-help is a word", {"-help"}, {"", false}, {"-help"}},
      {"--h is a word", {"--h"}, {"", false}, {"--h"}},
      {"upper case is a word", {"--PROFILE", "a"}, {"", false}, {"--PROFILE", "a"}},
      {"--profilex is a word", {"--profilex"}, {"", false}, {"--profilex"}},
      {"-- is a word", {"--", "status"}, {"", false}, {"--", "status"}},
      {"empty word stops", {"", "-h"}, {"", false}, {"", "-h"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto parsed = parseGlobal(c.args);
    ASSERT_TRUE(parsed.has_value()) << parsed.error().message;
    EXPECT_EQ(parsed->options.profile, c.want.profile);
    EXPECT_EQ(parsed->options.help, c.want.help);
    EXPECT_EQ(parsed->words, c.words);
  }
}

// A trailing "--profile" fails whatever came before it, including "-h" or an earlier complete
// profile.
TEST(ParseGlobalTest, ProfileAtTheEndNeedsAValue) {
  for (const Words& args :
       {Words{"--profile"}, Words{"-h", "--profile"}, Words{"--profile", "a", "--profile"}}) {
    auto parsed = parseGlobal(args);
    ASSERT_FALSE(parsed.has_value());
    EXPECT_EQ(parsed.error().message, "--profile requires a value");
  }
}

using Harness = support::AppHarness;

// The last help line, built from the platform's OS and architecture, e.g. "Current platform
// default: linux/amd64".
std::string platformLine() {
  return "Current platform default: " + std::string(platform::platformOS()) + "/" +
         std::string(platform::platformArch()) + "\n";
}

// The 25 lines of the usage text with mirror and verify after its list, then the platform line.
TEST(AppRunTest, HelpIsTwentySevenLinesAndThePlatformLine) {
  // Every help form prints the same text: words after "help", unknown words after "--help", and a
  // profile before "-h" make no difference.
  for (const Words& args : {Words{"help"}, Words{"-h"}, Words{"--help", "nonsense", "--x"},
                            Words{"help", "status"}, Words{"--profile", "a", "-h", "status"}}) {
    SCOPED_TRACE(args.front());
    Harness h;
    ASSERT_TRUE(h.app.run(args).has_value());
    const std::string text = h.out.str();
    EXPECT_TRUE(text.starts_with("brelvix - client CLI for Brelvix Portal\n\nUsage:\n"));
    EXPECT_TRUE(text.ends_with("  BRELVIX_PASSWORD      non-interactive login password\n\n" +
                               platformLine()));
    // 27 usage lines plus the platform line, each ending in a newline, give 28 newlines.
    EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 28);
    // The help text must contain no escape byte, so no terminal styling is emitted.
    EXPECT_EQ(text.find('\x1b'), std::string::npos);
    EXPECT_EQ(h.err.str(), "");
  }
}

TEST(AppRunTest, UnknownWordsFailWithTheQuotedWord) {
  // The word is quoted with escapes, so say"hi" plus a newline appears as "say\"hi\"\n"; case is
  // not folded, and "-profile" is not a global form, so it reaches command lookup as a word.
  const std::vector<std::pair<Words, std::string>> cases = {
      {{"nope"}, "unknown command \"nope\"; run brelvix help"},
      {{"Status"}, "unknown command \"Status\"; run brelvix help"},
      {{""}, "unknown command \"\"; run brelvix help"},
      {{"-profile", "x", "status"}, "unknown command \"-profile\"; run brelvix help"},
      {{"TUI"}, "unknown command \"TUI\"; run brelvix help"},
      {{"say\"hi\"\n"}, "unknown command \"say\\\"hi\\\"\\n\"; run brelvix help"},
  };
  for (const auto& [args, message] : cases) {
    SCOPED_TRACE(message);
    Harness h;
    auto status = h.app.run(args);
    ASSERT_FALSE(status.has_value());
    EXPECT_EQ(status.error().message, message);
    EXPECT_EQ(h.out.str(), "");
  }
}

// The missing profile value is reported before help is considered, so nothing is printed to out.
TEST(AppRunTest, ProfileErrorWinsOverHelp) {
  Harness h;
  auto status = h.app.run({"-h", "--profile"});
  ASSERT_FALSE(status.has_value());
  EXPECT_EQ(status.error().message, "--profile requires a value");
  EXPECT_EQ(h.out.str(), "");
}

TEST(AppRunTest, VersionAsTextAndJSON) {
  struct Case {
    Words args;
    std::string out;
  };
  const std::string line = "brelvix 0.1.0 (dev, 2026-06-30T00:54:00Z)\n";
  const std::string json =
      "{\n  \"commit\": \"dev\",\n  \"date\": \"2026-06-30T00:54:00Z\",\n  \"version\": "
      "\"0.1.0\"\n}\n";
  // The json flag takes one or two dashes and "=true" or "=false"; flags stop at the first
  // non-flag word, so "--json" after "extra" is ignored and the text line is printed. The JSON
  // keys come out sorted, indented by two spaces.
  const std::vector<Case> cases = {
      {{"version"}, line},
      {{"version", "extra", "--json"}, line},
      {{"version", "--json"}, json},
      {{"version", "-json=true", "extra"}, json},
      {{"version", "--json=false"}, line},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args.back());
    Harness h;
    ASSERT_TRUE(h.app.run(c.args).has_value());
    EXPECT_EQ(h.out.str(), c.out);
  }
}

TEST(AppRunTest, VersionFlagErrors) {
  // A bad boolean, "-h" and an undefined flag are all returned as errors rather than printed; the
  // undefined flag is named with a single dash even when given with two.
  const std::vector<std::pair<Words, std::string>> cases = {
      {{"version", "--json=maybe"}, "invalid boolean value \"maybe\" for -json: parse error"},
      {{"version", "-h"}, "flag: help requested"},
      {{"version", "--short"}, "flag provided but not defined: -short"},
  };
  for (const auto& [args, message] : cases) {
    Harness h;
    auto status = h.app.run(args);
    ASSERT_FALSE(status.has_value());
    EXPECT_EQ(status.error().message, message);
    EXPECT_EQ(h.out.str(), "");
  }
}

}  // namespace
}  // namespace brelvix::app
