#pragma once

#include <string>
#include <string_view>

namespace brelvix::util {

// Text without leading and trailing Unicode white space (see isSpace); invalid bytes are kept.
std::string_view trimSpace(std::string_view text);

// Text with every rune mapped to its simple lowercase form. ASCII text is mapped byte by byte;
// in other text each invalid byte becomes U+FFFD.
std::string toLower(std::string_view text);

}  // namespace brelvix::util
