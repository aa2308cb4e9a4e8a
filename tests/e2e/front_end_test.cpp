/*
 * Runs the built client as a child process against an empty temporary configuration, and checks
 * its command-line front end byte for byte: the help text, the version output and the one-line
 * errors. Every test goes through run. It points BRELVIX_CONFIG and HOME into the fixture's
 * TempDir and unsets XDG_CONFIG_HOME and NO_COLOR, so no user configuration or colour setting
 * reaches the process.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/platform.h"
#include "support/process.h"
#include "support/temp_dir.h"

namespace brelvix {
namespace {

using support::ProcessOptions;
using support::ProcessResult;
using support::runBrelvix;

// The expected text ends with the platform pair from the same platform functions the client uses,
// so the comparison holds on whatever OS and architecture the test is built for.
const std::string kHelp =
    "brelvix - client CLI for Brelvix Portal\n"
    "\n"
    "Usage:\n"
    "  brelvix                         interactive terminal UI\n"
    "  brelvix login --portal URL --email EMAIL\n"
    "  brelvix products\n"
    "  brelvix use <product>\n"
    "  brelvix status [--product ID]\n"
    "  brelvix releases [--product ID] [--channel stable]\n"
    "  brelvix artifacts [--product ID] [--type installer]\n"
    "  brelvix download [artifact-id] [--product ID] [--type installer] [-o DIR]\n"
    "  brelvix license show|download [--product ID]\n"
    "  brelvix feeds list|download [--product ID]\n"
    "  brelvix report upload --product ID ./license-report.json\n"
    "  brelvix manifest [--product ID] [-o manifest.json]\n"
    "  brelvix version\n"
    "  brelvix mirror DIR [--product ID|--all-products] [--jobs 4] [--dry-run] [--delete]\n"
    "  brelvix verify DIR\n"
    "\n"
    "Global flags:\n"
    "  --profile NAME        use a named local profile\n"
    "\n"
    "Environment:\n"
    "  BRELVIX_CONFIG        config path\n"
    "  BRELVIX_PORTAL        default portal URL for login\n"
    "  BRELVIX_PASSWORD      non-interactive login password\n"
    "\n"
    "Current platform default: " +
    std::string(platform::platformOS()) + "/" + std::string(platform::platformArch()) + "\n";

// Runs the binary with its configuration pointed into a fresh directory, so nothing real is read.
class FrontEndTest : public ::testing::Test {
 protected:
  // Each call starts a new process, so only files left in dir carry over from one call to the
  // next.
  ProcessResult run(std::vector<std::string> args) {
    ProcessOptions options;
    options.args = std::move(args);
    options.setEnv = {{"BRELVIX_CONFIG", dir.file("config.json")}, {"HOME", dir.path()}};
    // Removing these variables keeps the compared output independent of the shell that runs the
    // tests.
    options.unsetEnv = {"XDG_CONFIG_HOME", "NO_COLOR"};
    return runBrelvix(options);
  }
  support::TempDir dir;
};

TEST_F(FrontEndTest, HelpPrintsTheFullTextAndExitsZero) {
  // In each of these argument lists a help word or flag prints the full text and nothing else,
  // even when it is followed by an unknown command or a real command, or preceded by --profile x.
  for (const std::vector<std::string>& args : {std::vector<std::string>{"help"},
                                               {"-h"},
                                               {"--help", "nosuchcommand"},
                                               {"help", "status"},
                                               {"--profile", "x", "--help", "version"}}) {
    // Two cases begin with "help", so the trace label alone does not tell them apart.
    SCOPED_TRACE(args.front());
    const ProcessResult r = run(args);
    EXPECT_EQ(r.exitCode, 0);
    EXPECT_EQ(r.out, kHelp);
    EXPECT_EQ(r.err, "");
  }
}

TEST_F(FrontEndTest, VersionAsTextAndJSON) {
  ProcessResult r = run({"version"});
  EXPECT_EQ(r.exitCode, 0);
  EXPECT_EQ(r.out, "brelvix 0.1.0 (dev, 2026-06-30T00:54:00Z)\n");

  // The JSON form has its keys in alphabetical order and a two-space indent.
  r = run({"version", "--json"});
  EXPECT_EQ(r.exitCode, 0);
  EXPECT_EQ(r.out,
            "{\n"
            "  \"commit\": \"dev\",\n"
            "  \"date\": \"2026-06-30T00:54:00Z\",\n"
            "  \"version\": \"0.1.0\"\n"
            "}\n");
  EXPECT_EQ(r.err, "");
}

TEST_F(FrontEndTest, ErrorsArePrefixedOnStderrWithExitOne) {
  // Each case must give exit 1, an empty stdout and the message after a "brelvix: " prefix.
  // Command words are case-sensitive, so Version fails. A single-dash -profile is taken as a
  // command word, and a trailing --profile lacks its value even after -h. An -h placed after a
  // command reaches that command's flag parser rather than the global help.
  const std::vector<std::pair<std::vector<std::string>, std::string>> cases = {
      {{"nosuchcommand"}, "brelvix: unknown command \"nosuchcommand\"; run brelvix help\n"},
      {{"Version"}, "brelvix: unknown command \"Version\"; run brelvix help\n"},
      {{""}, "brelvix: unknown command \"\"; run brelvix help\n"},
      {{"-profile", "x", "version"}, "brelvix: unknown command \"-profile\"; run brelvix help\n"},
      {{"-h", "--profile"}, "brelvix: --profile requires a value\n"},
      {{"version", "-h"}, "brelvix: flag: help requested\n"},
      {{"version", "--json=maybe"},
       "brelvix: invalid boolean value \"maybe\" for -json: parse error\n"},
  };
  for (const auto& [args, message] : cases) {
    SCOPED_TRACE(message);
    const ProcessResult r = run(args);
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, message);
  }
}

}  // namespace
}  // namespace brelvix
