// The display escape of any bytes: nothing in its output is a byte or character a terminal takes
// as a control (C0 but the tab, DEL, C1 in either form, an overlong form) or one that reorders or
// hides text, and reading the escapes back gives the input again. A backslash of the input stays
// one, so the reading follows the input: where the input has a backslash the output has it too.

#include "fuzz_check.h"
#include "output/screen.h"
#include "output/text.h"
#include "util/unicode.h"

#include <sstream>

namespace {

using brelvix::fuzz::check;
namespace util = brelvix::util;

int hexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

// Whether `shown` reads back as `text`: each escape stands for the bytes or rune it names.
void checkReadsBack(std::string_view text, std::string_view shown) {
  std::size_t i = 0, j = 0;
  while (i < text.size()) {
    check(j < shown.size(), "the output ends before the input", std::string(shown));
    if (shown[j] != '\\' || text[i] == '\\') {
      check(shown[j] == text[i], "a byte changed", std::string(shown));
      ++i;
      ++j;
      continue;
    }
    check(j + 1 < shown.size(), "a backslash at the end", std::string(shown));
    const char e = shown[j + 1];
    const std::string_view named = "abfnrv";
    const std::string_view controls = "\a\b\f\n\r\v";
    if (const auto k = named.find(e); k != std::string_view::npos) {
      check(text[i] == controls[k], "a named escape of another byte", std::string(shown));
      ++i;
      j += 2;
      continue;
    }
    std::size_t digits = e == 'x' ? 2 : e == 'u' ? 4 : e == 'U' ? 8 : 0;
    check(digits > 0, "an unknown escape", std::string(shown));
    check(j + 2 + digits <= shown.size(), "an escape cut short", std::string(shown));
    char32_t value = 0;
    for (std::size_t k = 0; k < digits; ++k) {
      const int d = hexDigit(shown[j + 2 + k]);
      check(d >= 0, "a bad hex digit", std::string(shown));
      value = value * 16 + static_cast<char32_t>(d);
    }
    j += 2 + digits;
    if (digits == 2) {
      check(static_cast<unsigned char>(text[i]) == value, "\\x of another byte", std::string(shown));
      ++i;
    } else {
      const util::DecodedRune d = util::decodeRune(text.substr(i));
      check(d.rune == value && d.width > 0, "an escape of another rune", std::string(shown));
      i += d.width;
    }
  }
  check(j == shown.size(), "the output goes on past the input", std::string(shown));
}

void checkNoControl(std::string_view shown) {
  for (std::size_t i = 0; i < shown.size();) {
    const auto b = static_cast<unsigned char>(shown[i]);
    check(!((b < 0x20 && b != '\t') || b == 0x7F), "a C0 control or DEL left raw",
          std::string(shown));
    const util::DecodedRune d = util::decodeRune(shown.substr(i));
    if (d.rune == util::kRuneError && d.width == 1) {
      check(b > 0x9F, "a lone C1 byte left raw", std::string(shown));
      check(util::overlongLength(shown.substr(i)) == 0, "an overlong form left raw",
            std::string(shown));
    } else {
      check(!(d.rune >= 0x80 && d.rune <= 0x9F), "a C1 control left raw", std::string(shown));
      check(!util::isHiddenFormat(d.rune), "a hiding character left raw", std::string(shown));
    }
    i += d.width;
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text = brelvix::fuzz::asText(data, size);
  const std::string shown = brelvix::output::visible(text);
  checkNoControl(shown);
  checkReadsBack(text, shown);
  check(brelvix::output::hasControl(text) == (shown != text), "hasControl disagrees", shown);
  check(brelvix::output::visible(shown) == shown, "escaping twice changes the text", shown);
  // The screen writes text the same way, piece by piece.
  std::ostringstream sink;
  brelvix::output::Screen screen(sink);
  screen << std::string(text);
  check(sink.str() == shown, "the screen shows text another way", sink.str());
  return 0;
}
