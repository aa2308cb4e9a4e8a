#pragma once

#include <openssl/evp.h>

#include <string>
#include <string_view>

namespace brelvix::support {

// The SHA-256 of bytes as 64 lower-case hexadecimal digits, from OpenSSL directly, so that tests
// do not check the client's digest against itself.
inline std::string sha256Hex(std::string_view bytes) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  EVP_Digest(bytes.data(), bytes.size(), digest, &length, EVP_sha256(), nullptr);
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  for (unsigned int i = 0; i < length; ++i) {
    out += kHex[digest[i] >> 4];
    out += kHex[digest[i] & 0x0f];
  }
  return out;
}

}  // namespace brelvix::support
