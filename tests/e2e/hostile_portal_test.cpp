// A portal that puts terminal controls into its names and picks file names of its own: the client
// shows the text escaped, never writes the controls to the terminal, and keeps its downloads to
// safe names. JSON output keeps the text as the portal sent it.

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "download_commands_fixture.h"
#include "platform/platform.h"
#include "support/native.h"
#include "support/test_server.h"

namespace brelvix::e2e {
namespace {

using json = nlohmann::json;

// The two tricks of the finding: retitle the terminal (OSC 0 ... BEL) and clear it (CSI 2 J).
const std::string kRetitle = "\x1b]0;owned\x07";
const std::string kClear = "\x1b[2J";
// How the client shows them.
const std::string kRetitleShown = "\\x1b]0;owned\\a";
const std::string kClearShown = "\\x1b[2J";

bool hasControl(const std::string& text) {
  return std::any_of(text.begin(), text.end(), [](char c) {
    const auto b = static_cast<unsigned char>(c);
    return (b < 0x20 && b != '\n') || b == 0x7f;
  });
}

class HostilePortalTest : public PortalCommandTest {
 protected:
  HostilePortalTest() {
    server.on("GET", "/api/bootstrap", [](const httplib::Request&, httplib::Response& res) {
      res.set_content(json{{"mode", "client"},
                           {"actor", {{"email", "eve" + kRetitle + "@example.com"}}},
                           {"tenant", {{"name", "Tenant" + kClear}}},
                           {"products", {{{"id", "edge"}, {"name", "Edge" + kRetitle}}}}}
                          .dump(),
                      "application/json");
    });
    server.on("GET", "/api/client/edge/dashboard",
              [](const httplib::Request&, httplib::Response& res) {
                res.set_content(json{{"product", {{"id", "edge"}, {"name", "Edge" + kClear}}},
                                     {"license", {{"status", "active" + kRetitle}}}}
                                    .dump(),
                                "application/json");
              });
    server.on(
        "GET", "/api/client/edge/releases", [](const httplib::Request&, httplib::Response& res) {
          res.status = 500;
          res.set_content(json{{"error", "down" + kClear + kRetitle}}.dump(), "application/json");
        });
    server.on("GET", "/api/client/edge/feeds", [](const httplib::Request&, httplib::Response& res) {
      res.status = 503;
      res.set_content(json{{"error", "feeds down" + kRetitle}}.dump(), "application/json");
    });
    json artifacts = json::array();
    for (const auto& [id, disposition] : dispositions) {
      artifacts.push_back({{"id", id},
                           {"name", id + kRetitle + ".bin"},
                           {"os", platform::platformOS()},
                           {"arch", platform::platformArch()},
                           {"sha256", sha256Hex(content)},
                           {"downloadUrl", "/files/" + id}});
      server.on("GET", "/files/" + id,
                [this, disposition](const httplib::Request&, httplib::Response& res) {
                  res.set_header("Content-Disposition", disposition);
                  res.set_content(content, "application/octet-stream");
                });
    }
    // Fails once with controls in its answer, then serves the file.
    artifacts.push_back({{"id", "busy"},
                         {"name", "busy.bin"},
                         {"os", platform::platformOS()},
                         {"arch", platform::platformArch()},
                         {"sha256", sha256Hex(content)},
                         {"downloadUrl", "/files/busy"}});
    server.on("GET", "/files/busy", [this](const httplib::Request&, httplib::Response& res) {
      if (busyTries++ % 2 == 0) {
        res.status = 503;
        res.set_header("Retry-After", "0");
        res.set_content(json{{"error", "busy" + kRetitle + kClear + "\nall good"}}.dump(),
                        "application/json");
      } else {
        res.set_content(content, "application/octet-stream");
      }
    });
    server.on("GET", "/api/client/edge/artifacts",
              [artifacts](const httplib::Request&, httplib::Response& res) {
                res.set_content(json{{"artifacts", artifacts}}.dump(), "application/json");
              });
    login("edge", server.url(), "t");
  }

  const std::vector<std::pair<std::string, std::string>> dispositions = {
      {"rc", R"(attachment; filename=".bashrc")"},
      {"esc", "attachment; filename*=UTF-8''evil%1B%5D0%3Bt%07%0Aname.sh"},
      {"none", "inline"},
  };
  const std::string content = "payload\n";
  std::atomic<int> busyTries{0};
  brelvix::testing::TestServer server;
};

TEST_F(HostilePortalTest, PortalTextIsShownEscaped) {
  auto r = run({"products"});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  EXPECT_FALSE(hasControl(r.out)) << r.out;
  EXPECT_EQ(r.out,
            "id    name                capabilities         \n"
            "----  ------------------  ------------  -------\n"
            "edge  Edge" +
                kRetitleShown + "                current\n");

  r = run({"status"});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  EXPECT_FALSE(hasControl(r.out)) << r.out;
  EXPECT_TRUE(r.out.starts_with(std::string(27, '=') + "\n==  Brelvix Edge" + kClearShown +
                                "  ==\n" + std::string(27, '=') + "\n"))
      << r.out;
  EXPECT_NE(r.out.find("License    active" + kRetitleShown + "  "), std::string::npos) << r.out;

  r = run({"whoami"});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  EXPECT_FALSE(hasControl(r.out)) << r.out;
  EXPECT_NE(r.out.find("Email:   eve" + kRetitleShown + "@example.com\n"), std::string::npos);
  EXPECT_NE(r.out.find("Tenant:  Tenant" + kClearShown + "\n"), std::string::npos);

  expectFailure(run({"releases"}), "down" + kClearShown + kRetitleShown);

  // Our own colours still reach the terminal, and nothing of the portal's does.
  r = run({"products"}, {{"NO_COLOR", ""}});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  EXPECT_NE(r.out.find("\x1b[1mid\x1b[0m  "), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("  \x1b[32mcurrent\x1b[0m\n"), std::string::npos) << r.out;
  EXPECT_EQ(r.out.find("\x1b]"), std::string::npos) << r.out;
  EXPECT_EQ(r.out.find('\x07'), std::string::npos) << r.out;

  // JSON is the portal's text, in JSON's own escapes.
  r = run({"products", "--json"});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(r.out,
            "[\n  {\n    \"id\": \"edge\",\n    \"name\": \"Edge\\u001b]0;owned\\u0007\",\n"
            "    \"accent\": \"\",\n    \"description\": \"\",\n    \"access\": \"\",\n"
            "    \"capabilities\": null\n  }\n]\n");
}

TEST_F(HostilePortalTest, PortalChosenFileNamesAreMadeSafe) {
  auto r = run({"download", "--quiet", "rc"});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(r.out, "Downloaded " + dir.file("work/_.bashrc") + "\nVerified sha256 " +
                       sha256Hex(content) + "\n");
  EXPECT_EQ(filesInWork(), std::vector<std::string>{"_.bashrc"});

  // The name as the answer gave it stays in the JSON result; the file has the safe one.
  r = run({"download", "--quiet", "--json", "esc"});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  const json result = json::parse(r.out);
  EXPECT_EQ(result["RemoteName"], "evil\x1b]0;t\x07\nname.sh");
  EXPECT_EQ(result["Path"], dir.file("work/evil_]0;t__name.sh"));
  EXPECT_EQ(support::readFile(dir.file("work/evil_]0;t__name.sh")), content);

  // Without a name from the answer, the artifact's own name is the portal's choice as well.
  r = run({"download", "--quiet", "none"});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  EXPECT_FALSE(hasControl(r.out)) << r.out;
  EXPECT_EQ(support::readFile(dir.file("work/none_]0;owned_.bin")), content);

  // A path the user gives is used as given, and shown escaped.
  r = run({"download", "--quiet", "-o", "mine" + kClear + ".bin", "rc"});
#ifdef _WIN32
  // Windows allows no control character in a name: its refusal shows the name escaped too.
  expectFailure(r, "open " + dir.file("work/mine" + kClearShown + ".bin.part") + ": " +
                       support::systemText(ERROR_INVALID_NAME));
#else
  ASSERT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(r.out, "Downloaded " + dir.file("work/mine" + kClearShown + ".bin") +
                       "\nVerified sha256 " + sha256Hex(content) + "\n");
  EXPECT_EQ(support::readFile(dir.file("work/mine" + kClear + ".bin")), content);
#endif
  r = run({"download", "--quiet", "-o", ".mine.rc", "rc"});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(support::readFile(dir.file("work/.mine.rc")), content);
}

TEST_F(HostilePortalTest, RetryNoticesShowTheServersTextEscaped) {
  const auto r = run({"download", "--quiet", "--retry", "1", "busy"});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  EXPECT_FALSE(hasControl(r.err)) << r.err;
  EXPECT_TRUE(r.err.starts_with("retrying in 0s (attempt 2 of 2): ")) << r.err;
  EXPECT_TRUE(r.err.ends_with("busy" + kRetitleShown + kClearShown + "\\nall good\n")) << r.err;
  EXPECT_EQ(support::readFile(dir.file("work/busy.bin")), content);
}

TEST_F(HostilePortalTest, TheConsoleShowsPortalTextEscaped) {
  login("", server.url(), "t");
  support::ProcessOptions options;
  // Choose the product, download an artifact into the working directory, list the feeds, leave.
  options.input = "1\n4\nesc\n\n7\n0\n";
  options.setEnv = {{"BRELVIX_CONFIG", configPath}, {"HOME", dir.path()}};
  options.unsetEnv = {"XDG_CONFIG_HOME", "BRELVIX_PORTAL", "BRELVIX_PASSWORD", "NO_COLOR"};
  options.workingDir = work;
  const auto r = support::runBrelvix(options);
  ASSERT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(r.out.find("\x1b]"), std::string::npos) << r.out;
  EXPECT_EQ(r.out.find("\x1b[2J"), std::string::npos) << r.out;
  EXPECT_EQ(r.out.find('\x07'), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("1. Edge" + kRetitleShown + " (edge)\n"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("Account: eve" + kRetitleShown + "@example.com \u00b7 Tenant: Tenant" +
                       kClearShown + " \u00b7 Product: edge\n"),
            std::string::npos)
      << r.out;
  EXPECT_NE(r.out.find("esc" + kRetitleShown + ".bin"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("\x1b[32mDownloaded\x1b[0m " + dir.file("work/evil_]0;t__name.sh") + "\n"),
            std::string::npos)
      << r.out;
  // The error is escaped first and then shown in red.
  EXPECT_NE(r.out.find("\x1b[31mfeeds down" + kRetitleShown + "\x1b[0m\n"), std::string::npos)
      << r.out;
  EXPECT_EQ(filesInWork(), std::vector<std::string>{"evil_]0;t__name.sh"});
}

}  // namespace
}  // namespace brelvix::e2e
