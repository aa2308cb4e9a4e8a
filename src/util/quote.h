#pragma once

#include <string>
#include <string_view>

namespace brelvix::util {

// The one escaped form of a character in whatever this program shows: \a \b \f \n \r \t \v, \xNN
// for the other C0 controls and DEL, \uNNNN or \UNNNNNNNN for every other rune (lower-case hex).
// Callers decide which characters to escape; this decides only how they read.
void appendEscapedRune(std::string& out, char32_t rune);

// \xNN: a byte that is no UTF-8 (or part of a form that must not be read as one), shown as the
// byte it is so that different bad inputs stay distinguishable.
void appendEscapedByte(std::string& out, unsigned char byte);

// The %q of messages: text in double quotes, printable runes as they are (non-ASCII included),
// \" and \\, other characters by appendEscapedRune, invalid bytes by appendEscapedByte.
std::string quote(std::string_view text);

// One rune in single quotes the same way: \' and \\, printable runes as they are, the others
// escaped. The JSON scanner names an unexpected byte with it.
std::string quoteRune(char32_t rune);

}  // namespace brelvix::util
