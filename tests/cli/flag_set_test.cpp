/*
 * Tests the FlagSet that newFlagSet builds from a constant FlagDef table. After parse fills it,
 * text, truth, isSet and positional read the results. parseWords runs one parse over kFlags and
 * packs the results into Parsed, so each case can compare a whole outcome. The cases cover one or
 * two dashes, joined and separate values, truth flags that take only joined values, and stopping
 * at the first positional word. Every error comes back with a fixed message and kind Usage.
 */
#include "cli/flag_set.h"

#include <gtest/gtest.h>

#include <optional>
#include <stdexcept>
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
  // The defaulted equality lets EXPECT_EQ compare every field at once, the positional words
  // included.
  friend bool operator==(const Parsed&, const Parsed&) = default;
};

// output defaults to "." and has "o" as a second name for the same value.
constexpr FlagDef kFlags[] = {
    textFlag("product", "product id"),
    textFlag("output", "output path").withDefault(".").withAlias("o"),
    truthFlag("json", "print JSON"),
};

Result<Parsed> parseWords(const Words& words) {
  auto flags = newFlagSet("download", kFlags);
  // A parse error is returned as it is, so the tests see its exact message and kind.
  if (auto ok = flags.parse(words); !ok) return std::unexpected(ok.error());
  return Parsed{flags.text("product"), flags.text("output"), flags.truth("json"),
                flags.positional()};
}

struct Case {
  std::string name;
  Words words;
  Parsed want;
};

TEST(FlagSetTest, ParsesByTheFlagPackageRules) {
  // A text flag takes the next word whatever it looks like, even "-x" or "--", but a truth flag
  // never takes one. A value after "=" may be empty and still replaces the default, so "--output="
  // turns "." into "". A lone "-" or "" is a positional word, and only the first "--" is dropped.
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
  // Exactly six spellings each stand for true and for false; any other spelling, such as "yes", is
  // refused in the error test below.
  for (std::string yes : {"1", "t", "T", "true", "TRUE", "True"}) {
    auto parsed = parseWords({"--json=" + yes});
    ASSERT_TRUE(parsed.has_value()) << yes;
    EXPECT_TRUE(parsed->json) << yes;
  }
  for (std::string no : {"0", "f", "F", "false", "FALSE", "False"}) {
    // --json sets the flag first, so a false result shows that the joined value cleared it.
    auto parsed = parseWords({"--json", "-json=" + no});
    ASSERT_TRUE(parsed.has_value()) << no;
    EXPECT_FALSE(parsed->json) << no;
  }
}

TEST(FlagSetTest, ReportsErrorsWithTheFlagPackageMessages) {
  // The first bad word decides the message, so in the last case -bad fails before --product can
  // miss its value. Three dashes or an empty name is bad syntax. -h and -help in either dash form
  // ask for help, even with a value or trailing words. Flag names match only in their own letter
  // case.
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
  // Once the table defines "h", it parses like any other truth flag and no longer raises the help
  // error.
  constexpr FlagDef kHelp[] = {truthFlag("h", "help")};
  auto flags = newFlagSet("x", kHelp);
  ASSERT_TRUE(flags.parse({"-h", "rest"}).has_value());
  EXPECT_TRUE(flags.truth("h"));
  EXPECT_EQ(flags.positional(), Words{"rest"});
}

TEST(FlagSetTest, ValuesStartAtTheTableDefaultsAndEachParseStartsAfresh) {
  constexpr FlagDef kTable[] = {
      textFlag("bundle", "bundle type").withDefault("full"),
      truthFlag("latest", "first match").onByDefault(),
      textFlag("output", "output").withAlias("o"),
  };
  auto flags = newFlagSet("x", kTable);
  // Before any parse, the reads return the table defaults and no flag counts as set.
  EXPECT_EQ(flags.text("bundle"), "full");
  EXPECT_TRUE(flags.truth("latest"));
  EXPECT_FALSE(flags.isSet("bundle"));

  ASSERT_TRUE(flags.parse({"--bundle", "delta", "-latest=false", "-o", "x"}).has_value());
  EXPECT_EQ(flags.text("bundle"), "delta");
  EXPECT_FALSE(flags.truth("latest"));
  // Either name reads the one value and tells whether it was given.
  EXPECT_EQ(flags.text("o"), "x");
  EXPECT_TRUE(flags.isSet("output"));
  EXPECT_TRUE(flags.isSet("o"));

  // Each parse resets the values and set marks, so the output given before is no longer set, and a
  // name outside the table simply reads as not set.
  ASSERT_TRUE(flags.parse({}).has_value());
  EXPECT_FALSE(flags.isSet("output"));
  EXPECT_FALSE(flags.isSet("nope"));
}

TEST(FlagSetTest, AskingForAFlagOutsideTheTableIsAProgrammingError) {
  // text and truth throw logic_error for a name outside the table or a name of the other kind,
  // unlike isSet, which returns false for an unknown name.
  auto flags = newFlagSet("x", kFlags);
  EXPECT_THROW((void)flags.text("nope"), std::logic_error);
  EXPECT_THROW((void)flags.truth("product"), std::logic_error);
  EXPECT_THROW((void)flags.text("json"), std::logic_error);
}

}  // namespace
}  // namespace brelvix::cli
