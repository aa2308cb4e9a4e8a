#include "output/style.h"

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
  return !value || value->empty();
}

std::string style(std::string_view code, std::string_view text) {
  if (!colorEnabled()) return std::string(text);
  std::string out;
  out.reserve(code.size() + text.size() + kReset.size());
  out.append(code).append(text).append(kReset);
  return out;
}

std::string ok(std::string_view text) { return style(kGreen, text); }
std::string danger(std::string_view text) { return style(kRed, text); }
std::string title(std::string_view text) { return style(kBoldCyan, text); }

std::string stripANSI(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  bool inside = false;
  for (char c : text) {
    if (inside) {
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
  if (text.find('\x1b') == std::string_view::npos) return util::runeCount(text);
  return util::runeCount(stripANSI(text));
}

}  // namespace brelvix::output
