/*
 * Drives the login command on a pseudo-terminal against a local test server whose login route
 * always answers with one fixed session, then checks the password the server received, what the
 * terminal showed and the terminal mode left behind. The fixture's login() starts the program with
 * its config and HOME inside a temporary directory. sentPassword() reads the password field of the
 * last request the server saw. Each test waits for the prompt and for echo to be switched off
 * before it types, so the output holds only what the program itself wrote.
 */
#include <gtest/gtest.h>

#include <csignal>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "support/pty.h"
#include "support/temp_dir.h"
#include "support/test_server.h"

namespace brelvix {
namespace {

using support::PtyProcess;

// login on a pseudo-terminal, against a portal that records the password it is sent.
class PasswordPtyTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The canned reply is all the client needs to print its success line, and its email matches
    // the one the tests pass or type.
    server.on("POST", "/api/auth/login", [](const httplib::Request&, httplib::Response& res) {
      res.set_content(R"({"mode":"client","actor":{"email":"a@example.com"},"token":"t"})",
                      "application/json");
    });
  }
  PtyProcess login(const std::vector<std::string>& flags) {
    std::vector<std::string> args = {"login", "--product", "p"};
    args.insert(args.end(), flags.begin(), flags.end());
    return PtyProcess(BRELVIX_BINARY, args,
                      {{"BRELVIX_CONFIG", config}, {"HOME", dir.path()}, {"NO_COLOR", "1"}},
                      {"BRELVIX_PASSWORD", "BRELVIX_PORTAL", "XDG_CONFIG_HOME"});
  }
  std::string sentPassword() {
    const auto request = server.lastRequest();
    // An empty body means no login request arrived; it parses as {} and gives "?", so the
    // comparison fails instead of the parser throwing.
    return nlohmann::json::parse(request.body.empty() ? "{}" : request.body).value("password", "?");
  }

  testing::TestServer server;
  support::TempDir dir;
  // Declared after dir so that dir exists when this is built. The config file must not exist until
  // the program writes it, as the Ctrl-C test checks.
  std::string config = dir.file("config.json");
};

TEST_F(PasswordPtyTest, TypedPasswordIsNotEchoedAndKeptAsTyped) {
  struct Case {
    std::string name;
    std::string keys;  // typed at the password prompt, Enter included
    std::string want;
  };
  // In the second case 0x7f deletes b and 0x08 deletes d: "ab" becomes "a", "c d" makes "ac d",
  // the backspace leaves "ac ", and "e" gives "ac e". A backspace on an empty line does nothing,
  // and Ctrl-D (0x04) ends input just as Enter does.
  const std::vector<Case> cases = {
      {"spaces kept", "  pass word  \r", "  pass word  "},
      {"delete and backspace remove the last byte",
       "ab\x7f"
       "c d\x08"
       "e\r",
       "ac e"},
      {"backspace on nothing", "\x7f\x7f\x08x\r", "x"},
      {"a line feed ends it too", "lf\n", "lf"},
      {"end of input ends it", "eof\x04", "eof"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    PtyProcess child = login({"--portal", server.url(), "--email", "a@example.com"});
    ASSERT_TRUE(child.waitFor("Password: ")) << child.output();
    // Typing waits until echo is off; keys sent before that could be echoed by the terminal
    // itself.
    ASSERT_TRUE(child.waitForEcho(false));
    child.write(c.keys);
    const PtyProcess::Exit exit = child.wait();
    EXPECT_EQ(exit.code, 0) << child.output();
    EXPECT_EQ(sentPassword(), c.want);
    // Nothing typed shows; the newline the Enter key did not echo is written after it.
    const std::string shown = child.output();
    // From the prompt on there must be only the prompt, the CRLF written in place of the unechoed
    // Enter, and the success line.
    EXPECT_EQ(shown.substr(shown.find("Password: ")),
              "Password: \r\nOK logged in as a@example.com \u00b7 default product p\r\n");
    // The local mode flags must be back at their starting values once the prompt is done.
    EXPECT_EQ(child.mode().c_lflag, child.initialMode().c_lflag);
  }
}

TEST_F(PasswordPtyTest, BothPromptsOnTheTerminal) {
  PtyProcess child = login({"--portal", server.url()});
  ASSERT_TRUE(child.waitFor("Email: ")) << child.output();
  child.write("  a@example.com  \r");
  ASSERT_TRUE(child.waitFor("Password: ")) << child.output();
  ASSERT_TRUE(child.waitForEcho(false));
  child.write(" secret \r");
  EXPECT_EQ(child.wait().code, 0) << child.output();
  // The e-mail line is echoed by the terminal and trimmed; the password is neither.
  EXPECT_EQ(child.output(),
            "Email:   a@example.com  \r\nPassword: \r\n"
            "OK logged in as a@example.com \u00b7 default product p\r\n");
  const auto body = nlohmann::json::parse(server.lastRequest().body);
  EXPECT_EQ(body["email"], "a@example.com");
  EXPECT_EQ(body["password"], " secret ");
}

TEST_F(PasswordPtyTest, CtrlCAtThePromptRestoresTheTerminalAndStoresNothing) {
  PtyProcess child = login({"--portal", server.url(), "--email", "a@example.com"});
  ASSERT_TRUE(child.waitFor("Password: ")) << child.output();
  ASSERT_TRUE(child.waitForEcho(false));
  child.write("half typed");
  // 0x03 is the interrupt key; the child is expected to end by SIGINT, not to exit with a code.
  child.write("\x03");
  const PtyProcess::Exit exit = child.wait();
  EXPECT_EQ(exit.signal, SIGINT) << child.output();

  const struct termios after = child.mode();
  // Echo and canonical mode are both back on after the interrupt, so the terminal is left usable.
  EXPECT_NE(after.c_lflag & ECHO, 0u);
  EXPECT_NE(after.c_lflag & ICANON, 0u);
  EXPECT_EQ(after.c_lflag, child.initialMode().c_lflag);
  EXPECT_EQ(child.output().find("half"), std::string::npos) << child.output();
  // No request and no config file: the interrupt came before anything was sent or stored.
  EXPECT_TRUE(server.requests().empty());
  EXPECT_FALSE(std::filesystem::exists(config));
}

}  // namespace
}  // namespace brelvix
