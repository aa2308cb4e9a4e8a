// brelvix-sandbox: a loopback stand-in for the portal, serving a sample tenant from a JSON file
// for demos, end-to-end tests and benchmarks.

#include <arpa/inet.h>
#include <httplib.h>
#include <netdb.h>
#include <pthread.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>
#include <thread>

#include "portal.h"
#include "tenant.h"

namespace {

// The tenant file that the build puts beside the program.
constexpr const char* kDefaultDataName = "tenant.json";

constexpr const char* kUsage =
    "usage: brelvix-sandbox [--listen HOST:PORT] [--data FILE] [--allow-remote] "
    "[--cut-after BYTES] [--help]\n"
    "  --listen HOST:PORT  address to serve on (default 127.0.0.1:8080; port 0 picks a free one)\n"
    "  --data FILE         tenant data file (default tenant.json beside this program)\n"
    "  --allow-remote      allow a --listen address other than loopback\n"
    "  --cut-after BYTES   break off every file download after BYTES bytes of its body\n"
    "  -h, --help          print this help\n";

struct Options {
  std::string host = "127.0.0.1";
  int port = 8080;
  std::string data;  // empty: the default file beside the program
  bool allowRemote = false;
  std::optional<std::uint64_t> cutAfter;
};

// tenant.json in the directory of the running program, wherever it was built or copied to.
std::string defaultDataPath() {
  std::string self(4096, '\0');
  const ssize_t length = ::readlink("/proc/self/exe", self.data(), self.size());
  if (length <= 0 || static_cast<std::size_t>(length) >= self.size()) return kDefaultDataName;
  self.resize(static_cast<std::size_t>(length));
  const std::size_t slash = self.rfind('/');
  return self.substr(0, slash + 1) + kDefaultDataName;
}

std::string addressText(const std::string& host, int port) {
  const bool bracket = host.find(':') != std::string::npos;
  return (bracket ? "[" + host + "]" : host) + ":" + std::to_string(port);
}

// Why HOST:PORT cannot be bound, found by binding a socket of the same kind once more: the
// server library keeps its own bind error to itself. Lower case, as the rest of our messages.
std::string bindFailure(const std::string& host, int port) {
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_flags = AI_PASSIVE | AI_NUMERICSERV;
  addrinfo* found = nullptr;
  const std::string service = std::to_string(port);
  if (const int rc = ::getaddrinfo(host.c_str(), service.c_str(), &hints, &found); rc != 0) {
    return ::gai_strerror(rc);
  }
  std::string reason;
  for (addrinfo* a = found; a != nullptr && reason.empty(); a = a->ai_next) {
    const int fd = ::socket(a->ai_family, a->ai_socktype | SOCK_CLOEXEC, a->ai_protocol);
    if (fd < 0) {
      reason = std::strerror(errno);
      continue;
    }
    const int yes = 1;
    ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
    if (::bind(fd, a->ai_addr, a->ai_addrlen) != 0 || ::listen(fd, 1) != 0) {
      reason = std::strerror(errno);
    }
    ::close(fd);
  }
  ::freeaddrinfo(found);
  if (reason.empty()) return "cannot bind";  // the address came free in the meantime
  reason[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(reason[0])));
  return reason;
}

int usageError(const std::string& message) {
  std::fprintf(stderr, "brelvix-sandbox: %s\n%s", message.c_str(), kUsage);
  return 2;
}

// HOST:PORT, with an IPv6 host in brackets.
bool parseListen(std::string_view text, Options& options) {
  std::string_view host;
  std::string_view port;
  if (!text.empty() && text.front() == '[') {
    const auto close = text.find("]:");
    if (close == std::string_view::npos) return false;
    host = text.substr(1, close - 1);
    port = text.substr(close + 2);
  } else {
    const auto colon = text.rfind(':');
    if (colon == std::string_view::npos) return false;
    host = text.substr(0, colon);
    port = text.substr(colon + 1);
    if (host.find(':') != std::string_view::npos) return false;
  }
  if (host.empty() || port.empty() || port.size() > 5) return false;
  int value = 0;
  for (char c : port) {
    if (c < '0' || c > '9') return false;
    value = value * 10 + (c - '0');
  }
  if (value > 65535) return false;
  options.host = std::string(host);
  options.port = value;
  return true;
}

bool isLoopback(const std::string& host) {
  if (host == "localhost") return true;
  unsigned char address[16];
  if (inet_pton(AF_INET, host.c_str(), address) == 1) return address[0] == 127;
  if (inet_pton(AF_INET6, host.c_str(), address) == 1) {
    static const unsigned char kLoopback[16] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1};
    return std::equal(address, address + 16, kLoopback);
  }
  return false;
}

// Returns the exit status when the command line ends the run (help or a usage error).
std::optional<int> parseOptions(int argc, char** argv, Options& options) {
  for (int i = 1; i < argc; ++i) {
    std::string_view arg = argv[i];
    std::optional<std::string_view> value;
    std::string_view name = arg;
    if (const auto eq = arg.find('='); arg.starts_with("--") && eq != std::string_view::npos) {
      name = arg.substr(0, eq);
      value = arg.substr(eq + 1);
    }
    auto takeValue = [&]() -> std::optional<std::string_view> {
      if (value) return value;
      if (i + 1 < argc) return std::string_view(argv[++i]);
      return std::nullopt;
    };
    if (name == "-h" || name == "--help") {
      std::fputs(kUsage, stdout);
      return 0;
    } else if (name == "--allow-remote" && !value) {
      options.allowRemote = true;
    } else if (name == "--listen") {
      auto listen = takeValue();
      if (!listen) return usageError("--listen needs HOST:PORT");
      if (!parseListen(*listen, options)) {
        return usageError("invalid --listen address \"" + std::string(*listen) +
                          "\" (want HOST:PORT)");
      }
    } else if (name == "--cut-after") {
      auto bytes = takeValue();
      std::uint64_t count = 0;
      bool valid = bytes && !bytes->empty() && bytes->size() <= 18;
      for (char c : bytes.value_or("")) {
        valid = valid && c >= '0' && c <= '9';
        if (valid) count = count * 10 + static_cast<std::uint64_t>(c - '0');
      }
      if (!valid) return usageError("--cut-after needs a byte count");
      options.cutAfter = count;
    } else if (name == "--data") {
      auto data = takeValue();
      if (!data || data->empty()) return usageError("--data needs a file");
      options.data = std::string(*data);
    } else {
      return usageError("unknown argument \"" + std::string(arg) + "\"");
    }
  }
  if (!options.allowRemote && !isLoopback(options.host)) {
    return usageError("refusing to listen on non-loopback address " + options.host +
                      " without --allow-remote");
  }
  return std::nullopt;
}

}  // namespace

int main(int argc, char** argv) {
  Options options;
  if (auto status = parseOptions(argc, argv, options)) return *status;
  if (options.data.empty()) options.data = defaultDataPath();

  auto tenant = sandbox::Tenant::load(options.data);
  if (!tenant) {
    std::fprintf(stderr, "brelvix-sandbox: %s\n", tenant.error().c_str());
    return 1;
  }

  // Block the stop signals before any thread exists, so every thread inherits the mask and only
  // the waiter below receives them.
  sigset_t stopSignals;
  sigemptyset(&stopSignals);
  sigaddset(&stopSignals, SIGINT);
  sigaddset(&stopSignals, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);
  signal(SIGPIPE, SIG_IGN);

  sandbox::Portal portal(std::move(*tenant), options.cutAfter);
  httplib::Server server;
  // The library's default adds SO_REUSEPORT, with which a second sandbox on a port in use binds
  // too and the kernel splits the connections between the two. SO_REUSEADDR alone still lets a
  // restarted sandbox take its port back while old connections linger in TIME_WAIT.
  server.set_socket_options([](socket_t sock) {
    const int yes = 1;
    ::setsockopt(sock, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
  });
  portal.install(server);

  int port = options.port;
  if (port == 0) {
    port = server.bind_to_any_port(options.host);
  } else if (!server.bind_to_port(options.host, port)) {
    port = -1;
  }
  if (port <= 0) {
    std::fprintf(stderr, "brelvix-sandbox: cannot listen on %s: %s\n",
                 addressText(options.host, options.port).c_str(),
                 bindFailure(options.host, options.port).c_str());
    return 1;
  }
  std::printf("listening on http://%s\n", addressText(options.host, port).c_str());
  std::fflush(stdout);

  std::atomic<bool> listening{true};
  std::atomic<bool> signalled{false};
  std::thread waiter([&] {
    int signalNumber = 0;
    sigwait(&stopSignals, &signalNumber);
    if (!listening) return;  // woken by main after the server ended on its own
    signalled = true;
    // stop() is a no-op until the accept loop runs, so repeat it until the loop has ended.
    while (listening) {
      server.stop();
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
  });

  const bool ok = server.listen_after_bind();
  listening = false;
  if (!signalled) pthread_kill(waiter.native_handle(), SIGTERM);
  waiter.join();
  if (!signalled && !ok) {
    std::fprintf(stderr, "brelvix-sandbox: the server stopped unexpectedly\n");
    return 1;
  }
  return 0;
}
