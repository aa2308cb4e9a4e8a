#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

#include "util/result.h"

namespace brelvix::support {

// A brelvix-sandbox process serving on 127.0.0.1 with a free port of its own; the object stops
// it when it goes. Its stderr (one line per request) goes to a temporary file.
class Sandbox {
 public:
  // The credentials and the seeded token of the bundled tenant.
  static constexpr const char* kEmail = "demo@example.com";
  static constexpr const char* kPassword = "demo";
  static constexpr const char* kToken = "sandbox-demo-token";

  // The bundled tenant data file.
  static std::string defaultDataPath();

  // Runs the sandbox with `--listen 127.0.0.1:0` followed by `extraArgs` (e.g. {"--data", f})
  // and waits up to 60 s for its "listening on" line. Fails with what it wrote on stderr when
  // it exits first or prints anything else.
  static Result<Sandbox> start(const std::vector<std::string>& extraArgs = {});

  Sandbox(Sandbox&& other) noexcept;
  Sandbox& operator=(Sandbox&& other) noexcept;
  Sandbox(const Sandbox&) = delete;
  Sandbox& operator=(const Sandbox&) = delete;
  ~Sandbox();

  // "http://127.0.0.1:PORT", without a trailing slash.
  const std::string& baseURL() const { return baseURL_; }
  int port() const { return port_; }
  pid_t pid() const { return pid_; }

  // Everything the sandbox has written to stderr so far.
  std::string log() const;

  // Sends SIGTERM and waits for the exit (SIGKILL after 10 s); returns the wait status, or -1
  // when it was already stopped.
  int stop();

 private:
  Sandbox() = default;
  void release();

  pid_t pid_ = -1;
  int port_ = 0;
  std::string baseURL_;
  std::string logPath_;
};

}  // namespace brelvix::support
