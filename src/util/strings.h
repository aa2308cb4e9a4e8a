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

// A count written in ASCII digits only, at most 18 of them (so it fits an int64 with room);
// nullopt for anything else, a sign or spaces included.
std::optional<std::int64_t> parseCount(std::string_view digits);

}  // namespace brelvix::util
