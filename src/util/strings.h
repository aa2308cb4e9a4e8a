#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace brelvix::util {

// Text without leading and trailing Unicode white space (see isSpace); invalid bytes are kept.
std::string_view trimSpace(std::string_view text);

// Text with every rune mapped to its simple lowercase form. ASCII text is mapped byte by byte;
// in other text each invalid byte becomes U+FFFD.
std::string toLower(std::string_view text);

// ASCII letters in lower case; every other byte as it is. For protocol words (header names,
// host names, schemes), which compare without regard to case only in ASCII.
constexpr char lowerASCII(char c) {
  return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}
std::string lowerASCII(std::string_view text);

// Equality ignoring the case of ASCII letters only (see equalFold in unicode.h for text).
bool equalFoldASCII(std::string_view a, std::string_view b);

// A count written in ASCII digits only, at most 18 of them (so it fits an int64 with room);
// nullopt for anything else, a sign or spaces included.
std::optional<std::int64_t> parseCount(std::string_view digits);

}  // namespace brelvix::util
