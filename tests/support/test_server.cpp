#include "support/test_server.h"

#include <gtest/gtest.h>

#include <cctype>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "platform/fs.h"
#include "support/sockets.h"

namespace brelvix::testing {
namespace {

using namespace sockets;

// ASCII case-insensitive comparison, as header names are matched; strings of different lengths
// differ at once.
bool equalFold(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (std::tolower(static_cast<unsigned char>(a[i])) !=
        std::tolower(static_cast<unsigned char>(b[i]))) {
      return false;
    }
  }
  return true;
}

// cpp-httplib adds the peer's and its own address as pseudo headers; they never came on the wire.
bool pseudoHeader(std::string_view name) {
  return name == "REMOTE_ADDR" || name == "REMOTE_PORT" || name == "LOCAL_ADDR" ||
         name == "LOCAL_PORT";
}

}  // namespace

// The first header whose name matches without regard to case wins, so header("content-type") finds
// a recorded "Content-Type".
std::optional<std::string> RecordedRequest::header(std::string_view name) const {
  for (const auto& [key, value] : headers) {
    if (equalFold(key, name)) return value;
  }
  return std::nullopt;
}

TestServer::TestServer() : server_(std::make_unique<httplib::Server>()) { start(); }

#ifdef CPPHTTPLIB_OPENSSL_SUPPORT
// The certificate and key are given as paths; tls_ makes url() give https.
TestServer::TestServer(const TlsFiles& tls)
    : server_(std::make_unique<httplib::SSLServer>(tls.certificate.c_str(),
                                                   tls.privateKey.c_str())),
      tls_(true) {
  start();
}
#else
// The Windows build's cpp-httplib has no TLS (there is no OpenSSL for it): a plain server.
TestServer::TestServer(const TlsFiles&) : server_(std::make_unique<httplib::Server>()) {
  // The test is marked failed but goes on against a plain server, and url() says http because tls_
  // stays false.
  ADD_FAILURE() << "TLS test servers need cpp-httplib with OpenSSL";
  start();
}
#endif

void TestServer::start() {
  // Idle keep-alive connections hold a worker; a short timeout keeps teardown quick.
  server_->set_keep_alive_timeout(1);
  auto handler = [this](const httplib::Request& req, httplib::Response& res) { dispatch(req, res); };
  // The pattern ".*" matches every path, so routing happens in dispatch rather than in
  // cpp-httplib.
  server_->Get(".*", handler);
  server_->Post(".*", handler);
  server_->Put(".*", handler);
  server_->Delete(".*", handler);
  server_->Patch(".*", handler);
  port_ = server_->bind_to_any_port("127.0.0.1");
  // A port at or below zero means binding failed; no thread starts, so the destructor's join is
  // skipped.
  if (port_ <= 0) {
    ADD_FAILURE() << "test server cannot bind 127.0.0.1";
    return;
  }
  thread_ = std::thread([this] { server_->listen_after_bind(); });
  // stop() does nothing to a server that has not begun listening, so wait for that.
  while (!server_->is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

TestServer::~TestServer() {
  // stop() makes listen_after_bind return, which lets the join below finish.
  server_->stop();
  if (thread_.joinable()) thread_.join();
}

void TestServer::on(std::string method, std::string path, Handler handler) {
  std::lock_guard lock(mutex_);
  // Registering the same method and path again replaces the earlier handler.
  routes_[{std::move(method), std::move(path)}] = std::move(handler);
}

void TestServer::fallback(Handler handler) {
  std::lock_guard lock(mutex_);
  fallback_ = std::move(handler);
}

std::string TestServer::url(std::string_view path) const { return urlWithHost("127.0.0.1", path); }

std::string TestServer::urlWithHost(std::string_view host, std::string_view path) const {
  return std::string(tls_ ? "https://" : "http://") + std::string(host) + ":" +
         std::to_string(port_) + std::string(path);
}

std::vector<RecordedRequest> TestServer::requests() const {
  std::lock_guard lock(mutex_);
  // A copy, so the caller can read it while server threads keep appending.
  return requests_;
}

RecordedRequest TestServer::lastRequest() const {
  std::lock_guard lock(mutex_);
  if (requests_.empty()) {
    ADD_FAILURE() << "the test server received no request";
    // An empty record after the failure lets the test keep running.
    return {};
  }
  return requests_.back();
}

void TestServer::dispatch(const httplib::Request& req, httplib::Response& res) {
  RecordedRequest record;
  record.method = req.method;
  record.target = req.target;
  for (const auto& [name, value] : req.headers) {
    if (!pseudoHeader(name)) record.headers.emplace_back(name, value);
  }
  record.body = req.body;
  Handler handler;
  {
    std::lock_guard lock(mutex_);
    // Recorded before any handler runs, including requests that end in 404.
    requests_.push_back(record);
    // A target of "/items?page=2" is routed as "/items", while the record keeps the full target.
    const std::string path = req.target.substr(0, req.target.find('?'));
    if (auto it = routes_.find({req.method, path}); it != routes_.end()) {
      handler = it->second;
    } else {
      handler = fallback_;
    }
  }
  if (handler) {
    // The handler was copied out under the lock and runs without it, so a handler may call
    // requests() or on() without deadlock.
    handler(req, res);
  } else {
    res.status = 404;
    res.set_content("no route for " + req.method + " " + req.target, "text/plain");
  }
}

bool RawConnection::send(std::string_view data) {
  while (!data.empty()) {
    {
      std::lock_guard lock(server_.mutex_);
      // Checked before each chunk, so a long send ends once the server is being destroyed.
      if (server_.stop_) return false;
    }
    // On POSIX kNoSignal turns a write to a closed peer into an error result instead of SIGPIPE.
    const auto n = ::send(fd_, data.data(), static_cast<int>(data.size()), kNoSignal);
    if (n < 0 && interrupted()) continue;
    if (n <= 0) return false;
    data.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

void RawConnection::reset() {
  // A zero linger time makes close() send a reset and drop whatever is unsent.
  linger hard{1, 0};
  ::setsockopt(fd_, SOL_SOCKET, SO_LINGER, reinterpret_cast<const char*>(&hard), sizeof hard);
  closeSocket(fd_);
  // fd_ at -1 tells the connection thread the socket is already closed, so it skips its orderly
  // shutdown.
  fd_ = -1;
}

void RawConnection::stall() {
  std::unique_lock lock(server_.mutex_);
  // Blocks the connection thread, keeping its socket open with nothing sent, until the destructor
  // sets stop_ and notifies.
  server_.stopping_.wait(lock, [this] { return server_.stop_; });
}

// Forwards bytes both ways between the client and a new loopback connection to port until either
// side ends or fails or the server stops; the 100 ms poll keeps the stop_ check timely.
void RawConnection::relay(int port) {
  const int peer = sockets::tcpSocket();
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = htons(static_cast<std::uint16_t>(port));
  if (peer < 0 || ::connect(peer, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    if (peer >= 0) sockets::closeSocket(peer);
    return;
  }
  char buffer[16384];
  for (;;) {
    {
      std::lock_guard lock(server_.mutex_);
      if (server_.stop_) break;
    }
    pollfd fds[2] = {sockets::readable(fd_), sockets::readable(peer)};
    if (sockets::pollSockets(fds, 2, 100) < 0 && !sockets::interrupted()) break;
    bool open = true;
    for (int k = 0; k < 2 && open; ++k) {
      // POLLHUP or POLLERR also leads to a recv, whose zero or negative result ends the relay.
      if ((fds[k].revents & (POLLIN | POLLHUP | POLLERR)) == 0) continue;
      const auto n = ::recv(fds[k].fd, buffer, sizeof buffer, 0);
      // A short send also ends the relay.
      open = n > 0 && ::send(fds[1 - k].fd, buffer, static_cast<std::size_t>(n),
                             sockets::kNoSignal) == n;
    }
    if (!open) break;
  }
  sockets::closeSocket(peer);
}

RawServer::RawServer(Handler handler) : handler_(std::move(handler)) {
  listenFd_ = tcpSocket();
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = 0;
  Length length = sizeof address;
  // Port 0 lets the system choose; getsockname reads the chosen port back. The wake pair is made
  // before the accept thread, which polls its read end.
  if (listenFd_ < 0 || !wakePair(wakeFds_) ||
      ::bind(listenFd_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      ::listen(listenFd_, 16) != 0 ||
      ::getsockname(listenFd_, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
    ADD_FAILURE() << "raw server cannot listen on 127.0.0.1: " << std::strerror(errno);
    return;
  }
  port_ = ntohs(address.sin_port);
  acceptThread_ = std::thread([this] { acceptLoop(); });
}

RawServer::~RawServer() {
  {
    std::lock_guard lock(mutex_);
    // stop_ is set under the lock so that stall()'s wait predicate cannot miss it.
    stop_ = true;
  }
  stopping_.notify_all();
  // The byte is never read, so the accept thread and every connection thread polling wakeFds_[0]
  // all see it.
  if (wakeFds_[1] >= 0) wake(wakeFds_[1]);
  if (acceptThread_.joinable()) acceptThread_.join();
  // Once the accept thread is joined nothing adds to connections_, so it is read here without the
  // lock.
  for (auto& t : connections_) {
    if (t.joinable()) t.join();
  }
  if (listenFd_ >= 0) closeSocket(listenFd_);
  for (int fd : {wakeFds_[0], wakeFds_[1]}) {
    if (fd >= 0) closeWake(fd);
  }
}

std::string RawServer::url(std::string_view path) const {
  return "http://127.0.0.1:" + std::to_string(port_) + std::string(path);
}

std::vector<std::string> RawServer::heads() const {
  std::lock_guard lock(mutex_);
  return heads_;
}

void RawServer::acceptLoop() {
  for (;;) {
    pollfd fds[2] = {readable(listenFd_), readable(wakeFds_[0])};
    if (pollSockets(fds, 2, -1) < 0) {
      if (interrupted()) continue;
      return;
    }
    // Any event on the wake socket ends the loop.
    if (fds[1].revents != 0) return;
    const int fd = acceptOn(listenFd_);
    // A failed accept is skipped and the loop polls again.
    if (fd < 0) continue;
    std::lock_guard lock(mutex_);
    connections_.emplace_back([this, fd] {
      // Read the request head, and a body of announced length, so that closing the socket never
      // meets unread input (which would turn an orderly close into a reset).
      std::string data;
      char buffer[4096];
      std::size_t headEnd;
      while ((headEnd = data.find("\r\n\r\n")) == std::string::npos) {
        pollfd pfd[2] = {readable(fd), readable(wakeFds_[0])};
        // Stops on a poll error, a closed peer or a wake; the head then stays unfound and the
        // socket is simply closed.
        if (pollSockets(pfd, 2, -1) <= 0 || pfd[1].revents != 0) break;
        const auto n = ::recv(fd, buffer, sizeof buffer, 0);
        if (n <= 0) break;
        data.append(buffer, static_cast<std::size_t>(n));
      }
      if (headEnd != std::string::npos) {
        std::string head = data.substr(0, headEnd + 4);
        std::size_t want = 0;
        for (const char* name : {"\r\nContent-Length:", "\r\ncontent-length:"}) {
          if (auto at = head.find(name); at != std::string::npos) {
            // "Content-Length: 12" sets want to 12, as stoul skips the leading space; the
            // lowercase spelling is checked last and wins if both appear.
            want = std::stoul(head.substr(at + std::strlen(name)));
          }
        }
        // Reads until the head and want body bytes have arrived; the body is drained but only the
        // head is recorded.
        while (data.size() < headEnd + 4 + want) {
          const auto n = ::recv(fd, buffer, sizeof buffer, 0);
          if (n <= 0) break;
          data.append(buffer, static_cast<std::size_t>(n));
        }
        {
          std::lock_guard lock2(mutex_);
          heads_.push_back(head);
        }
        RawConnection connection(fd, head, *this);
        handler_(connection);
        // If the handler did not reset the socket, shutdown sends the end of the stream after all
        // written data before the close.
        if (connection.fd_ >= 0) {
          ::shutdown(fd, kShutWrite);
          closeSocket(fd);
        }
        return;
      }
      closeSocket(fd);
    });
  }
}

// Binds port 0 so the system picks a free port, then returns that number after closing the socket.
int unusedLoopbackPort() {
  const int fd = tcpSocket();
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  Length length = sizeof address;
  if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
    ADD_FAILURE() << "cannot bind 127.0.0.1: " << std::strerror(errno);
  }
  if (fd >= 0) closeSocket(fd);
  return ntohs(address.sin_port);
}

// On Windows the text is built from the system's message for WSAECONNREFUSED; elsewhere it is a
// fixed POSIX-style message.
std::string refusedConnectionReason() {
#ifdef _WIN32
  return "connectex: " + platform::systemErrorText(WSAECONNREFUSED);
#else
  return "connect: connection refused";
#endif
}

}  // namespace brelvix::testing
