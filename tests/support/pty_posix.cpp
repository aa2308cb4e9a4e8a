/*
 * Starts a program on a new pseudo-terminal and drives it as a user at a keyboard would: the
 * constructor forks the child onto the slave side, write sends keystrokes to the master, and
 * waitFor, waitForEcho and wait read or poll the master. Every byte read goes through readSome,
 * which appends it to output_, so output() holds all the terminal has shown. wait reaps the child
 * and sets reaped_, which tells the destructor not to kill it; otherwise the destructor kills and
 * reaps the child, then closes the master.
 */
#include "support/pty.h"

#include <poll.h>
#include <pty.h>
#include <sys/wait.h>
#include <unistd.h>
#include <utmp.h>

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <stdexcept>
#include <thread>

// Read to copy the test process's own variables into the environment built for the child.
extern char** environ;

namespace brelvix::support {

PtyProcess::PtyProcess(const std::string& binary, const std::vector<std::string>& args,
                       const std::map<std::string, std::string>& setEnv,
                       const std::vector<std::string>& unsetEnv) {
  // Everything the child needs is built before the fork.
  std::vector<std::string> argvTexts = {binary};
  // argv[0] is the binary path itself; the char pointers below point into argvTexts, which must
  // stay alive until the execve.
  argvTexts.insert(argvTexts.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (auto& text : argvTexts) argv.push_back(text.data());
  argv.push_back(nullptr);
  // The environment too: the test's server threads make anything but async-signal-safe calls
  // unsafe in the child.
  std::map<std::string, std::string> env;
  // Entries without '=' are dropped, and a later entry with the same name overwrites an earlier
  // one.
  for (char** entry = environ; *entry != nullptr; ++entry) {
    const std::string text = *entry;
    const auto eq = text.find('=');
    if (eq != std::string::npos) env[text.substr(0, eq)] = text.substr(eq + 1);
  }
  // Unsetting comes before setting, so a name in both lists ends up with its setEnv value.
  for (const auto& name : unsetEnv) env.erase(name);
  for (const auto& [name, value] : setEnv) env[name] = value;
  std::vector<std::string> envTexts;
  // std::map iterates in name order, so the child's environment is sorted by name.
  for (const auto& [name, value] : env) envTexts.push_back(name + "=" + value);
  std::vector<char*> envp;
  for (auto& text : envTexts) envp.push_back(text.data());
  envp.push_back(nullptr);

  struct winsize size {};
  // The child sees a terminal of 40 rows by 120 columns.
  size.ws_row = 40;
  size.ws_col = 120;
  // openpty, then fork and login_tty: what forkpty does, with a look at the terminal's mode
  // before the child can change it.
  int slave = -1;
  if (::openpty(&master_, &slave, nullptr, nullptr, &size) != 0) {
    throw std::runtime_error("openpty failed");
  }
  // initialMode_ is read from the slave before the fork, so no child code has touched it yet; a
  // failed tcgetattr is handled like a failed fork.
  const pid_t pid = ::tcgetattr(slave, &initialMode_) == 0 ? ::fork() : -1;
  if (pid < 0) {
    ::close(slave);
    ::close(master_);
    throw std::runtime_error("cannot start a child on a terminal");
  }
  if (pid == 0) {
    ::close(master_);
    // login_tty makes the slave the controlling terminal and the child's stdin, stdout and stderr;
    // exit code 126 tells this failure apart from a failed execve, which exits 127.
    if (::login_tty(slave) != 0) ::_exit(126);
    // The test runner may ignore or block signals; the child starts from the defaults.
    struct sigaction fallback {};
    fallback.sa_handler = SIG_DFL;
    // Signal dispositions and the signal mask survive execve, so they are reset here.
    for (int signal : {SIGINT, SIGQUIT, SIGTERM, SIGHUP}) ::sigaction(signal, &fallback, nullptr);
    sigset_t none;
    sigemptyset(&none);
    ::sigprocmask(SIG_SETMASK, &none, nullptr);
    ::execve(binary.c_str(), argv.data(), envp.data());
    ::_exit(127);
  }
  ::close(slave);
  // Only the parent gets here; closing its slave copy lets a read on the master report the end
  // once the child's descriptors close.
  pid_ = pid;
}

PtyProcess::~PtyProcess() {
  if (!reaped_ && pid_ > 0) {
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, nullptr, 0);
  }
  if (master_ >= 0) ::close(master_);
}

void PtyProcess::write(const std::string& keys) {
  std::size_t done = 0;
  while (done < keys.size()) {
    // A short write continues where it stopped and EINTR retries; a zero result or any other error
    // throws.
    const ssize_t n = ::write(master_, keys.data() + done, keys.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) throw std::runtime_error("write to the terminal failed");
    done += static_cast<std::size_t>(n);
  }
}

PtyProcess::Read PtyProcess::readSome(std::chrono::milliseconds timeout) {
  struct pollfd poller {
    master_, POLLIN, 0
  };
  const int ready = ::poll(&poller, 1, static_cast<int>(timeout.count()));
  if (ready == 0) return Read::Idle;
  // An interrupted poll counts as idle, so callers simply loop again.
  if (ready < 0) return errno == EINTR ? Read::Idle : Read::Closed;
  char buffer[4096];
  // At most 4096 bytes per call; callers loop for more.
  const ssize_t n = ::read(master_, buffer, sizeof buffer);
  // EIO is how Linux tells the master that every slave descriptor is closed.
  if (n <= 0) return Read::Closed;
  output_.append(buffer, static_cast<std::size_t>(n));
  return Read::Data;
}

bool PtyProcess::waitFor(const std::string& text, std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (output_.find(text) == std::string::npos) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return false;
    // Polls in slices of at most 100 ms so the deadline is checked often; with 250 ms left, this
    // poll waits 100 ms.
    if (readSome(std::min(left, std::chrono::milliseconds(100))) == Read::Closed) return false;
  }
  return true;
}

struct termios PtyProcess::mode() const {
  // On Linux the master reports the slave's mode.
  struct termios mode {};
  if (::tcgetattr(master_, &mode) != 0) throw std::runtime_error("tcgetattr on the master failed");
  return mode;
}

bool PtyProcess::waitForEcho(bool on, std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  // The mode is read afresh each round because the child changes it on its own; mode() throws if
  // the master cannot be queried.
  while (((mode().c_lflag & ECHO) != 0) != on) {
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return true;
}

PtyProcess::Exit PtyProcess::wait(std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  Exit exit;
  int status = 0;
  for (;;) {
    // WNOHANG keeps the loop draining output while the child runs, so a child blocked on a full
    // terminal buffer can still finish.
    const pid_t done = ::waitpid(pid_, &status, WNOHANG);
    if (done == pid_) break;
    // On time-out the result keeps code -1 and signal 0, and reaped_ stays false, so the
    // destructor still kills the child.
    if (std::chrono::steady_clock::now() >= deadline) return exit;
    if (readSome(std::chrono::milliseconds(20)) == Read::Closed) {
      // Closed comes back at once, so this sleep keeps the loop from spinning until waitpid
      // reports the exit.
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
  }
  reaped_ = true;
  // Whatever the child wrote last is still in the terminal's buffer.
  while (readSome(std::chrono::milliseconds(200)) == Read::Data) {
  }
  // A normal exit fills code; an exit by signal leaves code at -1 and fills signal.
  if (WIFEXITED(status)) exit.code = WEXITSTATUS(status);
  if (WIFSIGNALED(status)) exit.signal = WTERMSIG(status);
  return exit;
}

}  // namespace brelvix::support
