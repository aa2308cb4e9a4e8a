#pragma once

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <random>
#include <stdexcept>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

#include "platform/fs.h"
#include "support/native.h"

namespace brelvix::support {

// A fresh directory under $TMPDIR (or /tmp; on Windows the system's temp directory), removed
// with everything in it when the object goes. Its path is in the native form, as the program
// writes the paths it makes.
class TempDir {
 public:
  TempDir() {
#ifdef _WIN32
    // The system gives its temp directory with a trailing separator.
    std::string base = std::filesystem::temp_directory_path().string();
    while (base.size() > 3 && (base.back() == '\\' || base.back() == '/')) base.pop_back();
#else
    const char* tmp = std::getenv("TMPDIR");
    const std::string base = tmp != nullptr && *tmp != '\0' ? tmp : "/tmp";
#endif
    // create_directory fails on a name already taken, so the directory is ours alone.
    std::random_device seed;
    for (int attempt = 0; path_.empty(); ++attempt) {
      std::string name = nativeJoin(base, "brelvix-test-");
      for (int i = 0; i < 8; ++i) name += "abcdefghijklmnopqrstuvwxyz0123456789"[seed() % 36];
      std::error_code error;
      if (std::filesystem::create_directory(name, error)) {
        path_ = name;
      } else if (error || attempt > 100) {
        throw std::runtime_error("cannot create a temp directory under " + base);
      }
    }
  }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  ~TempDir() {
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
  }

  const std::string& path() const { return path_; }
  // The path of `name` inside the directory (nothing is created), '/' in `name` made native.
  std::string file(const std::string& name) const { return nativeJoin(path_, name); }

 private:
  std::string path_;
};

// The names in `dir`, sorted: a test compares them with all that should be there.
inline std::vector<std::string> entries(const std::string& dir) {
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(dir)) {
    names.push_back(entry.path().filename().string());
  }
  std::sort(names.begin(), names.end());
  return names;
}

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
