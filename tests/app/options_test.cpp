/*
 * Checks the per-command option parsers and the command table that App::run dispatches through.
 * Each parser returns a Result that holds either the parsed flags or an error carrying the exact
 * message the user sees. The table tests check that every command word maps back to its own spec
 * through findCommand. They also check that group commands reject an unknown sub-command word by
 * name, while a flag-like first word goes to a sub-command's own flag parser.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <sstream>
#include <string>
#include <vector>

#include "app/app.h"
#include "app/commands.h"
#include "app/products.h"
#include "app/releases.h"
#include "app/status.h"
#include "app/version.h"
#include "app/whoami.h"

namespace brelvix::app {
namespace {

TEST(CommandOptionsTest, StatusAndReleasesParseTheirFlags) {
  // Both the one-dash and two-dash spellings are accepted, and a bare "-json" sets the truth flag.
  auto status = parseStatusOptions({"--product", "p1", "-json"});
  ASSERT_TRUE(status.has_value());
  EXPECT_EQ(status->product, "p1");
  EXPECT_TRUE(status->json);

  // A positional word ends the flags; what follows is not parsed.
  auto releases = parseReleasesOptions({"-channel=beta", "x", "--json"});
  ASSERT_TRUE(releases.has_value());
  // No --product was given and the releases parser has no default for it, so product stays empty.
  EXPECT_EQ(releases->product, "");
  EXPECT_EQ(releases->channel, "beta");
  EXPECT_FALSE(releases->json);

  // With no words, every field keeps its empty or false starting value.
  auto defaults = parseReleasesOptions({});
  ASSERT_TRUE(defaults.has_value());
  EXPECT_EQ(defaults->channel, "");
  EXPECT_FALSE(defaults->json);
}

TEST(CommandOptionsTest, TheJSONOnlyCommandsShareOneFlag) {
  using Parse = bool (*)(const Words&);
  // Each entry reduces a parser to its json field; value() would throw if the parse failed, so a
  // refused word list fails the test instead of reading as false.
  const std::vector<std::pair<std::string, Parse>> parsers = {
      {"products", [](const Words& w) { return parseProductsOptions(w).value().json; }},
      {"whoami", [](const Words& w) { return parseWhoamiOptions(w).value().json; }},
      {"version", [](const Words& w) { return parseVersionOptions(w).value().json; }},
  };
  for (const auto& [name, parse] : parsers) {
    SCOPED_TRACE(name);
    EXPECT_FALSE(parse({}));
    EXPECT_TRUE(parse({"--json"}));
    // A joined false clears the flag, and the trailing "extra" is a positional word that these
    // parsers accept without an error.
    EXPECT_FALSE(parse({"--json=false", "extra"}));
  }
  auto bad = parseWhoamiOptions({"--product", "p"});
  ASSERT_FALSE(bad.has_value());
  // Messages name the flag with a single dash, whatever the user typed.
  EXPECT_EQ(bad.error().message, "flag provided but not defined: -product");
  auto product = parseProductsOptions({"-json=maybe"});
  ASSERT_FALSE(product.has_value());
  EXPECT_EQ(product.error().message, "invalid boolean value \"maybe\" for -json: parse error");
}

TEST(CommandTableTest, EveryWordIsUniqueAndEveryGroupRunsItsSubcommands) {
  std::vector<std::string_view> seen;
  // seen collects the words already visited, so a duplicate word shows up as a nonzero count.
  for (const CommandSpec& command : commandTable()) {
    SCOPED_TRACE(std::string(command.word));
    EXPECT_EQ(std::count(seen.begin(), seen.end(), command.word), 0);
    seen.push_back(command.word);
    EXPECT_NE(command.handler, nullptr);
    // findCommand must return the address of this very table entry, not an equal copy.
    EXPECT_EQ(findCommand(command.word), &command);
    // A group that hands flag-like words to a default sub-command needs one that can run them.
    if (command.flagsRunDefault) {
      ASSERT_FALSE(command.subcommands.empty());
      for (const SubcommandSpec& sub : command.subcommands) EXPECT_NE(sub.handler, nullptr);
    }
  }
  // Lookup is exact: a different letter case, or the empty word, matches nothing.
  EXPECT_EQ(findCommand("Status"), nullptr);
  EXPECT_EQ(findCommand(""), nullptr);
}

// The groups pick their sub-command by the table; a flag-like first word goes to the default.
TEST(CommandTableTest, GroupsRejectUnknownSubcommandsByName) {
  // The first three cases are positional words the group does not know; the last three reach a
  // sub-command's flag parser, either the named download or the group's default.
  const std::vector<std::pair<Words, std::string>> cases = {
      {{"license", "foo"}, "unknown license command \"foo\""},
      {{"feeds", ""}, "unknown feeds command \"\""},
      {{"report", "./license-report.json"}, "unknown report command \"./license-report.json\""},
      {{"license", "--nope"}, "flag provided but not defined: -nope"},
      {{"feeds", "download", "-h"}, "flag: help requested"},
      {{"report", "-x"}, "flag provided but not defined: -x"},
  };
  for (const auto& [args, message] : cases) {
    SCOPED_TRACE(message);
    // Each case builds fresh empty streams and its own App, so no output or state carries over
    // between cases.
    std::istringstream in;
    std::ostringstream out, err;
    App app(in, out, err);
    auto status = app.run(args);
    ASSERT_FALSE(status.has_value());
    EXPECT_EQ(status.error().message, message);
  }
}

}  // namespace
}  // namespace brelvix::app
