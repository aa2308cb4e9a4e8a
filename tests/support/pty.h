#pragma once

#include <termios.h>

#include <chrono>
#include <map>
#include <string>
#include <vector>

namespace brelvix::support {

// A child process on a fresh pseudo-terminal: its stdin, stdout and stderr are the
// terminal's slave side, the test holds the master. The child is killed, by its process id, when
// the object goes.
class PtyProcess {
 public:
  PtyProcess(const std::string& binary, const std::vector<std::string>& args,
             const std::map<std::string, std::string>& setEnv = {},
             const std::vector<std::string>& unsetEnv = {});
  PtyProcess(const PtyProcess&) = delete;
  PtyProcess& operator=(const PtyProcess&) = delete;
  ~PtyProcess();

  // Types into the terminal, as a user would.
  void write(const std::string& keys);
  // Reads until the output so far contains `text`; false when the time passes or the child
  // closes the terminal first.
  bool waitFor(const std::string& text,
               std::chrono::milliseconds timeout = std::chrono::seconds(20));
  // Polls the terminal's mode until ECHO is (or is not) set; false when the time passes.
  bool waitForEcho(bool on, std::chrono::milliseconds timeout = std::chrono::seconds(20));
  // The terminal's current mode, as the child sees it.
  struct termios mode() const;
  // Its mode before the child started.
  const struct termios& initialMode() const { return initialMode_; }

  struct Exit {
    int code = -1;   // the exit status, -1 when ended by a signal or not ended in time
    int signal = 0;  // the signal that ended it
  };
  // Waits for the child to end, collecting the rest of its output.
  Exit wait(std::chrono::milliseconds timeout = std::chrono::seconds(30));

  // Everything the terminal showed so far (echo included; "\n" written as "\r\n").
  const std::string& output() const { return output_; }

 private:
  enum class Read { Data, Idle, Closed };
  // Reads what arrives within `timeout`.
  Read readSome(std::chrono::milliseconds timeout);

  int master_ = -1;
  struct termios initialMode_ {};
  int pid_ = -1;
  bool reaped_ = false;
  std::string output_;
};

}  // namespace brelvix::support
