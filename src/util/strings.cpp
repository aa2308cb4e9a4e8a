/*
 * Text helpers for trimming Unicode white space, lowercasing by rune or by ASCII byte, ASCII
 * case-insensitive comparison and strict digit counts. The Unicode-aware ones step through text
 * with decodeRune, so each invalid byte is visited once as U+FFFD of width 1.
 */
#include "util/strings.h"

#include "util/unicode.h"

namespace brelvix::util {

std::string_view trimSpace(std::string_view text) {
  // Decoding forwards finds the same trailing runes as decoding backwards would: a valid
  // sequence starts with a lead byte, which no earlier (valid or invalid) rune can absorb.
  std::size_t begin = text.size(), end = 0;
  // begin starts at text.size() to mean that no non-space rune has been seen yet. end always marks
  // the byte just after the last non-space rune seen so far.
  for (std::size_t i = 0; i < text.size();) {
    const DecodedRune d = decodeRune(text.substr(i));
    if (!isSpace(d.rune)) {
      if (begin == text.size()) begin = i;
      end = i + d.width;
    }
    i += d.width;
  }
  // Empty or all-space text gives an empty view positioned at the end of text.
  if (begin == text.size()) return text.substr(text.size());
  return text.substr(begin, end - begin);
}

std::string toLower(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  bool ascii = true;
  for (char c : text) {
    if (static_cast<unsigned char>(c) >= 0x80) {
      ascii = false;
      break;
    }
  }
  // Pure ASCII never needs decoding, so the byte-wise path gives the same result with less work.
  if (ascii) {
    for (char c : text) out += lowerASCII(c);
    return out;
  }
  for (std::size_t i = 0; i < text.size();) {
    const DecodedRune d = decodeRune(text.substr(i));
    appendRune(out, toLowerRune(d.rune));
    i += d.width;
  }
  return out;
}

std::string lowerASCII(std::string_view text) {
  std::string out(text);
  for (char& c : out) c = lowerASCII(c);
  return out;
}

bool equalFoldASCII(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (lowerASCII(a[i]) != lowerASCII(b[i])) return false;
  }
  return true;
}

std::optional<std::int64_t> parseCount(std::string_view digits) {
  // Eighteen nines is below the int64 maximum, so n * 10 + digit cannot overflow. Leading zeros
  // are accepted: "007" gives 7.
  if (digits.empty() || digits.size() > 18) return std::nullopt;
  std::int64_t n = 0;
  for (char c : digits) {
    if (c < '0' || c > '9') return std::nullopt;
    n = n * 10 + (c - '0');
  }
  return n;
}

}  // namespace brelvix::util
