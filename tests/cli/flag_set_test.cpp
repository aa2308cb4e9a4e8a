#include "cli/flag_set.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace brelvix::cli {
namespace {

using Words = std::vector<std::string>;

// The flags most commands look like: text flags, a truth value, and "o"/"output" on one value.
struct Parsed {
  std::string product;
  std::string output;
  bool json = false;
  Words positional;
  friend bool operator==(const Parsed&, const Parsed&) = default;
};

Result<Parsed> parseWords(const Words& words) {
  Parsed parsed;
  auto flags = newFlagSet("download");
  flags.stringVar(&parsed.product, "product", "", "product id");
  flags.stringVar(&parsed.output, "o", ".", "output path");
  flags.stringVar(&parsed.output, "output", ".", "output path");
  flags.boolVar(&parsed.json, "json", false, "print JSON");
  if (auto ok = flags.parse(words); !ok) return std::unexpected(ok.error());
  parsed.positional = flags.positional();
  return parsed;
}

struct Case {
  std::string name;
  Words words;
  Parsed want;
};

TEST(FlagSetTest, ParsesByTheFlagPackageRules) {
  const std::vector<Case> cases = {
      {"nothing", {}, {"", ".", false, {}}},
      {"one dash and two", {"-product", "a", "--json"}, {"a", ".", true, {}}},
      {"joined value", {"--product=a=b"}, {"a=b", ".", false, {}}},
      {"empty joined value", {"--output="}, {"", "", false, {}}},
      {"next word taken even with a dash", {"--product", "-x"}, {"-x", ".", false, {}}},
      {"next word taken even when it is --", {"--product", "--"}, {"--", ".", false, {}}},
      {"bool never takes the next word", {"--json", "false"}, {"", ".", true, {"false"}}},
      {"bool joined false", {"-json=false"}, {"", ".", false, {}}},
      {"given twice keeps the last", {"-product", "a", "-product=b"}, {"b", ".", false, {}}},
      {"bool given twice keeps the last", {"-json", "-json=0"}, {"", ".", false, {}}},
      {"two names on one value, later wins", {"-o", "x", "--output", "y"}, {"", "y", false, {}}},
      {"two names on one value, other order", {"--output", "y", "-o", "x"}, {"", "x", false, {}}},
      {"stops at first positional",
       {"id", "--product", "a"},
       {"", ".", false, {"id", "--product", "a"}}},
      {"flags then positional", {"--json", "id", "-o", "d"}, {"", ".", true, {"id", "-o", "d"}}},
      {"lone dash is positional", {"-", "--json"}, {"", ".", false, {"-", "--json"}}},
      {"double dash ends flags and is dropped", {"--", "--json"}, {"", ".", false, {"--json"}}},
      {"only the first double dash is dropped",
       {"--json", "--", "--", "x"},
       {"", ".", true, {"--", "x"}}},
      {"empty word is positional", {"", "--json"}, {"", ".", false, {"", "--json"}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto parsed = parseWords(c.words);
    ASSERT_TRUE(parsed.has_value()) << parsed.error().message;
    EXPECT_EQ(*parsed, c.want);
  }
}

TEST(FlagSetTest, AcceptsExactlyTheTruthSpellings) {
  for (std::string yes : {"1", "t", "T", "true", "TRUE", "True"}) {
    auto parsed = parseWords({"--json=" + yes});
    ASSERT_TRUE(parsed.has_value()) << yes;
    EXPECT_TRUE(parsed->json) << yes;
  }
  for (std::string no : {"0", "f", "F", "false", "FALSE", "False"}) {
    auto parsed = parseWords({"--json", "-json=" + no});
    ASSERT_TRUE(parsed.has_value()) << no;
    EXPECT_FALSE(parsed->json) << no;
  }
}

TEST(FlagSetTest, ReportsErrorsWithTheFlagPackageMessages) {
  const std::vector<std::pair<Words, std::string>> cases = {
      {{"--nope"}, "flag provided but not defined: -nope"},
      {{"-nope=1"}, "flag provided but not defined: -nope"},
      {{"--product"}, "flag needs an argument: -product"},
      {{"-json", "-o"}, "flag needs an argument: -o"},
      {{"--json=maybe"}, "invalid boolean value \"maybe\" for -json: parse error"},
      {{"--json="}, "invalid boolean value \"\" for -json: parse error"},
      {{"--json=yes"}, "invalid boolean value \"yes\" for -json: parse error"},
      {{"---json"}, "bad flag syntax: ---json"},
      {{"-=x"}, "bad flag syntax: -=x"},
      {{"--=x"}, "bad flag syntax: --=x"},
      {{"--="}, "bad flag syntax: --="},
      {{"-h"}, "flag: help requested"},
      {{"-help"}, "flag: help requested"},
      {{"--h"}, "flag: help requested"},
      {{"--help", "x"}, "flag: help requested"},
      {{"-help=1"}, "flag: help requested"},
      {{"--HELP"}, "flag provided but not defined: -HELP"},
      {{"--JSON"}, "flag provided but not defined: -JSON"},
      {{"--json", "--bad", "--product"}, "flag provided but not defined: -bad"},
  };
  for (const auto& [words, message] : cases) {
    SCOPED_TRACE(words.front());
    auto parsed = parseWords(words);
    ASSERT_FALSE(parsed.has_value());
    EXPECT_EQ(parsed.error().message, message);
    EXPECT_EQ(parsed.error().kind, ErrorKind::Usage);
  }
}

TEST(FlagSetTest, DefinedHelpFlagIsAnOrdinaryFlag) {
  auto flags = newFlagSet("x");
  bool& help = flags.addBool("h", false, "help");
  ASSERT_TRUE(flags.parse({"-h", "rest"}).has_value());
  EXPECT_TRUE(help);
  EXPECT_EQ(flags.positional(), Words{"rest"});
}

TEST(FlagSetTest, OwnedValuesStartAtTheirDefaultsAndStayValid) {
  auto flags = newFlagSet("x");
  std::string& channel = flags.addString("channel", "stable", "channel");
  bool& json = flags.addBool("json", true, "print JSON");
  // More registrations must not move the values already handed out.
  for (int i = 0; i < 100; ++i) flags.addString("f" + std::to_string(i), "", "");
  EXPECT_EQ(channel, "stable");
  EXPECT_TRUE(json);
  ASSERT_TRUE(flags.parse({"--channel", "beta", "-json=false"}).has_value());
  EXPECT_EQ(channel, "beta");
  EXPECT_FALSE(json);
}

}  // namespace
}  // namespace brelvix::cli
