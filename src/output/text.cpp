#include "output/text.h"

#include "output/style.h"
#include "util/strings.h"
#include "util/unicode.h"

namespace brelvix::output {

namespace {

constexpr char kHex[] = "0123456789abcdef";

// The first byte of a C1 code point in UTF-8 (U+0080 to U+009F are C2 80 to C2 9F).
constexpr unsigned char kC1Lead = 0xC2;

bool isC0OrDel(unsigned char b) { return (b < 0x20 && b != '\t') || b == 0x7F; }
bool isC1At(std::string_view text, std::size_t i) {
  return static_cast<unsigned char>(text[i]) == kC1Lead && i + 1 < text.size() &&
         static_cast<unsigned char>(text[i + 1]) >= 0x80 &&
         static_cast<unsigned char>(text[i + 1]) <= 0x9F;
}

}  // namespace

bool hasControl(std::string_view text) {
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (isC0OrDel(static_cast<unsigned char>(text[i])) || isC1At(text, i)) return true;
  }
  return false;
}

void appendVisible(std::string& out, std::string_view text) {
  // Byte by byte is exact here: no byte of a valid multi-byte sequence is below 0x80, and the
  // only sequences of C1 code points are C2 80 to C2 9F. Runs without controls go out whole.
  std::size_t run = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const auto b = static_cast<unsigned char>(text[i]);
    const bool c1 = isC1At(text, i);
    if (!c1 && !isC0OrDel(b)) continue;
    out.append(text.substr(run, i - run));
    if (c1) {
      const auto low = static_cast<unsigned char>(text[++i]);
      out += "\\u00";
      out += kHex[low >> 4];
      out += kHex[low & 0xF];
    } else {
      switch (b) {
        case '\a':
          out += "\\a";
          break;
        case '\b':
          out += "\\b";
          break;
        case '\f':
          out += "\\f";
          break;
        case '\n':
          out += "\\n";
          break;
        case '\r':
          out += "\\r";
          break;
        case '\v':
          out += "\\v";
          break;
        default:
          out += "\\x";
          out += kHex[b >> 4];
          out += kHex[b & 0xF];
      }
    }
    run = i + 1;
  }
  out.append(text.substr(run));
}

std::string visible(std::string_view text) {
  if (!hasControl(text)) return std::string(text);
  std::string out;
  out.reserve(text.size() + 16);
  appendVisible(out, text);
  return out;
}

std::string mask(std::string_view text) {
  const std::string_view trimmed = util::trimSpace(text);
  if (trimmed.size() <= 10) return std::string(trimmed);
  std::string out(trimmed.substr(0, 6));
  out += "...";
  out += trimmed.substr(trimmed.size() - 4);
  return out;
}

std::string joinNotes(const std::optional<std::vector<std::string>>& notes) {
  return notes ? joinNotes(*notes) : std::string("-");
}

std::string joinNotes(const std::vector<std::string>& notes) {
  if (notes.empty()) return "-";
  constexpr std::size_t kMaxWidth = 90;
  constexpr std::size_t kKeep = kMaxWidth - 3;
  std::string joined;
  for (std::size_t i = 0; i < notes.size(); ++i) {
    if (i > 0) joined += " \u00b7 ";
    joined += notes[i];
  }
  if (displayWidth(joined) <= kMaxWidth) return joined;
  // Cut at a rune boundary so the cell never ends in half a character; an invalid byte counts
  // as one rune and comes out as U+FFFD, the rune it decodes to.
  std::string out;
  std::string_view rest = joined;
  for (std::size_t n = 0; n < kKeep && !rest.empty(); ++n) {
    const util::DecodedRune d = util::decodeRune(rest);
    util::appendRune(out, d.rune);
    rest.remove_prefix(d.width);
  }
  out += "...";
  return out;
}

std::string emptyDash(std::string_view text) {
  if (util::trimSpace(text).empty()) return "-";
  return std::string(text);
}

std::string cleanSHA(std::string_view text) {
  const std::string lowered = util::toLower(text);
  std::string_view digest = util::trimSpace(lowered);
  constexpr std::string_view kPrefix = "sha256:";
  if (digest.starts_with(kPrefix)) digest.remove_prefix(kPrefix.size());
  if (digest.size() != 64) return "";
  for (char c : digest) {
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return "";
  }
  return std::string(digest);
}

std::string shortHash(std::string_view text) {
  const std::string digest = cleanSHA(text);
  if (digest.size() < 12) return "-";
  return digest.substr(0, 12);
}

}  // namespace brelvix::output
