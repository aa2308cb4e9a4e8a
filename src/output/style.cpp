/*
 * Decides whether colour is written and builds styled Markup. colorEnabled combines a process-wide
 * flag with NO_COLOR read on every call; style wraps escaped text in a code and the reset only
 * while colour is on. stripANSI and displayWidth measure text by dropping ESC…m sequences and
 * counting code points.
 */
#include "output/style.h"

#include <ostream>
#include <utility>

#include "output/text.h"
#include "platform/environment.h"
#include "util/unicode.h"

namespace brelvix::output {

namespace {
bool gColorAvailable = true;
}  // namespace

void setColorAvailable(bool available) { gColorAvailable = available; }

bool colorEnabled() {
  if (!gColorAvailable) return false;
  const auto value = platform::environmentVariable("NO_COLOR");
  // Colour stays on when NO_COLOR is unset or set to an empty value.
  return !value || value->empty();
}

Markup& Markup::operator+=(std::string_view text) {
  appendVisible(text_, text);
  return *this;
}

std::ostream& operator<<(std::ostream& os, const Markup& m) { return os << m.str(); }

Markup style(std::string_view code, std::string_view text) {
  // With colour off the text still passes the display escape through Markup's +=.
  if (!colorEnabled()) return Markup() += text;
  std::string out;
  // The reserve is only a lower bound, since escaping can lengthen the text.
  out.reserve(code.size() + text.size() + kReset.size());
  out.append(code);
  appendVisible(out, text);
  out.append(kReset);
  return Markup::ours(std::move(out));
}

Markup ok(std::string_view text) { return style(kGreen, text); }
Markup danger(std::string_view text) { return style(kRed, text); }
Markup title(std::string_view text) { return style(kBoldCyan, text); }

std::string stripANSI(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  bool inside = false;
  for (char c : text) {
    if (inside) {
      // "\x1b[32mOK\x1b[0m" becomes "OK", so its width is 2.
      if (c == 'm') inside = false;
    } else if (c == '\x1b') {
      inside = true;
    } else {
      out += c;
    }
  }
  return out;
}

std::size_t displayWidth(std::string_view text) {
  // Text with no ESC byte is counted as it stands, without a copy.
  if (text.find('\x1b') == std::string_view::npos) return util::runeCount(text);
  return util::runeCount(stripANSI(text));
}

}  // namespace brelvix::output
