#pragma once

// HTTP servers on 127.0.0.1 for tests, each on a port the system picks (never a fixed one), each
// running on threads of its own from construction to destruction.
//
// TestServer: a cpp-httplib server (plain or TLS). Register routes with `on` (any time, also while
// it runs); every request is recorded with its method, its target exactly as sent on the wire
// (escapes kept), its headers and its body, for assertions. Unrouted requests get a 404.
//
//   brelvix::testing::TestServer server;
//   server.on("GET", "/api/bootstrap", [](const httplib::Request&, httplib::Response& res) {
//     res.set_content(R"({"mode":"client"})", "application/json");
//   });
//   ... run the client against server.url() ...
//   EXPECT_EQ(server.requests().at(0).header("Accept"), "application/json");
//
// RawServer: a bare socket server for what cpp-httplib cannot do on purpose: bodies cut short
// after their Content-Length, connections reset, answers that stall forever. Its handler gets the
// connection's socket after the request head has been read, and may write anything.
//
//   brelvix::testing::RawServer raw([](brelvix::testing::RawConnection& c) {
//     c.send("HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\nonly ten b");
//     c.reset();
//   });

#include <httplib.h>

#include <condition_variable>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

namespace brelvix::testing {

struct RecordedRequest {
  std::string method;
  std::string target;  // path and query as sent on the wire, e.g. "/api/client/a%2Fb%20c/x"
  std::vector<std::pair<std::string, std::string>> headers;  // as received, in order
  std::string body;

  // The first header of that name (any letter case), nullopt when absent.
  std::optional<std::string> header(std::string_view name) const;
  bool hasHeader(std::string_view name) const { return header(name).has_value(); }
};

// Certificate and key files (PEM) for a TLS TestServer.
struct TlsFiles {
  std::string certificate;
  std::string privateKey;
};

class TestServer {
 public:
  using Handler = std::function<void(const httplib::Request&, httplib::Response&)>;

  // Plain HTTP on 127.0.0.1, started.
  TestServer();
  // HTTPS with the given certificate, started.
  explicit TestServer(const TlsFiles& tls);
  ~TestServer();
  TestServer(const TestServer&) = delete;
  TestServer& operator=(const TestServer&) = delete;

  // Routes `method` requests whose target path (before any "?", escapes kept) is exactly `path`.
  // A later route for the same method and path replaces the earlier one.
  void on(std::string method, std::string path, Handler handler);
  // Serves every request that no route takes (instead of the default 404).
  void fallback(Handler handler);

  int port() const { return port_; }
  // "http://127.0.0.1:PORT" (or https) followed by `path`.
  std::string url(std::string_view path = "") const;
  // The same with another host name for this server, e.g. "localhost", to test host changes.
  std::string urlWithHost(std::string_view host, std::string_view path = "") const;

  // The requests so far, in arrival order.
  std::vector<RecordedRequest> requests() const;
  // The last request; fails the test (and returns an empty record) when there was none.
  RecordedRequest lastRequest() const;

 private:
  void start();
  void dispatch(const httplib::Request& req, httplib::Response& res);

  std::unique_ptr<httplib::Server> server_;
  bool tls_ = false;
  int port_ = 0;
  std::thread thread_;
  mutable std::mutex mutex_;
  std::map<std::pair<std::string, std::string>, Handler> routes_;
  Handler fallback_;
  std::vector<RecordedRequest> requests_;
};

// One accepted connection of a RawServer.
class RawConnection {
 public:
  RawConnection(int fd, std::string head, class RawServer& server)
      : fd_(fd), head_(std::move(head)), server_(server) {}
  // The request head as received (request line and headers, up to the blank line).
  const std::string& head() const { return head_; }
  // Writes all of `data`; false once the peer is gone.
  bool send(std::string_view data);
  // Closes the connection with a TCP reset instead of an orderly end.
  void reset();
  // Blocks until the server is being destroyed: an answer that never ends.
  void stall();
  // Connects to 127.0.0.1:port and passes bytes both ways until either side closes or the
  // server is being destroyed: the tunnel a proxy makes for CONNECT.
  void relay(int port);

 private:
  friend class RawServer;
  int fd_;
  std::string head_;
  RawServer& server_;
};

class RawServer {
 public:
  using Handler = std::function<void(RawConnection&)>;
  // Listens on 127.0.0.1; every connection's request head is read, then `handler` runs on the
  // connection's own thread. The connection is closed when the handler returns.
  explicit RawServer(Handler handler);
  ~RawServer();
  RawServer(const RawServer&) = delete;
  RawServer& operator=(const RawServer&) = delete;

  int port() const { return port_; }
  std::string url(std::string_view path = "") const;
  // The request heads received so far.
  std::vector<std::string> heads() const;

 private:
  friend class RawConnection;
  void acceptLoop();

  Handler handler_;
  int listenFd_ = -1;
  int wakeFds_[2] = {-1, -1};
  int port_ = 0;
  std::thread acceptThread_;
  mutable std::mutex mutex_;
  std::condition_variable stopping_;
  bool stop_ = false;
  std::vector<std::thread> connections_;
  std::vector<std::string> heads_;
};

// The value of header `name` in a raw request head (as RawConnection reads it), or "".
inline std::string headerOf(const std::string& head, const std::string& name) {
  const auto at = head.find("\r\n" + name + ": ");
  if (at == std::string::npos) return "";
  const auto start = at + 4 + name.size();
  return head.substr(start, head.find("\r\n", start) - start);
}

// A port on 127.0.0.1 that nothing listens on (bound once by the system's choice, then released),
// for connections that must be refused.
int unusedLoopbackPort();

// The end of the error for a connection to such a port, as Go words it on this system:
// "connect: connection refused", or on Windows "connectex: " and the system's own text.
std::string refusedConnectionReason();

}  // namespace brelvix::testing
