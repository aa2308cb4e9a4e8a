#pragma once

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <stdexcept>
#include <string>
#include <system_error>

namespace brelvix::support {

// A fresh directory under $TMPDIR (or /tmp; on Windows the system's temp directory), removed
// with everything in it when the object goes.
class TempDir {
 public:
  TempDir() {
#ifdef _WIN32
    const std::string base = std::filesystem::temp_directory_path().string();
#else
    const char* tmp = std::getenv("TMPDIR");
    const std::string base = tmp != nullptr && *tmp != '\0' ? tmp : "/tmp";
#endif
    // create_directory fails on a name already taken, so the directory is ours alone.
    std::random_device seed;
    for (int attempt = 0; path_.empty(); ++attempt) {
      std::string name = base + "/brelvix-test-";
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
  // The path of `name` inside the directory (nothing is created).
  std::string file(const std::string& name) const { return path_ + "/" + name; }

 private:
  std::string path_;
};

// Writes `content` to `path`, creating or truncating it; throws when that fails.
inline void writeFile(const std::string& path, const std::string& content) {
  std::ofstream stream(path, std::ios::binary | std::ios::trunc);
  stream << content;
  stream.close();
  if (!stream) throw std::runtime_error("cannot write " + path);
}

// The whole content of `path`; throws when it cannot be read.
inline std::string readFile(const std::string& path) {
  std::ifstream stream(path, std::ios::binary);
  if (!stream) throw std::runtime_error("cannot read " + path);
  return std::string(std::istreambuf_iterator<char>(stream), std::istreambuf_iterator<char>());
}

}  // namespace brelvix::support
