#include "util/quote.h"

#include "util/hex.h"
#include "util/unicode.h"

namespace brelvix::util {

namespace {

// A rune between `delimiter` quotes: the delimiter and the backslash escaped, printable runes as
// they are, the rest in the escaped form.
void appendQuotedRune(std::string& out, char32_t rune, char delimiter) {
  if (rune == static_cast<char32_t>(delimiter) || rune == '\\') {
    out += '\\';
    out += static_cast<char>(rune);
  } else if (isPrint(rune)) {
    appendRune(out, rune);
  } else {
    appendEscapedRune(out, rune);
  }
}

}  // namespace

void appendEscapedRune(std::string& out, char32_t rune) {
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

void appendEscapedByte(std::string& out, unsigned char byte) {
  out += "\\x";
  appendHex(out, byte, 2);
}

std::string quote(std::string_view text) {
  std::string out;
  out.reserve(text.size() + 2);
  out += '"';
  for (std::size_t i = 0; i < text.size();) {
    const DecodedRune d = decodeRune(text.substr(i));
    if (d.rune == kRuneError && d.width == 1) {
      appendEscapedByte(out, static_cast<unsigned char>(text[i]));
    } else {
      appendQuotedRune(out, d.rune, '"');
    }
    i += d.width;
  }
  out += '"';
  return out;
}

std::string quoteRune(char32_t rune) {
  std::string out = "'";
  appendQuotedRune(out, rune, '\'');
  out += '\'';
  return out;
}

}  // namespace brelvix::util
