#pragma once

#include <cstdlib>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <system_error>
#include <utility>

#include "platform/fs.h"

namespace brelvix::support {

// A fresh directory under $TMPDIR (or /tmp), removed with everything in it when the object goes.
class TempDir {
 public:
  TempDir() {
    const char* base = std::getenv("TMPDIR");
    std::string pattern =
        std::string(base != nullptr && *base != '\0' ? base : "/tmp") + "/brelvix-test-XXXXXX";
    if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
    path_ = pattern;
  }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  ~TempDir() {
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
  }

  const std::string& path() const { return path_; }
  // The path of `name` inside the directory (nothing is created).
  std::string file(const std::string& name) const { return path_ + "/" + name; }

 private:
  std::string path_;
};

// Writes `content` to `path`, creating (0644) or truncating it; throws when that fails.
inline void writeFile(const std::string& path, const std::string& content) {
  auto file = platform::openForWriting(path, platform::WriteMode::Truncate, 0644);
  if (!file) throw std::runtime_error(file.error().message);
  if (auto written = file->writeAll(content); !written) {
    throw std::runtime_error(written.error().message);
  }
  if (auto closed = file->close(); !closed) throw std::runtime_error(closed.error().message);
}

// The whole content of `path`; throws when it cannot be read.
inline std::string readFile(const std::string& path) {
  auto content = platform::readFile(path);
  if (!content) throw std::runtime_error(content.error().message);
  return std::move(*content);
}

}  // namespace brelvix::support
