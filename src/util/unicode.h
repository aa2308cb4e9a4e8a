#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace brelvix::util {

inline constexpr char32_t kRuneError = U'\uFFFD';

// One decoded rune and the number of bytes it took.
struct DecodedRune {
  char32_t rune;
  std::size_t width;
};

// Decodes the rune at the start of text. An invalid or truncated sequence, an overlong form or a
// surrogate decodes as U+FFFD of width 1, so every byte of bad input is visited once. Empty text
// gives U+FFFD of width 0.
DecodedRune decodeRune(std::string_view text);

// Number of runes in text, each invalid byte counting as one.
std::size_t runeCount(std::string_view text);

// Appends the UTF-8 form of rune; a surrogate or a value above U+10FFFF is written as U+FFFD.
void appendRune(std::string& out, char32_t rune);

// Text with every invalid byte replaced by U+FFFD; valid text comes back unchanged.
std::string toValidUTF8(std::string_view text);

// The simple case folding of rune (statuses C and S): the representative of its case class, so
// that simpleFold(a) == simpleFold(b) exactly when a and b are equal ignoring case.
char32_t simpleFold(char32_t rune);

// The simple lowercase mapping of rune, or rune itself when it has none.
char32_t toLowerRune(char32_t rune);

// Equality ignoring case, rune by rune under simple case folding; invalid bytes decode as U+FFFD.
bool equalFold(std::string_view a, std::string_view b);

// White space as Unicode defines it: \t \n \v \f \r, space, U+0085, U+00A0 and category Zs,
// U+2028 and U+2029.
bool isSpace(char32_t rune);

// Printable: letters, marks, numbers, punctuation, symbols and the ASCII space; no other space.
bool isPrint(char32_t rune);

}  // namespace brelvix::util
