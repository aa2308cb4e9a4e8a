#pragma once

#include <string>
#include <string_view>

#include "platform/sha256.h"

namespace brelvix::support {

// The SHA-256 of bytes as 64 lower-case hexadecimal digits (the digest itself is checked against
// known values in tests/platform/sha256_test.cpp).
inline std::string sha256Hex(std::string_view bytes) {
  auto hash = platform::Sha256::create();
  if (!hash) return "cannot hash: " + hash.error().message;
  hash->update(bytes);
  return hash->finish();
}

}  // namespace brelvix::support
