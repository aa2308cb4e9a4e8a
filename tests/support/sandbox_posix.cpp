/*
 * Starts and stops the sandbox server for tests on POSIX. start spawns the binary with stdout on a
 * pipe and stderr in a temporary log file, reads the first stdout line to learn the port, and
 * returns a Sandbox owning the process id and the log path. stop sends SIGTERM, then SIGKILL after
 * 10 s, and reaps the child; release, run by the destructor and by move assignment, stops the
 * child and deletes the log. A moved-from Sandbox holds pid -1 and an empty log path, so its
 * release does nothing.
 */
#include "support/sandbox.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <thread>
#include <utility>

extern char** environ;

namespace brelvix::support {
namespace {

using Clock = std::chrono::steady_clock;

// The content of `path`, or nothing when it cannot be read.
std::string readOrEmpty(const std::string& path) {
  // If the file cannot be opened the insertion below fails and the result is empty.
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// Waits for the child for up to `limit`; returns true with its status when it exited.
bool waitFor(pid_t pid, std::chrono::milliseconds limit, int& status) {
  const auto deadline = Clock::now() + limit;
  while (true) {
    const pid_t done = waitpid(pid, &status, WNOHANG);
    // A waitpid error other than EINTR also counts as done, so callers stop waiting instead of
    // looping until the limit.
    if (done == pid || (done < 0 && errno != EINTR)) return true;
    if (Clock::now() >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}

// Reads one line from `fd` before the deadline; false on end of input or time-out.
bool readLine(int fd, Clock::time_point deadline, std::string& line) {
  while (true) {
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    // The time left is recomputed for every byte, so the whole line shares one 60 s deadline
    // rather than 60 s per byte.
    if (left <= 0) return false;
    pollfd ready{fd, POLLIN, 0};
    const int polled = poll(&ready, 1, static_cast<int>(left));
    if (polled < 0 && errno == EINTR) continue;
    if (polled <= 0) return false;
    char c;
    // One byte at a time, so nothing past the newline is taken from the pipe.
    const ssize_t got = read(fd, &c, 1);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) return false;
    // The newline itself is not stored in line.
    if (c == '\n') return true;
    line += c;
  }
}

}  // namespace

std::string Sandbox::defaultDataPath() {
  // The source root comes from the BRELVIX_SOURCE_DIR macro given at build time.
  return std::string(BRELVIX_SOURCE_DIR) + "/tools/sandbox-portal/tenant.json";
}

Result<Sandbox> Sandbox::start(const std::vector<std::string>& extraArgs) {
#ifndef BRELVIX_SANDBOX_BINARY
  (void)extraArgs;
  // Without the binary macro start always fails with this reason.
  return fail("brelvix-sandbox is not built");
#else
  const char* tmp = std::getenv("TMPDIR");
  // mkostemp replaces the trailing XXXXXX in logPath in place, so afterwards logPath names the
  // created file.
  std::string logPath = std::string(tmp && *tmp ? tmp : "/tmp") + "/brelvix-sandbox-log-XXXXXX";
  // O_CLOEXEC keeps the log descriptor out of other children; the dup2 onto stderr below gives the
  // sandbox a copy without that flag.
  const int logFd = mkostemp(logPath.data(), O_CLOEXEC);
  if (logFd < 0) return fail("cannot create the sandbox log: " + std::string(std::strerror(errno)));
  int out[2];
  if (pipe2(out, O_CLOEXEC) != 0) {
    close(logFd);
    unlink(logPath.c_str());
    return fail("cannot create a pipe: " + std::string(std::strerror(errno)));
  }

  std::vector<std::string> args = {BRELVIX_SANDBOX_BINARY, "--listen", "127.0.0.1:0"};
  args.insert(args.end(), extraArgs.begin(), extraArgs.end());
  std::vector<char*> argv;
  for (std::string& arg : args) argv.push_back(arg.data());
  argv.push_back(nullptr);

  // posix_spawn rather than fork: the test process may already run server threads.
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // stdin reads /dev/null, so the sandbox never waits on the test's input.
  posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
  posix_spawn_file_actions_adddup2(&actions, logFd, STDERR_FILENO);
  pid_t pid = -1;
  // posix_spawn returns an error number rather than setting errno, hence strerror(spawned) below.
  const int spawned = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  // With the parent's write end closed, the pipe reports end of input once the child closes its
  // stdout or exits, so readLine does not wait out the deadline.
  close(out[1]);
  close(logFd);

  // The Sandbox exists before the spawn check so that its destructor deletes the log file on every
  // return from here on.
  Sandbox sandbox;
  sandbox.logPath_ = logPath;
  if (spawned != 0) {
    close(out[0]);
    return fail("cannot start " + args[0] + ": " + std::strerror(spawned));
  }
  sandbox.pid_ = pid;

  std::string line;
  const bool gotLine = readLine(out[0], Clock::now() + std::chrono::seconds(60), line);
  close(out[0]);
  const std::string prefix = "listening on http://127.0.0.1:";
  if (!gotLine || !line.starts_with(prefix)) {
    sandbox.stop();
    return fail("brelvix-sandbox did not start (first line \"" + line + "\"): " + sandbox.log());
  }
  // atoi stops at the first non-digit, so anything after the port number is ignored.
  sandbox.port_ = std::atoi(line.c_str() + prefix.size());
  sandbox.baseURL_ = "http://127.0.0.1:" + std::to_string(sandbox.port_);
  return sandbox;
#endif
}

Sandbox::Sandbox(Sandbox&& other) noexcept
    : pid_(std::exchange(other.pid_, -1)),
      port_(other.port_),
      baseURL_(std::move(other.baseURL_)),
      logPath_(std::exchange(other.logPath_, {})) {}

// The current child is stopped and its log removed before the other's are taken over.
Sandbox& Sandbox::operator=(Sandbox&& other) noexcept {
  if (this != &other) {
    release();
    pid_ = std::exchange(other.pid_, -1);
    port_ = other.port_;
    baseURL_ = std::move(other.baseURL_);
    logPath_ = std::exchange(other.logPath_, {});
  }
  return *this;
}

Sandbox::~Sandbox() { release(); }

void Sandbox::release() {
  stop();
  // Runs even when stop() was called before, so the log file is still deleted.
  if (!logPath_.empty()) unlink(logPath_.c_str());
  logPath_.clear();
}

std::string Sandbox::log() const { return logPath_.empty() ? std::string() : readOrEmpty(logPath_); }

int Sandbox::stop() {
  if (pid_ <= 0) return -1;
  int status = 0;
  kill(pid_, SIGTERM);
  if (!waitFor(pid_, std::chrono::seconds(10), status)) {
    kill(pid_, SIGKILL);
    // After SIGKILL the wait has no limit, retrying only on EINTR.
    while (waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
    }
  }
  // With pid_ at -1 any later stop returns -1 without signalling.
  pid_ = -1;
  return status;
}

}  // namespace brelvix::support
