#pragma once

// Hexadecimal digits, written and read: digests, percent-escapes and the \x and \u escapes of
// quoted text all use these.

#include <cstdint>
#include <string>
#include <string_view>

namespace brelvix::util {

inline constexpr std::string_view kLowerHexDigits = "0123456789abcdef";
inline constexpr std::string_view kUpperHexDigits = "0123456789ABCDEF";

enum class HexCase { Lower, Upper };

// Appends the low `digits` hex digits of `value`, most significant first: appendHex(out, 0x1f,
// 4) appends "001f".
inline void appendHex(std::string& out, std::uint32_t value, int digits,
                      HexCase letters = HexCase::Lower) {
  const std::string_view table = letters == HexCase::Lower ? kLowerHexDigits : kUpperHexDigits;
  for (int shift = (digits - 1) * 4; shift >= 0; shift -= 4) out += table[(value >> shift) & 0xF];
}

// Each byte as two lower-case hex digits, as sha256sum prints a digest.
inline std::string hexBytes(const unsigned char* bytes, std::size_t size) {
  std::string out;
  out.reserve(2 * size);
  for (std::size_t i = 0; i < size; ++i) appendHex(out, bytes[i], 2);
  return out;
}

// The value of one hex digit of either case; -1 for any other character.
constexpr int hexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace brelvix::util
