#include "platform/terminal.h"

#include <termios.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <csignal>

namespace brelvix::platform {
namespace {

// Signals that end the process by default and can arrive while the user types: the handler puts
// the terminal back before the signal takes its default course.
constexpr std::array kRestoringSignals = {SIGINT, SIGQUIT, SIGTERM, SIGHUP};

// What the signal handler needs; written before the handlers are installed and only read by them.
volatile sig_atomic_t gRestoreFd = -1;
struct termios gSavedMode;

extern "C" void restoreAndReraise(int signal) {
  // tcsetattr, sigaction and raise are async-signal-safe.
  const int savedErrno = errno;
  if (gRestoreFd >= 0) ::tcsetattr(gRestoreFd, TCSANOW, &gSavedMode);
  struct sigaction fallback {};
  fallback.sa_handler = SIG_DFL;
  sigemptyset(&fallback.sa_mask);
  ::sigaction(signal, &fallback, nullptr);
  // The signal stays blocked until this handler returns, and then ends the process.
  ::raise(signal);
  errno = savedErrno;
}

// Switches echo and line editing off for its lifetime and restores the saved mode however the
// scope is left; while it lives, a terminating signal restores the mode too.
class NoEchoMode {
 public:
  explicit NoEchoMode(int fd) : fd_(fd) {
    if (::tcgetattr(fd, &saved_) != 0) return;
    gSavedMode = saved_;
    gRestoreFd = fd;
    installHandlers();

    struct termios raw = saved_;
    // Line editing is ours (backspace, Enter), signal keys stay on so Ctrl-C still interrupts.
    raw.c_lflag &= ~static_cast<tcflag_t>(ECHO | ECHOE | ECHOK | ECHONL | ICANON);
    raw.c_lflag |= ISIG;
    raw.c_cc[VMIN] = 1;
    raw.c_cc[VTIME] = 0;
    eof_ = saved_.c_cc[VEOF];
    active_ = ::tcsetattr(fd, TCSANOW, &raw) == 0;
    if (!active_) restoreHandlers();
  }

  NoEchoMode(const NoEchoMode&) = delete;
  NoEchoMode& operator=(const NoEchoMode&) = delete;

  ~NoEchoMode() {
    if (!active_) return;
    ::tcsetattr(fd_, TCSANOW, &saved_);
    restoreHandlers();
  }

  // False when the mode could not be read or changed; nothing is read then, since the typing
  // would show.
  bool active() const { return active_; }

  // The terminal's end-of-input key (Ctrl-D), which arrives as a byte with line editing off.
  unsigned char eofChar() const { return eof_; }

 private:
  void installHandlers() {
    for (std::size_t i = 0; i < kRestoringSignals.size(); ++i) {
      struct sigaction action {};
      action.sa_handler = restoreAndReraise;
      sigemptyset(&action.sa_mask);
      installed_[i] = false;
      if (::sigaction(kRestoringSignals[i], nullptr, &previous_[i]) != 0) continue;
      // A signal the process ignores stays ignored.
      if (previous_[i].sa_handler == SIG_IGN) continue;
      installed_[i] = ::sigaction(kRestoringSignals[i], &action, nullptr) == 0;
    }
  }

  void restoreHandlers() {
    for (std::size_t i = 0; i < kRestoringSignals.size(); ++i) {
      if (installed_[i]) ::sigaction(kRestoringSignals[i], &previous_[i], nullptr);
      installed_[i] = false;
    }
    gRestoreFd = -1;
  }

  int fd_;
  struct termios saved_ {};
  bool active_ = false;
  unsigned char eof_ = 0x04;
  std::array<struct sigaction, kRestoringSignals.size()> previous_{};
  std::array<bool, kRestoringSignals.size()> installed_{};
};

}  // namespace

bool isTerminal(int fd) {
  struct termios mode {};
  return fd >= 0 && ::tcgetattr(fd, &mode) == 0;
}

std::string readPasswordNoEcho(int fd) {
  std::string password;
  NoEchoMode mode(fd);
  if (!mode.active()) return password;
  for (;;) {
    unsigned char byte = 0;
    const ssize_t got = ::read(fd, &byte, 1);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) break;
    if (byte == '\r' || byte == '\n') break;
    if (byte == mode.eofChar() && byte != 0) break;
    if (byte == 0x7f || byte == 0x08) {
      if (!password.empty()) password.pop_back();
      continue;
    }
    password.push_back(static_cast<char>(byte));
  }
  return password;
}

}  // namespace brelvix::platform
