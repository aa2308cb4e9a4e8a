#pragma once

#include <chrono>
#include <map>
#include <string>
#include <vector>

namespace brelvix::support {

struct ProcessOptions {
  std::vector<std::string> args;              // after the program name
  std::map<std::string, std::string> setEnv;  // added to or replacing the inherited environment
  std::vector<std::string> unsetEnv;          // removed from it
  std::string input;                          // written to the child's stdin, then closed
  std::string workingDir;                     // empty: the current directory
  std::chrono::milliseconds timeout{60000};   // the child is killed after this long
};

struct ProcessResult {
  int exitCode = -1;  // -1 when the child was killed by a signal (or could not start)
  int signal = 0;     // the signal that ended it, 0 otherwise
  bool timedOut = false;
  std::string out;
  std::string err;
};

// Runs `binary` with the options and waits for it, collecting both output streams. Throws
// std::runtime_error only when the process cannot be started at all.
ProcessResult runProcess(const std::string& binary, const ProcessOptions& options);

// runProcess on the built brelvix binary.
ProcessResult runBrelvix(const ProcessOptions& options);

}  // namespace brelvix::support
