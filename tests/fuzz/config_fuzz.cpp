// Configuration files of any content: loading never crashes; a file that loads is saved, loads
// again to the same configuration, and is written the same way a second time. A file that does
// not load is left as it was.

#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <fstream>
#include <iterator>

#include "config/config.h"
#include "fuzz_check.h"

namespace {

using brelvix::fuzz::check;

std::string readAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void writeAll(const std::string& path, std::string_view text) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(text.data(), static_cast<std::streamsize>(text.size()));
  check(static_cast<bool>(out), "cannot write the input file");
}

// Made once per process on first call: mkdtemp fills in the XXXXXX in place, under TMPDIR when it
// is set and not empty, else under /tmp.
const std::string& workDir() {
  static const std::string dir = [] {
    const char* base = std::getenv("TMPDIR");
    std::string pattern =
        std::string(base != nullptr && *base ? base : "/tmp") + "/brelvix-config-fuzz-XXXXXX";
    check(::mkdtemp(pattern.data()) != nullptr, "cannot make a temporary directory");
    return pattern;
  }();
  return dir;
}

// loadConfig takes its path from BRELVIX_CONFIG, so each call points it at `path` first,
// overwriting the value of the run before.
brelvix::Result<brelvix::config::LoadedConfig> loadFrom(const std::string& path) {
  ::setenv("BRELVIX_CONFIG", path.c_str(), 1);
  return brelvix::config::loadConfig();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text = brelvix::fuzz::asText(data, size);
  const std::string input = workDir() + "/input.json";
  const std::string saved = workDir() + "/saved.json";
  // Truncating matters: the same file serves every run, and a shorter input must not keep the tail
  // of a longer one.
  writeAll(input, text);

  auto loaded = loadFrom(input);
  // A failed load must leave the input's bytes as they were, byte for byte.
  if (!loaded) {
    check(readAll(input) == text, "a file that failed to load was changed");
    return 0;
  }
  check(loaded->path == input, "loaded from another path", loaded->path);
  check(!loaded->config.currentProfile.empty(), "empty current profile after loading");

  ::unlink(saved.c_str());
  auto status = brelvix::config::saveConfig(saved, loaded->config);
  check(status.has_value(), "cannot save a loaded configuration",
        status ? "" : status.error().message);
  const std::string first = readAll(saved);
  // The file on disk must be exactly the encoding, so comparing encodings later compares what was
  // written.
  check(first == brelvix::config::encodeConfig(loaded->config), "saved text differs from encoding");

  // Only the current profile and the profiles are compared; the path differs by design, since it
  // names `saved`.
  auto reloaded = loadFrom(saved);
  check(reloaded.has_value(), "a saved configuration does not load",
        first + "\n" + (reloaded ? "" : reloaded.error().message));
  check(reloaded->config.currentProfile == loaded->config.currentProfile &&
            reloaded->config.profiles == loaded->config.profiles,
        "the configuration changed through saving", first);
  // A second encoding must equal the first, so saving a saved file changes nothing.
  check(brelvix::config::encodeConfig(reloaded->config) == first, "second writing differs", first);
  return 0;
}
