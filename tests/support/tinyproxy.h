#pragma once

#include <sys/types.h>

#include <map>
#include <optional>
#include <string>

namespace brelvix::support {

// A tinyproxy process on a free port of 127.0.0.1, with a configuration the test writes: host
// names map to "upstream" proxies on loopback ports, so that requests for names that resolve
// nowhere still reach the test's own servers, each seeing the request as the proxy forwards it
// (the target in absolute form; for CONNECT, the CONNECT line). The object stops the proxy.
class Tinyproxy {
 public:
  // A user and password that the proxy asks for with Basic authentication (407 without them).
  struct BasicAuth {
    std::string user;
    std::string password;
  };

  // Starts tinyproxy with its configuration and log in `dir`; waits until it accepts
  // connections. Throws std::runtime_error when it does not start.
  Tinyproxy(const std::string& dir, const std::map<std::string, int>& upstreams,
            const std::optional<BasicAuth>& auth = std::nullopt);
  ~Tinyproxy();
  Tinyproxy(const Tinyproxy&) = delete;
  Tinyproxy& operator=(const Tinyproxy&) = delete;

  // "http://127.0.0.1:PORT", for HTTP_PROXY and HTTPS_PROXY.
  std::string url() const { return "http://127.0.0.1:" + std::to_string(port_); }
  // The same address with a user part, written as given: "http://USERINFO@127.0.0.1:PORT".
  std::string url(const std::string& userinfo) const {
    return "http://" + userinfo + "@127.0.0.1:" + std::to_string(port_);
  }
  int port() const { return port_; }
  // What the proxy has logged so far.
  std::string log() const;

 private:
  pid_t pid_ = -1;
  int port_ = 0;
  std::string logPath_;
};

}  // namespace brelvix::support
