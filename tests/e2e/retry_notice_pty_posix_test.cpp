// A download retried on a real terminal, from a server whose failed answer carries terminal
// controls: the notice of the retry shows them escaped, so nothing retitles or clears the
// terminal and no line of the server's own appears.

#include <gtest/gtest.h>

#include <atomic>
#include <nlohmann/json.hpp>
#include <string>

#include "download_commands_fixture.h"
#include "platform/platform.h"
#include "support/pty.h"
#include "support/test_server.h"

namespace brelvix::e2e {
namespace {

using json = nlohmann::json;

class RetryNoticePtyTest : public PortalCommandTest {
 protected:
  RetryNoticePtyTest() {
    json artifacts = json::array();
    artifacts.push_back({{"id", "busy"},
                         {"name", "busy.bin"},
                         {"os", platform::platformOS()},
                         {"arch", platform::platformArch()},
                         {"sha256", sha256Hex(content)},
                         {"downloadUrl", "/files/busy"}});
    server.on("GET", "/api/client/edge/artifacts",
              [artifacts](const httplib::Request&, httplib::Response& res) {
                res.set_content(json{{"artifacts", artifacts}}.dump(), "application/json");
              });
    server.on("GET", "/files/busy", [this](const httplib::Request&, httplib::Response& res) {
      if (tries++ == 0) {
        res.status = 503;
        res.set_header("Retry-After", "0");
        res.set_content(body, "text/plain");
      } else {
        res.set_content(content, "application/octet-stream");
      }
    });
    login("edge", server.url(), "t");
  }

  // Retitles the terminal, clears it, and draws a line of its own.
  const std::string body = "busy\x1b]0;PWNED\x07\x1b[2J\r\nall good \x9b" "2J";
  const std::string content = "payload\n";
  std::atomic<int> tries{0};
  brelvix::testing::TestServer server;
};

TEST_F(RetryNoticePtyTest, TheServersTextIsEscapedOnTheTerminal) {
  support::PtyProcess child(BRELVIX_BINARY, {"download", "--retry", "1", "-o", work + "/", "busy"},
                            {{"BRELVIX_CONFIG", configPath}, {"HOME", dir.path()}, {"NO_COLOR", "1"}},
                            {"XDG_CONFIG_HOME", "BRELVIX_PORTAL", "BRELVIX_PASSWORD"});
  const auto exit = child.wait();
  const std::string& shown = child.output();
  ASSERT_EQ(exit.code, 0) << shown;
  EXPECT_EQ(tries, 2);
  // Not one escape sequence, bell or 8-bit control reached the terminal.
  EXPECT_EQ(shown.find('\x1b'), std::string::npos) << shown;
  EXPECT_EQ(shown.find('\x07'), std::string::npos) << shown;
  EXPECT_EQ(shown.find('\x9b'), std::string::npos) << shown;
  EXPECT_NE(shown.find("retrying in 0s (attempt 2 of 2): "), std::string::npos) << shown;
  EXPECT_NE(shown.find("busy\\x1b]0;PWNED\\a\\x1b[2J\\r\\nall good \\x9b2J\r\n"),
            std::string::npos)
      << shown;
  // The server's "all good" never starts a line of its own.
  EXPECT_EQ(shown.find("\nall good"), std::string::npos) << shown;
  EXPECT_NE(shown.find("Downloaded " + work + "/busy.bin\r\n"), std::string::npos) << shown;
}

}  // namespace
}  // namespace brelvix::e2e
