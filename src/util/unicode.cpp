/*
 * UTF-8 decoding and encoding with strict validity rules, plus rune classification and case
 * mapping. decodeRune is the core: it turns any bad byte into U+FFFD of width 1, and runeCount,
 * repairUTF8 and equalFold all walk text through it. appendRune is its inverse and replaces values
 * that cannot be encoded. The case mappings and the printable set read sorted tables from
 * unicode_tables.inc through binary search, with an ASCII fast path in front.
 */
#include "util/unicode.h"

#include <algorithm>
#include <cstdint>
#include <iterator>
#include <utility>

namespace brelvix::util {

namespace {

// A mapping entry in the case tables: from is the search key.
struct RunePair {
  char32_t from;
  char32_t to;
};

// An inclusive range of runes in the printable table.
struct RuneRange {
  char32_t lo;
  char32_t hi;
};

#include "util/unicode_tables.inc"

// Binary search of a sorted pair table; rune itself when it is not listed.
template <std::size_t N>
char32_t lookup(const RunePair (&table)[N], char32_t rune) {
  // lower_bound needs the table sorted by from in ascending order; finding the first entry not
  // below rune and then checking for equality gives an exact match or none.
  const auto* it = std::lower_bound(std::begin(table), std::end(table), rune,
                                    [](const RunePair& p, char32_t r) { return p.from < r; });
  return (it != std::end(table) && it->from == rune) ? it->to : rune;
}

// Continuation bytes have the form 10xxxxxx, which is 0x80 through 0xBF.
bool isContinuation(unsigned char b) { return (b & 0xC0) == 0x80; }

}  // namespace

DecodedRune decodeRune(std::string_view text) {
  if (text.empty()) return {kRuneError, 0};
  const auto b0 = static_cast<unsigned char>(text[0]);
  // ASCII is its own rune and needs no validation.
  if (b0 < 0x80) return {b0, 1};
  const DecodedRune bad{kRuneError, 1};

  std::size_t width;
  char32_t rune;
  // The second byte's range depends on the lead byte: this rejects overlong forms (E0 80..9F,
  // F0 80..8F), surrogates (ED A0..BF) and values above U+10FFFF (F4 90..BF) up front.
  unsigned char lo = 0x80, hi = 0xBF;
  // Lead bytes C0 and C1 could only begin overlong two-byte forms, so two-byte sequences start at
  // C2. The else branch also rejects stray continuation bytes and F5 through FF.
  if (b0 >= 0xC2 && b0 <= 0xDF) {
    width = 2;
    // The lead byte's payload bits, after which each following byte shifts in six more. Example:
    // C3 A9 gives 0x03, then (0x03 << 6) | 0x29 = U+00E9.
    rune = b0 & 0x1F;
  } else if (b0 >= 0xE0 && b0 <= 0xEF) {
    width = 3;
    rune = b0 & 0x0F;
    if (b0 == 0xE0) lo = 0xA0;
    if (b0 == 0xED) hi = 0x9F;
  } else if (b0 >= 0xF0 && b0 <= 0xF4) {
    width = 4;
    rune = b0 & 0x07;
    if (b0 == 0xF0) lo = 0x90;
    if (b0 == 0xF4) hi = 0x8F;
  } else {
    return bad;
  }
  // A sequence cut short anywhere is reported as one bad byte, so the caller resumes at the next
  // byte.
  if (text.size() < 2) return bad;
  const auto b1 = static_cast<unsigned char>(text[1]);
  if (b1 < lo || b1 > hi) return bad;
  rune = (rune << 6) | (b1 & 0x3F);
  for (std::size_t i = 2; i < width; ++i) {
    if (text.size() <= i) return bad;
    const auto b = static_cast<unsigned char>(text[i]);
    if (!isContinuation(b)) return bad;
    rune = (rune << 6) | (b & 0x3F);
  }
  return {rune, width};
}

std::size_t runeCount(std::string_view text) {
  std::size_t count = 0;
  for (std::size_t i = 0; i < text.size(); ++count) {
    const auto b = static_cast<unsigned char>(text[i]);
    // ASCII bytes are counted without calling decodeRune. For other bytes the width is never 0,
    // because the view passed is not empty.
    i += b < 0x80 ? 1 : decodeRune(text.substr(i)).width;
  }
  return count;
}

void appendRune(std::string& out, char32_t rune) {
  // Values that UTF-8 cannot carry are replaced before encoding, so the output is always valid
  // UTF-8.
  if (rune > 0x10FFFF || (rune >= 0xD800 && rune <= 0xDFFF)) rune = kRuneError;
  if (rune < 0x80) {
    out += static_cast<char>(rune);
  } else if (rune < 0x800) {
    out += static_cast<char>(0xC0 | (rune >> 6));
    out += static_cast<char>(0x80 | (rune & 0x3F));
  } else if (rune < 0x10000) {
    // Example: U+20AC gives E2, then 0x80 | 0x02 = 82, then 0x80 | 0x2C = AC, so the bytes are E2
    // 82 AC.
    out += static_cast<char>(0xE0 | (rune >> 12));
    out += static_cast<char>(0x80 | ((rune >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (rune & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (rune >> 18));
    out += static_cast<char>(0x80 | ((rune >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((rune >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (rune & 0x3F));
  }
}

void repairUTF8(std::string& text) {
  // Valid text, the common case, is only read.
  std::size_t i = 0;
  // The first pass only looks for the first bad byte. When there is none, the string is left
  // untouched and nothing is allocated.
  while (i < text.size()) {
    if (static_cast<unsigned char>(text[i]) < 0x80) {
      ++i;
      continue;
    }
    const DecodedRune d = decodeRune(std::string_view(text).substr(i));
    if (d.rune == kRuneError && d.width == 1) break;
    i += d.width;
  }
  if (i == text.size()) return;
  // out starts with the valid prefix. start marks the first byte of text that has not been copied
  // yet, so each valid run is appended in one piece.
  std::string out(text, 0, i);
  // The extra room covers a few replacements, since each one turns one byte into three.
  out.reserve(text.size() + 16);
  std::size_t start = i;
  while (i < text.size()) {
    if (static_cast<unsigned char>(text[i]) < 0x80) {
      ++i;
      continue;
    }
    const DecodedRune d = decodeRune(std::string_view(text).substr(i));
    // Each bad byte becomes its own U+FFFD. Example: "a\xFFb" becomes "a", EF BF BD, "b".
    if (d.rune == kRuneError && d.width == 1) {
      out.append(text, start, i - start);
      appendRune(out, kRuneError);
      start = i + 1;
    }
    i += d.width;
  }
  out.append(text, start);
  text = std::move(out);
}

std::string toValidUTF8(std::string_view text) {
  std::string out(text);
  repairUTF8(out);
  return out;
}

std::size_t overlongLength(std::string_view text) {
  if (text.empty()) return 0;
  const auto b0 = static_cast<unsigned char>(text[0]);
  std::size_t width;
  // C0 and C1 are always overlong two-byte leads. E0 and F0 are overlong only with a low second
  // byte; when text has one byte, b1 is 0 and matches neither.
  if (b0 == 0xC0 || b0 == 0xC1) {
    width = 2;
  } else if (const auto b1 = text.size() >= 2 ? static_cast<unsigned char>(text[1]) : 0;
             (b0 == 0xE0 && b1 >= 0x80 && b1 <= 0x9F) || (b0 == 0xF0 && b1 >= 0x80 && b1 <= 0x8F)) {
    width = b0 == 0xE0 ? 3 : 4;
  } else {
    return 0;
  }
  std::size_t n = 1;
  while (n < width && n < text.size() && isContinuation(static_cast<unsigned char>(text[n]))) ++n;
  return n;
}

bool isHiddenFormat(char32_t rune) {
  // Every listed rune is at least U+061C, so smaller values are answered without the switch.
  if (rune < 0x61C) return false;
  switch (rune) {
    case 0x061C:
    case 0x200B:
    case 0x200D:
    case 0x200E:
    case 0x200F:
    case 0x2028:
    case 0x2029:
    case 0xFEFF:
    case 0xE0001:
      return true;
    default:
      return (rune >= 0x202A && rune <= 0x202E) || (rune >= 0x2060 && rune <= 0x2064) ||
             (rune >= 0x2066 && rune <= 0x206F) || (rune >= 0xFFF9 && rune <= 0xFFFB) ||
             (rune >= 0xE0020 && rune <= 0xE007F);
  }
}

char32_t simpleFold(char32_t rune) {
  // ASCII is folded inline. Other runes go through the table, and a rune that is not listed is its
  // own fold.
  if (rune < 0x80) return (rune >= 'A' && rune <= 'Z') ? rune + ('a' - 'A') : rune;
  return lookup(kFoldPairs, rune);
}

char32_t toLowerRune(char32_t rune) {
  if (rune < 0x80) return (rune >= 'A' && rune <= 'Z') ? rune + ('a' - 'A') : rune;
  return lookup(kLowerPairs, rune);
}

bool equalFold(std::string_view a, std::string_view b) {
  std::size_t i = 0, j = 0;
  while (i < a.size() && j < b.size()) {
    const DecodedRune ra = decodeRune(a.substr(i));
    const DecodedRune rb = decodeRune(b.substr(j));
    // Equal runes match without a table lookup. The two sides may advance by different byte
    // widths, because a rune and its fold can differ in UTF-8 length.
    if (ra.rune != rb.rune && simpleFold(ra.rune) != simpleFold(rb.rune)) return false;
    i += ra.width;
    j += rb.width;
  }
  // Both texts must be consumed fully, so a prefix never matches a longer text.
  return i == a.size() && j == b.size();
}

bool isSpace(char32_t rune) {
  switch (rune) {
    case '\t':
    case '\n':
    case '\v':
    case '\f':
    case '\r':
    case ' ':
    case 0x85:
    case 0xA0:
    case 0x1680:
    case 0x2028:
    case 0x2029:
    case 0x202F:
    case 0x205F:
    case 0x3000:
      return true;
    default:
      return rune >= 0x2000 && rune <= 0x200A;
  }
}

bool isPrint(char32_t rune) {
  if (rune < 0x80) return rune >= 0x20 && rune < 0x7F;
  // upper_bound finds the first range starting above rune. The range before it is the last one
  // starting at or below rune, and rune is printable when it is within that range's upper end.
  // This needs kPrintRanges sorted by lo and free of overlaps.
  const auto* it =
      std::upper_bound(std::begin(kPrintRanges), std::end(kPrintRanges), rune,
                       [](char32_t r, const RuneRange& range) { return r < range.lo; });
  return it != std::begin(kPrintRanges) && rune <= std::prev(it)->hi;
}

}  // namespace brelvix::util
