#include "util/quote.h"

#include "util/unicode.h"

namespace brelvix::util {

namespace {

constexpr char kLowerHex[] = "0123456789abcdef";

void appendHex(std::string& out, char32_t value, int digits) {
  for (int shift = (digits - 1) * 4; shift >= 0; shift -= 4)
    out += kLowerHex[(value >> shift) & 0xF];
}

void appendEscapedRune(std::string& out, char32_t rune) {
  if (rune == '"' || rune == '\\') {
    out += '\\';
    out += static_cast<char>(rune);
    return;
  }
  if (isPrint(rune)) {
    appendRune(out, rune);
    return;
  }
  switch (rune) {
    case '\a':
      out += "\\a";
      return;
    case '\b':
      out += "\\b";
      return;
    case '\f':
      out += "\\f";
      return;
    case '\n':
      out += "\\n";
      return;
    case '\r':
      out += "\\r";
      return;
    case '\t':
      out += "\\t";
      return;
    case '\v':
      out += "\\v";
      return;
    default:
      break;
  }
  // Control bytes read best as the byte they are; everything else by its code point.
  if (rune < ' ' || rune == 0x7F) {
    out += "\\x";
    appendHex(out, rune, 2);
  } else if (rune < 0x10000) {
    out += "\\u";
    appendHex(out, rune, 4);
  } else {
    out += "\\U";
    appendHex(out, rune, 8);
  }
}

}  // namespace

std::string quote(std::string_view text) {
  std::string out;
  out.reserve(text.size() + 2);
  out += '"';
  for (std::size_t i = 0; i < text.size();) {
    const DecodedRune d = decodeRune(text.substr(i));
    if (d.rune == kRuneError && d.width == 1) {
      // A byte that is no UTF-8 is shown as itself, so different bad inputs stay distinguishable.
      out += "\\x";
      appendHex(out, static_cast<unsigned char>(text[i]), 2);
    } else {
      appendEscapedRune(out, d.rune);
    }
    i += d.width;
  }
  out += '"';
  return out;
}

}  // namespace brelvix::util
