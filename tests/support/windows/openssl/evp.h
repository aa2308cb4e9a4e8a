#pragma once

// The one OpenSSL call the tests make to know a digest (EVP_Digest with SHA-256), for the
// Windows build, which has no OpenSSL: over the program's own SHA-256 (CNG there). Found only
// through the Windows test build's include path.

#include <cstddef>
#include <string>
#include <string_view>

#include "platform/sha256.h"
#include "util/hex.h"

inline constexpr int EVP_MAX_MD_SIZE = 64;
struct EVP_MD {};
inline const EVP_MD* EVP_sha256() {
  static const EVP_MD sha256;
  return &sha256;
}

inline int EVP_Digest(const void* data, std::size_t size, unsigned char* out, unsigned int* length,
                      const EVP_MD*, void*) {
  auto digest = brelvix::platform::Sha256::create();
  if (!digest) return 0;
  digest->update(std::string_view(static_cast<const char*>(data), size));
  const std::string hex = digest->finish();
  for (std::size_t i = 0; i < hex.size() / 2; ++i) {
    out[i] = static_cast<unsigned char>(brelvix::util::hexValue(hex[2 * i]) * 16 +
                                        brelvix::util::hexValue(hex[2 * i + 1]));
  }
  if (length != nullptr) *length = static_cast<unsigned int>(hex.size() / 2);
  return 1;
}
