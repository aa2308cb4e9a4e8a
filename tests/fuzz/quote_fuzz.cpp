// %q of any bytes: one line of printable, valid UTF-8 between double quotes, and reading the
// escapes back (as Go's strconv.Unquote does) gives the input again, invalid bytes included.

#include "fuzz_check.h"
#include "util/quote.h"
#include "util/unicode.h"

namespace {

using brelvix::fuzz::check;

int hexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;  // %q writes lower-case hexadecimal only
}

// The escapes %q writes, read back; fails the run on any other form.
std::string unquote(std::string_view q) {
  check(q.size() >= 2 && q.front() == '"' && q.back() == '"', "not in double quotes");
  q = q.substr(1, q.size() - 2);
  std::string out;
  for (std::size_t i = 0; i < q.size(); ++i) {
    const char c = q[i];
    check(c != '"', "unescaped double quote");
    if (c != '\\') {
      out += c;
      continue;
    }
    check(i + 1 < q.size(), "backslash at the end");
    const char e = q[++i];
    std::size_t digits = 0;
    switch (e) {
      case 'a':
        out += '\a';
        continue;
      case 'b':
        out += '\b';
        continue;
      case 'f':
        out += '\f';
        continue;
      case 'n':
        out += '\n';
        continue;
      case 'r':
        out += '\r';
        continue;
      case 't':
        out += '\t';
        continue;
      case 'v':
        out += '\v';
        continue;
      case '\\':
        out += '\\';
        continue;
      case '"':
        out += '"';
        continue;
      case 'x':
        digits = 2;
        break;
      case 'u':
        digits = 4;
        break;
      case 'U':
        digits = 8;
        break;
      default:
        brelvix::fuzz::fault("unknown escape", std::string(1, e));
    }
    check(i + digits < q.size(), "escape cut short");
    char32_t value = 0;
    for (std::size_t k = 1; k <= digits; ++k) {
      const int d = hexDigit(q[i + k]);
      check(d >= 0, "bad hexadecimal digit in an escape");
      value = value * 16 + static_cast<char32_t>(d);
    }
    i += digits;
    if (digits == 2) {
      out += static_cast<char>(value);  // \xNN stands for one raw byte
    } else {
      check(value <= 0x10FFFF && (value < 0xD800 || value > 0xDFFF), "escape of no rune");
      brelvix::util::appendRune(out, value);
    }
  }
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text = brelvix::fuzz::asText(data, size);
  const std::string quoted = brelvix::util::quote(text);
  check(brelvix::util::toValidUTF8(quoted) == quoted, "quoted text is not valid UTF-8", quoted);
  for (std::string_view rest = quoted; !rest.empty();) {
    const auto r = brelvix::util::decodeRune(rest);
    // No control character reaches a terminal raw: C0, DEL and C1 are all escaped.
    check(r.rune >= 0x20 && !(r.rune >= 0x7f && r.rune <= 0x9f), "control character left raw",
          quoted);
    rest.remove_prefix(r.width);
  }
  check(unquote(quoted) == text, "unquoting does not give the input back", quoted);
  return 0;
}
