#include <gtest/gtest.h>

#include <csignal>
#include <filesystem>
#include <string>

#include "support/pty.h"
#include "support/temp_dir.h"

namespace brelvix {
namespace {

using support::PtyProcess;

class PasswordPtyTest : public ::testing::Test {
 protected:
  PtyProcess login(const std::string& portal) {
    return PtyProcess(BRELVIX_BINARY, {"login", "--portal", portal, "--email", "a@example.com"},
                      {{"BRELVIX_CONFIG", config}, {"HOME", dir.path()}, {"NO_COLOR", "1"}},
                      {"BRELVIX_PASSWORD", "BRELVIX_PORTAL", "XDG_CONFIG_HOME"});
  }

  support::TempDir dir;
  std::string config = dir.file("config.json");
};

TEST_F(PasswordPtyTest, CtrlCAtThePromptRestoresTheTerminalAndStoresNothing) {
  PtyProcess child = login("http://127.0.0.1:1");
  ASSERT_TRUE(child.waitFor("Password: ")) << child.output();
  const struct termios before = child.mode();
  ASSERT_TRUE(child.waitForEcho(false));
  child.write("half typed");
  child.write("\x03");
  const PtyProcess::Exit exit = child.wait();
  EXPECT_EQ(exit.signal, SIGINT) << child.output();

  const struct termios after = child.mode();
  EXPECT_NE(after.c_lflag & ECHO, 0u);
  EXPECT_NE(after.c_lflag & ICANON, 0u);
  EXPECT_EQ(after.c_lflag, before.c_lflag);
  EXPECT_EQ(child.output().find("half"), std::string::npos) << child.output();
  EXPECT_FALSE(std::filesystem::exists(config));
}

}  // namespace
}  // namespace brelvix
