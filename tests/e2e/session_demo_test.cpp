/*
 * Runs the demo script end to end, the way a new user would, with the build directory as its one
 * argument. The environment is pinned so that nothing can come from a real home or configuration.
 * The test first checks the script's output lines and where it saved the session. It then runs
 * whoami against that saved session to show the sandbox portal has stopped.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <nlohmann/json.hpp>
#include <string>

#include "support/process.h"
#include "support/temp_dir.h"

namespace brelvix {
namespace {

using support::ProcessOptions;
using support::ProcessResult;

// make demo's script, run as a new user would, with its configuration moved to a temp dir.
TEST(DemoTest, LogsInShowsTheCatalogueAndStopsTheSandbox) {
  support::TempDir dir;
  // The script gets the directory that holds the built binary, not the binary itself.
  const std::string build = std::filesystem::path(BRELVIX_BINARY).parent_path().string();
  ProcessOptions options;
  options.args = {build};
  // HOME points at a path that is never created, so the exists check below shows nothing was
  // written there. The password does not belong to the demo account, so the run passes only if the
  // script does not use the inherited value.
  options.setEnv = {{"BRELVIX_DEMO_DIR", dir.file("demo")},
                    {"HOME", dir.file("home")},
                    {"NO_COLOR", "1"},
                    {"BRELVIX_PASSWORD", "not the demo's"}};
  // Unsetting these stops a developer's own configuration, portal or config location from reaching
  // the script.
  options.unsetEnv = {"XDG_CONFIG_HOME", "BRELVIX_CONFIG", "BRELVIX_PORTAL"};
  const ProcessResult r = support::runProcess(BRELVIX_SOURCE_DIR "/scripts/demo.sh", options);
  ASSERT_EQ(r.exitCode, 0) << r.out << r.err;
  for (const std::string& line : {
           std::string("OK logged in as demo@example.com \u00b7 default product edge\n"),
           std::string(
               "edge   Edge Relay      downloads,feeds,telemetry,license-reports  current\n"),
           std::string("==  Brelvix Edge Relay  ==\n"),
           std::string("2.4.1         stable   2024-06-03T08:30:00Z  Fixes a session leak"),
       }) {
    // Each expected line is searched as a substring, so its order and the output around it do not
    // matter. On failure the whole output is printed.
    EXPECT_NE(r.out.find(line), std::string::npos) << line << "\n" << r.out;
  }

  // The session went to the throwaway configuration only.
  const std::string config = dir.file("demo") + "/config.json";
  const auto saved = nlohmann::json::parse(support::readFile(config));
  const std::string portal = saved["profiles"]["default"]["portal"];
  // An rfind at position 0 is a prefix test: the saved portal must be a loopback http URL.
  EXPECT_EQ(portal.rfind("http://127.0.0.1:", 0), 0u) << portal;
  EXPECT_FALSE(std::filesystem::exists(dir.file("home")));

  // The sandbox is gone: its port no longer answers.
  ProcessOptions after;
  after.args = {"whoami"};
  after.setEnv = {{"BRELVIX_CONFIG", config}, {"NO_COLOR", "1"}};
  // whoami reads only the saved configuration. Exit 1 with the bootstrap URL quoted in the error
  // shows the request to the sandbox port failed.
  const ProcessResult whoami = support::runBrelvix(after);
  EXPECT_EQ(whoami.exitCode, 1);
  EXPECT_NE(whoami.err.find("\"" + portal + "/api/bootstrap\""), std::string::npos) << whoami.err;
}

}  // namespace
}  // namespace brelvix
