#include "output/text.h"

#include "output/style.h"
#include "util/quote.h"
#include "util/strings.h"
#include "util/unicode.h"

namespace brelvix::output {

namespace {

// What the display escape does with the text at `i`: how many bytes it takes, and whether they
// go out escaped. One rune is taken at a time, so a valid sequence is never split.
struct Piece {
  std::size_t width;
  bool escape;
  bool invalid;  // bytes that are no UTF-8, escaped one by one
  char32_t rune;
};

Piece pieceAt(std::string_view text, std::size_t i) {
  const auto b = static_cast<unsigned char>(text[i]);
  if (b >= 0x20 && b < 0x7F) return {1, false, false, b};
  if (b < 0x80) return {1, b != '\t', false, b};  // C0 controls but the tab, and DEL
  const std::string_view rest = text.substr(i);
  const util::DecodedRune d = util::decodeRune(rest);
  if (d.rune != util::kRuneError || d.width != 1) {
    const bool c1 = d.rune <= 0x9F;
    return {d.width, c1 || util::isHiddenFormat(d.rune), false, d.rune};
  }
  // A byte that is no UTF-8 is kept, for a terminal in another encoding, unless a terminal could
  // take it as a control: a lone 0x80-0x9F (C1 in 8-bit form, 0x9B opening a control sequence)
  // or an overlong form, which lax decoders read as the control it spells.
  if (const std::size_t n = util::overlongLength(rest); n > 0) return {n, true, true, 0};
  return {1, b <= 0x9F, true, 0};
}

}  // namespace

bool hasControl(std::string_view text) {
  for (std::size_t i = 0; i < text.size();) {
    const Piece p = pieceAt(text, i);
    if (p.escape) return true;
    i += p.width;
  }
  return false;
}

void appendVisible(std::string& out, std::string_view text) {
  // Runs that need no escape go out whole.
  std::size_t run = 0;
  for (std::size_t i = 0; i < text.size();) {
    const Piece p = pieceAt(text, i);
    if (p.escape) {
      out.append(text.substr(run, i - run));
      if (p.invalid) {
        for (std::size_t k = 0; k < p.width; ++k) {
          util::appendEscapedByte(out, static_cast<unsigned char>(text[i + k]));
        }
      } else {
        util::appendEscapedRune(out, p.rune);
      }
      run = i + p.width;
    }
    i += p.width;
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
