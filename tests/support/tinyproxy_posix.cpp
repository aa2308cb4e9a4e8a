/*
 * Writes a tinyproxy configuration into the given directory, forks and execs tinyproxy in the
 * foreground, then polls the chosen loopback port until a TCP connect succeeds or the child exits.
 * The constructor owns the child from the fork on: on every failure after the fork it leaves no
 * running process behind. The destructor sends SIGTERM and reaps the child, and log() reads
 * whatever the proxy has written to its log file.
 */
#include "support/tinyproxy.h"

#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <thread>

#include "support/temp_dir.h"
#include "support/test_server.h"

namespace brelvix::support {
namespace {

// True only when a TCP connect to the loopback port succeeds. The probe socket is closed either
// way, so no connection stays open. A failed socket() also yields false.
bool accepts(int port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = htons(static_cast<std::uint16_t>(port));
  const bool ok =
      fd >= 0 && ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
  if (fd >= 0) ::close(fd);
  return ok;
}

}  // namespace

Tinyproxy::Tinyproxy(const std::string& dir, const std::map<std::string, int>& upstreams,
                     const std::optional<BasicAuth>& auth)
    : port_(testing::unusedLoopbackPort()), logPath_(dir + "/tinyproxy.log") {
  // No ConnectPort line: CONNECT may go to any port. No Allow line: any client on loopback.
  std::string config = "Port " + std::to_string(port_) +
                       "\nListen 127.0.0.1\nTimeout 30\nMaxClients 16\nLogLevel Info\n"
                       "LogFile \"" +
                       logPath_ + "\"\nPidFile \"" + dir + "/tinyproxy.pid\"\n";
  // User and password go on one line separated by a space, exactly as given.
  if (auth) config += "BasicAuth " + auth->user + " " + auth->password + "\n";
  // One Upstream line per host name, each naming a loopback port, written in the map's key order.
  for (const auto& [host, port] : upstreams) {
    config += "Upstream http 127.0.0.1:" + std::to_string(port) + " \"" + host + "\"\n";
  }
  const std::string configPath = dir + "/tinyproxy.conf";
  writeFile(configPath, config);

  // In the child, _exit(127) is reached only when execlp fails. _exit skips the parent's atexit
  // handlers and stream flushes in the child.
  pid_ = ::fork();
  if (pid_ < 0) throw std::runtime_error("fork failed");
  if (pid_ == 0) {
    // -d: stay in the foreground, so that the test owns the process.
    ::execlp("tinyproxy", "tinyproxy", "-d", "-c", configPath.c_str(), nullptr);
    ::_exit(127);
  }
  // 200 tries of 50 ms give the proxy about ten seconds. A reaped early exit throws at once with
  // the log so far.
  for (int i = 0; i < 200; ++i) {
    int status = 0;
    if (::waitpid(pid_, &status, WNOHANG) == pid_) {
      pid_ = -1;
      throw std::runtime_error("tinyproxy exited at start (is tinyproxy-bin installed?): " + log());
    }
    if (accepts(port_)) return;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  ::kill(pid_, SIGKILL);
  ::waitpid(pid_, nullptr, 0);
  pid_ = -1;
  throw std::runtime_error("tinyproxy does not accept connections: " + log());
}

// pid_ stays -1 when no process was started or it was already reaped.
Tinyproxy::~Tinyproxy() {
  if (pid_ <= 0) return;
  ::kill(pid_, SIGTERM);
  int status = 0;
  ::waitpid(pid_, &status, 0);
}

// A log file that does not exist yet yields an empty string.
std::string Tinyproxy::log() const {
  std::ifstream in(logPath_);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

}  // namespace brelvix::support
