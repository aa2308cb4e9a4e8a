#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace brelvix::support {

// `size` bytes that do not repeat soon (xorshift32 from `seed`), so that a byte in the wrong
// place shows in a digest or a comparison.
inline std::string payload(std::size_t size, std::uint32_t seed = 2463534242u) {
  std::string out(size, '\0');
  for (auto& c : out) {
    seed ^= seed << 13;
    seed ^= seed >> 17;
    seed ^= seed << 5;
    c = static_cast<char>(seed);
  }
  return out;
}

}  // namespace brelvix::support
