#include "output/text.h"

#include "output/style.h"
#include "util/strings.h"
#include "util/unicode.h"

namespace brelvix::output {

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
