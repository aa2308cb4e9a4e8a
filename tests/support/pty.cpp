/*
 * Runs a program on a pseudo-terminal of 40 rows and 120 columns, so tests can type into it and
 * read what it shows. write sends keys, and readSome appends whatever arrives to output_. waitFor,
 * waitForEcho and wait poll on that until a deadline. The destructor kills and reaps a child that
 * wait has not reaped, then closes the master.
 */
#include "support/pty.h"

#include <poll.h>
#include <pty.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <stdexcept>
#include <thread>

namespace brelvix::support {

// The environment changes happen in the child after forkpty, and execv passes the changed environ
// on.
PtyProcess::PtyProcess(const std::string& binary, const std::vector<std::string>& args,
                       const std::map<std::string, std::string>& setEnv,
                       const std::vector<std::string>& unsetEnv) {
  // Everything the child needs is built before the fork.
  std::vector<std::string> argvTexts = {binary};
  argvTexts.insert(argvTexts.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (auto& text : argvTexts) argv.push_back(text.data());
  argv.push_back(nullptr);

  struct winsize size {};
  size.ws_row = 40;
  size.ws_col = 120;
  const pid_t pid = ::forkpty(&master_, nullptr, nullptr, &size);
  if (pid < 0) throw std::runtime_error("forkpty failed");
  if (pid == 0) {
    for (const auto& name : unsetEnv) ::unsetenv(name.c_str());
    for (const auto& [name, value] : setEnv) ::setenv(name.c_str(), value.c_str(), 1);
    // The test runner may ignore or block signals; the child starts from the defaults.
    for (int signal : {SIGINT, SIGQUIT, SIGTERM, SIGHUP}) std::signal(signal, SIG_DFL);
    // An empty mask unblocks every signal, so a signal the terminal raises for a typed key reaches
    // the child.
    sigset_t none;
    sigemptyset(&none);
    ::sigprocmask(SIG_SETMASK, &none, nullptr);
    ::execv(binary.c_str(), argv.data());
    ::_exit(127);
  }
  pid_ = pid;
}

PtyProcess::~PtyProcess() {
  // A child not yet reaped is killed and reaped, so it cannot outlive the object.
  if (!reaped_ && pid_ > 0) {
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, nullptr, 0);
  }
  if (master_ >= 0) ::close(master_);
}

void PtyProcess::write(const std::string& keys) {
  std::size_t done = 0;
  // Partial writes continue from where they stopped; EINTR retries, and a zero-byte or failed
  // write throws.
  while (done < keys.size()) {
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
  // Idle means nothing arrived in time or poll was interrupted; Closed means poll failed, or the
  // read got nothing or an error.
  if (ready == 0) return Read::Idle;
  if (ready < 0) return errno == EINTR ? Read::Idle : Read::Closed;
  char buffer[4096];
  const ssize_t n = ::read(master_, buffer, sizeof buffer);
  // EIO is how Linux tells the master that every slave descriptor is closed.
  if (n <= 0) return Read::Closed;
  output_.append(buffer, static_cast<std::size_t>(n));
  return Read::Data;
}

bool PtyProcess::waitFor(const std::string& text, std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  // Matches anywhere in output_, so text shown before the call counts. Polls in slices of at most
  // 100 ms and gives up early once the terminal closes.
  while (output_.find(text) == std::string::npos) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return false;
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
  // Polls the mode every 5 ms, as a change of echo shows nothing on the master.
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
    // WNOHANG lets the loop keep reading, so a child blocked writing to a full terminal can still
    // finish.
    const pid_t done = ::waitpid(pid_, &status, WNOHANG);
    if (done == pid_) break;
    // On timeout the default Exit comes back, and the destructor later kills and reaps the child.
    if (std::chrono::steady_clock::now() >= deadline) return exit;
    if (readSome(std::chrono::milliseconds(20)) == Read::Closed) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
  }
  reaped_ = true;
  // Whatever the child wrote last is still in the terminal's buffer.
  while (readSome(std::chrono::milliseconds(200)) == Read::Data) {
  }
  if (WIFEXITED(status)) exit.code = WEXITSTATUS(status);
  if (WIFSIGNALED(status)) exit.signal = WTERMSIG(status);
  return exit;
}

}  // namespace brelvix::support
