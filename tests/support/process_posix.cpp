/*
 * Runs a child on POSIX through fork and execve, with three pipes for its stdin, stdout and
 * stderr. The parent builds argv and the merged environment before forking. One poll loop then
 * writes the input in nonblocking pieces and reads both outputs until each reaches end of file or
 * the deadline passes. waitpid then reaps the child, and its exit status or ending signal fills
 * the ProcessResult.
 */
#include "support/process.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <stdexcept>

extern char** environ;

namespace brelvix::support {
namespace {

struct Pipe {
  int read = -1;
  int write = -1;
};

// O_CLOEXEC keeps every pipe end out of the exec'd program; only the dup2 copies on descriptors 0
// to 2 survive, so closing the parent's write end gives the child end of file.
Pipe makePipe() {
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) throw std::runtime_error("pipe2 failed");
  return Pipe{fds[0], fds[1]};
}

void closeFd(int& fd) {
  if (fd >= 0) ::close(fd);
  fd = -1;
}

// Each entry is split at its first '=', so "A=b=c" gives A the value "b=c". Removals run before
// additions, so a name in both lists ends up set.
std::vector<std::string> childEnvironment(const ProcessOptions& options) {
  std::map<std::string, std::string> env;
  for (char** entry = environ; *entry != nullptr; ++entry) {
    std::string text = *entry;
    const auto eq = text.find('=');
    if (eq == std::string::npos) continue;
    env[text.substr(0, eq)] = text.substr(eq + 1);
  }
  for (const auto& name : options.unsetEnv) env.erase(name);
  for (const auto& [name, value] : options.setEnv) env[name] = value;
  std::vector<std::string> result;
  for (const auto& [name, value] : env) result.push_back(name + "=" + value);
  return result;
}

// The pointers point into `texts`, which must outlive them unchanged; the final null ends the
// array as execve needs.
std::vector<char*> pointers(std::vector<std::string>& texts) {
  std::vector<char*> result;
  for (auto& text : texts) result.push_back(text.data());
  result.push_back(nullptr);
  return result;
}

}  // namespace

ProcessResult runProcess(const std::string& binary, const ProcessOptions& options) {
  // Everything the child needs is built before fork: after it only async-signal-safe calls.
  std::vector<std::string> argvTexts = {binary};
  argvTexts.insert(argvTexts.end(), options.args.begin(), options.args.end());
  std::vector<std::string> envTexts = childEnvironment(options);
  std::vector<char*> argv = pointers(argvTexts);
  std::vector<char*> envp = pointers(envTexts);

  Pipe input = makePipe(), output = makePipe(), error = makePipe();
  const pid_t pid = ::fork();
  if (pid < 0) throw std::runtime_error("fork failed");
  if (pid == 0) {
    ::dup2(input.read, STDIN_FILENO);
    ::dup2(output.write, STDOUT_FILENO);
    ::dup2(error.write, STDERR_FILENO);
    // An ignored SIGPIPE would survive exec; the child gets the default.
    ::signal(SIGPIPE, SIG_DFL);
    // Status 127 reports a failed chdir or execve.
    if (!options.workingDir.empty() && ::chdir(options.workingDir.c_str()) != 0) ::_exit(127);
    ::execve(binary.c_str(), argv.data(), envp.data());
    ::_exit(127);
  }
  closeFd(input.read);
  closeFd(output.write);
  closeFd(error.write);

  // A child that exits without reading its input must not kill the test with SIGPIPE.
  ::signal(SIGPIPE, SIG_IGN);
  ::fcntl(input.write, F_SETFL, O_NONBLOCK);
  std::size_t written = 0;
  // With no input the write end closes at once, so the child reads end of file straight away.
  if (options.input.empty()) closeFd(input.write);

  ProcessResult result;
  const auto deadline = std::chrono::steady_clock::now() + options.timeout;
  // Input is written only while an output is still open; whatever is unwritten when both close is
  // dropped.
  while (output.read >= 0 || error.read >= 0) {
    std::vector<pollfd> fds;
    if (output.read >= 0) fds.push_back({output.read, POLLIN, 0});
    if (error.read >= 0) fds.push_back({error.read, POLLIN, 0});
    if (input.write >= 0) fds.push_back({input.write, POLLOUT, 0});
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    // At the deadline the child gets SIGKILL, so waitpid below yields exitCode -1 with the signal
    // set.
    if (left.count() <= 0) {
      result.timedOut = true;
      ::kill(pid, SIGKILL);
      break;
    }
    const int ready = ::poll(fds.data(), fds.size(), static_cast<int>(left.count()));
    if (ready < 0 && errno != EINTR) break;
    for (const pollfd& entry : fds) {
      if (entry.revents == 0) continue;
      if (entry.fd == input.write) {
        const ssize_t n =
            ::write(input.write, options.input.data() + written, options.input.size() - written);
        if (n > 0) written += static_cast<std::size_t>(n);
        // An error other than EAGAIN or EINTR, such as EPIPE once the child closes its stdin,
        // counts the input as written, so the end is closed and no longer polled.
        if (n < 0 && errno != EAGAIN && errno != EINTR) written = options.input.size();
        if (written >= options.input.size()) closeFd(input.write);
        continue;
      }
      char buffer[65536];
      // A read of zero bytes is end of file; closing that descriptor stops it being polled.
      const ssize_t n = ::read(entry.fd, buffer, sizeof buffer);
      std::string& sink = entry.fd == output.read ? result.out : result.err;
      if (n > 0) {
        sink.append(buffer, static_cast<std::size_t>(n));
      } else if (n == 0 || (errno != EINTR && errno != EAGAIN)) {
        closeFd(entry.fd == output.read ? output.read : error.read);
      }
    }
  }
  closeFd(input.write);
  closeFd(output.read);
  closeFd(error.read);

  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  if (WIFEXITED(status)) {
    result.exitCode = WEXITSTATUS(status);
  } else if (WIFSIGNALED(status)) {
    result.signal = WTERMSIG(status);
  }
  return result;
}

// BRELVIX_BINARY is a macro the build must define.
ProcessResult runBrelvix(const ProcessOptions& options) {
  return runProcess(BRELVIX_BINARY, options);
}

}  // namespace brelvix::support
