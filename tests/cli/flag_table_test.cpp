/*
 * Tests flagTable, which joins Flag entries that each tie a FlagDef to a member of an options
 * struct, optionally through a conversion, and parses words straight into that struct. The table
 * keeps the definitions in the order of its parts. On parse it writes each bound member with the
 * given value or else the flag's default, except for entries that keep the caller's default. parse
 * returns the positional words, or the parser's or converter's error unchanged.
 */
#include "cli/flag_table.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace brelvix::cli {
namespace {

using Words = std::vector<std::string>;

// The shapes commands bind to: a member of a member, a member of a base struct shared by
// several commands, a converted value, and a default that only the caller knows.
struct Filter {
  std::string os;
  bool latest = false;
};
struct Shared {
  std::string output;
  int count = -1;
};
struct Options : Shared {
  std::string product = "initial";
  Filter filter;
  std::string profile;
};

// Empty text becomes 0 and "many" is a usage error; anything else goes to std::stoi, which throws
// on text that is not a number.
Result<int> parseCount(const std::string& text) {
  if (text.empty()) return 0;
  if (text == "many") return fail("invalid count \"many\"", ErrorKind::Usage);
  return std::stoi(text);
}

// Templated on the options type, so any struct that has output and count members can reuse these
// two bindings.
template <class O>
constexpr Flag<O> kSharedFlags[] = {
    {textFlag("output", "output").withAlias("o"), at<&O::output>},
    {textFlag("count", "count"), at<&O::count>, via<parseCount>},
};

// at<&Options::filter, &Filter::os> reaches a member of a member, and keepingCallerDefault leaves
// profile alone when its flag is absent.
constexpr auto kTable = flagTable<Options>(
    {
        {textFlag("product", "product").withDefault("p0"), at<&Options::product>},
        {textFlag("os", "os"), at<&Options::filter, &Filter::os>},
        {truthFlag("latest", "latest").onByDefault(), at<&Options::filter, &Filter::latest>},
        Flag<Options>{textFlag("profile", "profile"), at<&Options::profile>}.keepingCallerDefault(),
    },
    kSharedFlags<Options>);

TEST(FlagTableTest, DefinitionsKeepTheOrderOfTheParts) {
  std::vector<std::string_view> names;
  for (const FlagDef& def : kTable.defs()) names.push_back(def.name);
  // The entries from product to profile come first, followed by the shared part, which puts output
  // at index 4.
  EXPECT_EQ(names, (std::vector<std::string_view>{"product", "os", "latest", "profile", "output",
                                                  "count"}));
  EXPECT_EQ(kTable.defs()[4].alias, "o");
}

TEST(FlagTableTest, ParseFillsEveryMemberWithTheValueOrTheDefault) {
  struct Case {
    std::string name;
    Words words;
    std::string product, os;
    bool latest;
    std::string profile, output;
    int count;
    Words positional;
  };
  // With no words, product becomes the table's "p0" in place of "initial" and latest is on by
  // default. count ends at 0, the value parseCount gives for empty text, not the struct's -1. In
  // the second case "rest" ends the flags, so the "-os" after it is positional.
  const std::vector<Case> cases = {
      // The table's defaults replace what the struct starts with; the kept one stays.
      {"nothing", {}, "p0", "", true, "caller", "", 0, {}},
      {"every flag",
       {"--product=x", "-os", "linux", "-latest=false", "-profile", "p", "-o", "f", "--count", "3",
        "rest", "-os"},
       "x",
       "linux",
       false,
       "p",
       "f",
       3,
       {"rest", "-os"}},
      {"kept default given empty", {"-profile="}, "p0", "", true, "", "", 0, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Options options;
    // profile is set before the parse to show that the kept default survives when -profile is
    // absent.
    options.profile = "caller";
    auto positional = kTable.parse(c.words, options);
    ASSERT_TRUE(positional.has_value()) << positional.error().message;
    EXPECT_EQ(*positional, c.positional);
    EXPECT_EQ(options.product, c.product);
    EXPECT_EQ(options.filter.os, c.os);
    EXPECT_EQ(options.filter.latest, c.latest);
    EXPECT_EQ(options.profile, c.profile);
    EXPECT_EQ(options.output, c.output);
    EXPECT_EQ(options.count, c.count);
  }
}

TEST(FlagTableTest, ParserAndConversionErrorsComeBackUnchanged) {
  // parseCount's own message and kind come back unchanged, just like the flag parser's messages.
  const std::vector<std::pair<Words, std::string>> cases = {
      {{"--count", "many"}, "invalid count \"many\""},
      {{"--nope"}, "flag provided but not defined: -nope"},
      {{"--os"}, "flag needs an argument: -os"},
  };
  for (const auto& [words, message] : cases) {
    SCOPED_TRACE(message);
    Options options;
    auto positional = kTable.parse(words, options);
    ASSERT_FALSE(positional.has_value());
    EXPECT_EQ(positional.error().message, message);
    EXPECT_EQ(positional.error().kind, ErrorKind::Usage);
  }
}

}  // namespace
}  // namespace brelvix::cli
