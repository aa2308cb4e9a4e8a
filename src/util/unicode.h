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

// Replaces every byte of text that is no UTF-8 (a stray continuation byte, an overlong form, a
// surrogate, a value above U+10FFFF, a sequence cut short) by U+FFFD; valid text is only read.
void repairUTF8(std::string& text);
// A repaired copy of text.
std::string toValidUTF8(std::string_view text);

// The bytes of the overlong form at the start of text (a lead byte that could only begin one,
// C0 or C1, or E0 80-9F, or F0 80-8F, with the continuation bytes that follow it as far as the
// form goes), or 0 when text does not start with one. Lax decoders read C0 9B as ESC and E0 82 9B
// as U+009B, so such forms are never let through as they are.
std::size_t overlongLength(std::string_view text);

// A character that changes how the text around it is shown, or that shows as nothing: the
// bidirectional controls (U+061C, U+200E, U+200F, U+202A-U+202E, U+2066-U+2069), the invisible
// U+200B, U+200D, U+2060-U+2064, U+206A-U+206F, U+FEFF, U+FFF9-U+FFFB and the tags
// (U+E0001, U+E0020-U+E007F), and the line and paragraph separators U+2028 and U+2029. With them
// "invoice<U+202E>fdp.exe" reads as "invoiceexe.pdf".
bool isHiddenFormat(char32_t rune);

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
