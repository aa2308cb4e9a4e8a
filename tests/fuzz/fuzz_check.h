#pragma once

// What the fuzz targets share: a check that stops the run with the input's story, so that
// libFuzzer keeps the input as a crash artifact.

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

namespace brelvix::fuzz {

// Fails the run: prints what went wrong and aborts, which libFuzzer reports with the input.
[[noreturn]] inline void fault(std::string_view what, std::string_view detail = {}) {
  std::fprintf(stderr, "FUZZ FAULT: %.*s\n", static_cast<int>(what.size()), what.data());
  if (!detail.empty()) {
    std::fprintf(stderr, "%.*s\n", static_cast<int>(detail.size()), detail.data());
  }
  std::abort();
}

inline void check(bool ok, std::string_view what, std::string_view detail = {}) {
  if (!ok) fault(what, detail);
}

inline std::string_view asText(const std::uint8_t* data, std::size_t size) {
  return {reinterpret_cast<const char*>(data), size};
}

// The input cut at every NUL byte: the way the targets take several texts from one input.
inline std::vector<std::string> splitFields(std::string_view text) {
  std::vector<std::string> fields;
  std::size_t start = 0;
  for (;;) {
    const std::size_t nul = text.find('\0', start);
    fields.emplace_back(text.substr(start, nul - start));
    if (nul == std::string_view::npos) break;
    start = nul + 1;
  }
  return fields;
}

}  // namespace brelvix::fuzz
