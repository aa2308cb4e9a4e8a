// The console's login on a real pseudo-terminal, where the password is typed without echo.

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <poll.h>
#include <pty.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <memory>
#include <string>
#include <thread>

#include "support/sandbox.h"
#include "support/temp_dir.h"

namespace brelvix {
namespace {

// The binary on the slave side of a pseudo-terminal; the test reads and types on the master.
class Terminal {
 public:
  Terminal(const std::string& configPath, const std::string& home, const std::string& portal) {
    pid_ = forkpty(&master_, nullptr, nullptr, nullptr);
    if (pid_ == 0) {
      setenv("BRELVIX_CONFIG", configPath.c_str(), 1);
      setenv("HOME", home.c_str(), 1);
      setenv("BRELVIX_PORTAL", portal.c_str(), 1);
      setenv("NO_COLOR", "1", 1);
      unsetenv("BRELVIX_PASSWORD");
      unsetenv("XDG_CONFIG_HOME");
      execl(BRELVIX_BINARY, "brelvix", static_cast<char*>(nullptr));
      _exit(127);
    }
  }
  ~Terminal() {
    if (pid_ > 0 && !exited_) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
    if (master_ >= 0) close(master_);
  }
  bool started() const { return pid_ > 0; }

  // Reads until `text` has appeared after everything waited for so far; false after 20 s.
  bool waitFor(const std::string& text) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    for (;;) {
      if (const auto at = output_.find(text, mark_); at != std::string::npos) {
        mark_ = at + text.size();
        return true;
      }
      if (std::chrono::steady_clock::now() > deadline || !readSome()) return false;
    }
  }
  // Waits until the program has switched echo off, so typed text cannot be echoed early.
  bool waitForNoEcho() {
    for (int i = 0; i < 2000; ++i) {
      termios mode{};
      if (tcgetattr(master_, &mode) == 0 && (mode.c_lflag & ECHO) == 0) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
  }
  void type(const std::string& text) {
    ASSERT_EQ(write(master_, text.data(), text.size()), static_cast<ssize_t>(text.size()));
  }
  // Everything after the last waited-for text, once the program has ended; its exit status.
  int finish() {
    while (readSome()) {
    }
    int status = 0;
    waitpid(pid_, &status, 0);
    exited_ = true;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }
  const std::string& output() const { return output_; }
  std::string since(std::size_t from) const { return output_.substr(from); }
  std::size_t mark() const { return mark_; }

 private:
  bool readSome() {
    pollfd ready{master_, POLLIN, 0};
    if (poll(&ready, 1, 1000) < 0) return false;
    if ((ready.revents & (POLLIN | POLLHUP | POLLERR)) == 0) return true;
    char buffer[4096];
    const ssize_t n = read(master_, buffer, sizeof buffer);
    if (n <= 0) return false;  // EIO once the slave side has closed
    output_.append(buffer, static_cast<std::size_t>(n));
    return true;
  }

  pid_t pid_ = -1;
  int master_ = -1;
  bool exited_ = false;
  std::string output_;
  std::size_t mark_ = 0;
};

TEST(ConsolePtyTest, TypedPasswordIsNotEchoedAndLogsIn) {
  auto sandbox = support::Sandbox::start();
  ASSERT_TRUE(sandbox) << sandbox.error().message;
  support::TempDir dir;
  const std::string configPath = dir.file("config.json");
  Terminal terminal(configPath, dir.path(), sandbox->baseURL());
  ASSERT_TRUE(terminal.started());

  ASSERT_TRUE(terminal.waitFor("Portal [" + sandbox->baseURL() + "]: ")) << terminal.output();
  terminal.type("\r");
  ASSERT_TRUE(terminal.waitFor("Email []: ")) << terminal.output();
  terminal.type("demo@example.com\r");
  ASSERT_TRUE(terminal.waitFor("Password: ")) << terminal.output();
  ASSERT_TRUE(terminal.waitForNoEcho());
  const std::size_t afterPrompt = terminal.mark();
  terminal.type("demx\x7fo\r");  // the terminal's backspace removes the x
  ASSERT_TRUE(terminal.waitFor("Product: ")) << terminal.output();
  // Only the line end that the prompt writes itself comes between the prompt and the list.
  EXPECT_TRUE(terminal.since(afterPrompt).starts_with("\r\nAvailable products\r\n"))
      << terminal.since(afterPrompt);
  terminal.type("1\r");
  ASSERT_TRUE(terminal.waitFor("Select: ")) << terminal.output();
  terminal.type("0\r");
  EXPECT_EQ(terminal.finish(), 0) << terminal.output();

  const auto config = nlohmann::json::parse(support::readFile(configPath));
  EXPECT_EQ(config["profiles"]["default"]["product"], "edge");
  EXPECT_EQ(config["profiles"]["default"]["portal"], sandbox->baseURL());
}

}  // namespace
}  // namespace brelvix
