// Starts sandbox portals for tests that cannot start a Linux process themselves: the Windows
// test binary, which runs under wine. It listens on 127.0.0.1 and writes its port to the file
// named by its one argument. One connection is one sandbox:
//   client: each argument of the sandbox on a line of its own, then an empty line
//   broker: "ok PORT" once it listens (or "error MESSAGE"), on one line
//   client: "log" -> broker: the length of the sandbox's log so far, a line break, the log
//   client: "stop" or closing the connection -> the sandbox is stopped ("stopped STATUS")
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "support/sandbox.h"

namespace {

bool readLine(int fd, std::string& line) {
  line.clear();
  char c;
  while (true) {
    const ssize_t got = ::read(fd, &c, 1);
    if (got <= 0) return false;
    if (c == '\n') return true;
    line += c;
  }
}

void sendAll(int fd, const std::string& text) {
  std::size_t done = 0;
  while (done < text.size()) {
    const ssize_t n = ::send(fd, text.data() + done, text.size() - done, MSG_NOSIGNAL);
    if (n <= 0) return;
    done += static_cast<std::size_t>(n);
  }
}

void serve(int fd) {
  std::vector<std::string> args;
  std::string line;
  while (readLine(fd, line) && !line.empty()) args.push_back(line);
  auto started = brelvix::support::Sandbox::start(args);
  if (!started) {
    std::string message = started.error().message;
    for (char& c : message) {
      if (c == '\n' || c == '\r') c = ' ';
    }
    sendAll(fd, "error " + message + "\n");
    ::close(fd);
    return;
  }
  brelvix::support::Sandbox sandbox = std::move(*started);
  sendAll(fd, "ok " + std::to_string(sandbox.port()) + "\n");
  while (readLine(fd, line)) {
    if (line == "log") {
      const std::string log = sandbox.log();
      sendAll(fd, std::to_string(log.size()) + "\n" + log);
    } else if (line == "stop") {
      break;
    }
  }
  const int status = sandbox.stop();
  sendAll(fd, "stopped " + std::to_string(status) + "\n");
  ::close(fd);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: brelvix-sandbox-broker PORT_FILE\n");
    return 2;
  }
  std::signal(SIGPIPE, SIG_IGN);
  const int listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  if (listener < 0 || ::bind(listener, reinterpret_cast<sockaddr*>(&address), length) != 0 ||
      ::listen(listener, 64) != 0 ||
      ::getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
    std::perror("sandbox broker");
    return 1;
  }
  {
    // Written whole under another name first: a reader never sees half a number.
    const std::string file = argv[1];
    std::ofstream(file + ".new") << ntohs(address.sin_port) << "\n";
    std::rename((file + ".new").c_str(), file.c_str());
  }
  while (true) {
    const int fd = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) continue;
    std::thread(serve, fd).detach();
  }
}
