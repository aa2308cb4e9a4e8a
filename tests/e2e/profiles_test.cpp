/*
 * Runs the profiles sub-commands as separate processes against a config file in a temporary
 * directory, and checks their output and what is left in the file. The fixture's run() points
 * BRELVIX_CONFIG and HOME into that directory and unsets XDG_CONFIG_HOME. It either sets NO_COLOR
 * or unsets it, so colored output can be checked too. seed() writes the starting file, and
 * currentIn() pulls the current profile name out of the saved text. Listing, failures and a broken
 * file leave the file byte for byte as seeded, while use and remove rewrite it.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "support/native.h"
#include "support/process.h"
#include "support/temp_dir.h"

namespace brelvix {
namespace {

using support::ProcessResult;
using support::readFile;
using support::writeFile;

// Two profiles written out of order, "work" current, "old" logged out.
const std::string kSeed = R"({
  "currentProfile": "work",
  "profiles": {
    "work": {"name": "work", "portal": "https://portal.example", "token": "SECRET-work",
             "email": "w@example.com", "product": "prod-1"},
    "old": {"name": "old", "portal": "https://old.example", "token": "",
            "email": "o@example.com", "product": ""}
  }
})";

class ProfilesTest : public ::testing::Test {
 protected:
  ProcessResult run(std::vector<std::string> args, bool color = false) {
    support::ProcessOptions options;
    options.args = std::move(args);
    options.setEnv = {{"BRELVIX_CONFIG", path}, {"HOME", dir.path()}};
    options.unsetEnv = {"XDG_CONFIG_HOME"};
    if (color) {
      options.unsetEnv.push_back("NO_COLOR");
    } else {
      options.setEnv["NO_COLOR"] = "1";
    }
    return runBrelvix(options);
  }
  // Writes kSeed by default; tests that need other content, invalid JSON included, pass their own
  // text.
  void seed(const std::string& text = kSeed) { writeFile(path, text); }
  std::string currentIn(const std::string& file) {
    // A text search, not a parse: it expects a colon followed by one space, as in the
    // pretty-printed form the program writes.
    const auto at = file.find("\"currentProfile\": \"");
    if (at == std::string::npos) return "?";
    // 19 is the length of the searched prefix, both quotes included, so start is the first
    // character of the name. For "currentProfile": "old" the text up to the next quote is old.
    const auto start = at + 19;
    return file.substr(start, file.find('"', start) - start);
  }

  support::TempDir dir;
  std::string path = dir.file("config.json");
};

TEST_F(ProfilesTest, ListWithoutAFilePrintsOnlyTheHeaderAndWritesNothing) {
  // Bare profiles, list, and list with an extra word, which is ignored, all behave alike.
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"profiles"}, {"profiles", "list"}, {"profiles", "list", "x"}}) {
    const ProcessResult r = run(args);
    EXPECT_EQ(r.exitCode, 0) << r.err;
    // Each column is padded to its widest cell plus two spaces. With no rows, the dash line has no
    // group for the marker column.
    EXPECT_EQ(r.out,
              "profile  portal  email  product  \n"
              "-------  ------  -----  -------  \n");
    // Listing does not create the file.
    EXPECT_FALSE(std::filesystem::exists(path));
  }
}

TEST_F(ProfilesTest, ListIsSortedMarksTheCurrentAndHidesTokens) {
  seed();
  // Rows are sorted by name although the seed has work first. The last dash group belongs to the
  // unnamed marker column, and old's empty product leaves only padding.
  const std::string want =
      "profile  portal                  email          product         \n"
      "-------  ----------------------  -------------  -------  -------\n"
      "old      https://old.example     o@example.com                  \n"
      "work     https://portal.example  w@example.com  prod-1   current\n";
  // --json and a --profile that selects another profile change nothing in the table; the marker
  // still follows the stored currentProfile.
  for (const std::vector<std::string>& args : {std::vector<std::string>{"profiles"},
                                               {"profiles", "list", "--json"},
                                               {"--profile", "old", "profiles", "list"}}) {
    const ProcessResult r = run(args);
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(r.out, want);
    EXPECT_EQ(r.out.find("SECRET"), std::string::npos);
  }
  // Listing never rewrites the file, not even its formatting.
  EXPECT_EQ(readFile(path), kSeed);

  const ProcessResult colored = run({"profiles"}, true);
  // With NO_COLOR unset the marker is wrapped in green SGR codes.
  EXPECT_NE(colored.out.find("  \x1b[32mcurrent\x1b[0m\n"), std::string::npos) << colored.out;
}

TEST_F(ProfilesTest, ListWithoutAStoredCurrentHasNoMarker) {
  // The stored current names no existing profile, so no row is marked and the marker column is
  // dropped.
  seed(R"({"currentProfile":"gone","profiles":{"a":{"portal":"p"}}})");
  const ProcessResult r = run({"profiles"});
  EXPECT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(r.out,
            "profile  portal  email  product  \n"
            "-------  ------  -----  -------  \n"
            "a        p                       \n");
}

TEST_F(ProfilesTest, UseSwitchesEvenToALoggedOutProfile) {
  seed();
  // --profile work only selects a profile for this run; use still stores old as the current
  // profile.
  ProcessResult r = run({"--profile", "work", "profiles", "use", "old"});
  EXPECT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(r.out, "OK current profile: old\n");
  const std::string saved = readFile(path);
  EXPECT_EQ(currentIn(saved), "old");
  // The file is rewritten in the full form, tokens kept.
  EXPECT_NE(saved.find("\"token\": \"SECRET-work\""), std::string::npos);
  // A rewritten file ends with a closing brace and a newline.
  EXPECT_TRUE(saved.ends_with("}\n"));

  r = run({"profiles", "use", "work"}, true);
  // With colour on, only the OK word is coloured.
  EXPECT_EQ(r.out, "\x1b[32mOK\x1b[0m current profile: work\n");
}

TEST_F(ProfilesTest, RemoveDeletesAndFallsBackToDefault) {
  seed();
  // Removing the current profile resets currentProfile to "default", even though no profile of
  // that name exists.
  ProcessResult r = run({"profiles", "remove", "work"});
  EXPECT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(r.out, "OK removed profile work\n");
  std::string saved = readFile(path);
  EXPECT_EQ(currentIn(saved), "default");
  // No trace of work remains, its token included.
  EXPECT_EQ(saved.find("work"), std::string::npos);
  EXPECT_NE(saved.find("\"old\": {"), std::string::npos);

  // Not the current one: the current profile stays.
  r = run({"profiles", "use", "old"});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  // Removing a name that is not present succeeds and leaves the current profile, old, untouched.
  r = run({"profiles", "remove", "default"});
  EXPECT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(currentIn(readFile(path)), "old");

  // Removing "default" while it is current leaves "default" current.
  seed(R"({"currentProfile":"default","profiles":{"default":{"portal":"p","token":"t"}}})");
  r = run({"profiles", "remove", "default"});
  EXPECT_EQ(r.exitCode, 0) << r.err;
  // The full form of an empty config: two-space indentation and an empty profiles object.
  EXPECT_EQ(readFile(path), "{\n  \"currentProfile\": \"default\",\n  \"profiles\": {}\n}\n");
}

TEST_F(ProfilesTest, RemoveOfAMissingNameStillWritesTheFile) {
  // No file exists, yet remove still writes one, with the default current profile and no profiles,
  // and reports success.
  const ProcessResult r = run({"profiles", "remove", "ghost"});
  EXPECT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(r.out, "OK removed profile ghost\n");
  EXPECT_EQ(readFile(path), "{\n  \"currentProfile\": \"default\",\n  \"profiles\": {}\n}\n");
}

TEST_F(ProfilesTest, FailuresWriteNothing) {
  // Word counts and exact names are checked. Sub-command and profile names are case-sensitive, and
  // an empty word is an unknown command.
  const std::vector<std::pair<std::vector<std::string>, std::string>> cases = {
      {{"profiles", "use"}, "usage: brelvix profiles use <name>"},
      {{"profiles", "use", "a", "b"}, "usage: brelvix profiles use <name>"},
      {{"profiles", "use", "nope"}, "profile \"nope\" not found"},
      {{"profiles", "use", "Work"}, "profile \"Work\" not found"},
      {{"profiles", "remove"}, "usage: brelvix profiles remove <name>"},
      {{"profiles", "remove", "work", "old"}, "usage: brelvix profiles remove <name>"},
      {{"profiles", "--json"}, "unknown profiles command \"--json\""},
      {{"profiles", "List"}, "unknown profiles command \"List\""},
      {{"profiles", ""}, "unknown profiles command \"\""},
  };
  seed();
  for (const auto& [args, message] : cases) {
    SCOPED_TRACE(message);
    const ProcessResult r = run(args);
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "brelvix: " + message + "\n");
    // Every failure leaves the seeded file untouched.
    EXPECT_EQ(readFile(path), kSeed);
  }
}

TEST_F(ProfilesTest, BrokenFileStopsEverySubCommand) {
  // Invalid JSON stops every sub-command, including remove of an absent name, which would
  // otherwise write the file.
  seed("{not json");
  for (const std::vector<std::string>& args : {std::vector<std::string>{"profiles"},
                                               {"profiles", "use", "a"},
                                               {"profiles", "remove", "a"}}) {
    const ProcessResult r = run(args);
    EXPECT_EQ(r.exitCode, 1);
    // The message names the resolved config path before the parser's own text.
    EXPECT_TRUE(r.err.starts_with("brelvix: invalid config " + path + ": ")) << r.err;
    EXPECT_EQ(readFile(path), "{not json");
  }
}

TEST_F(ProfilesTest, ConfigPathComesFromXDGThenHOME) {
  if (support::kWindows) {
    GTEST_SKIP() << "POSIX only: Windows takes the directory from %AppData% (appdata_windows_test)";
  }
  support::ProcessOptions options;
  options.args = {"profiles", "remove", "x"};
  // A BRELVIX_CONFIG of only spaces counts as unset, so the path comes from the other variables.
  options.setEnv = {{"HOME", dir.path()}, {"NO_COLOR", "1"}, {"BRELVIX_CONFIG", "  "}};
  options.unsetEnv = {"XDG_CONFIG_HOME"};
  ProcessResult r = support::runBrelvix(options);
  EXPECT_EQ(r.exitCode, 0) << r.err;
  // With XDG_CONFIG_HOME unset, the file goes under $HOME/.config/brelvix.
  EXPECT_TRUE(std::filesystem::exists(dir.file(".config/brelvix/config.json")));

  // When XDG_CONFIG_HOME is set, it takes precedence over HOME.
  options.setEnv["XDG_CONFIG_HOME"] = dir.file("xdg");
  r = support::runBrelvix(options);
  EXPECT_EQ(r.exitCode, 0) << r.err;
  EXPECT_TRUE(std::filesystem::exists(dir.file("xdg/brelvix/config.json")));

  options.setEnv.erase("XDG_CONFIG_HOME");
  options.setEnv.erase("HOME");
  // With both sources gone, the command fails with this message.
  options.unsetEnv.push_back("HOME");
  r = support::runBrelvix(options);
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_EQ(r.err, "brelvix: neither $XDG_CONFIG_HOME nor $HOME is defined\n");
}

}  // namespace
}  // namespace brelvix
