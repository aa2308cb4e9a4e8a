// The safe-name rule on any bytes: the result is one plain element of a directory on every
// system, never hidden, never a Windows device, with nothing a terminal takes as a control and
// nothing that shows the name as another; and fitted to length it stays so, within the limit.

#include "download/output_path.h"
#include "fuzz_check.h"
#include "util/unicode.h"

namespace {

using brelvix::fuzz::check;
namespace util = brelvix::util;

std::string lower(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

// Windows' devices, by its own rule: the part before the first dot, trailing spaces dropped.
bool reserved(std::string_view name) {
  std::string_view stem = name.substr(0, name.find('.'));
  while (!stem.empty() && stem.back() == ' ') stem.remove_suffix(1);
  const std::string s = lower(stem);
  for (const char* device : {"con", "prn", "aux", "nul", "conin$", "conout$"}) {
    if (s == device) return true;
  }
  if (!s.starts_with("com") && !s.starts_with("lpt")) return false;
  const std::string_view digit = std::string_view(s).substr(3);
  return (digit.size() == 1 && digit[0] >= '1' && digit[0] <= '9') || digit == "\u00b9" ||
         digit == "\u00b2" || digit == "\u00b3";
}

void checkSafe(const std::string& safe) {
  if (safe.empty()) return;
  check(safe.find_first_of(std::string_view("/\\\0<>:\"|?*", 11)) == std::string::npos,
        "a separator or a forbidden character", safe);
  check(safe.front() != '.', "a hidden name", safe);
  check(safe.back() != '.' && safe.back() != ' ', "a name Windows would change", safe);
  check(!reserved(safe), "a Windows device", safe);
  for (std::size_t i = 0; i < safe.size();) {
    const auto b = static_cast<unsigned char>(safe[i]);
    check(b >= 0x20 && b != 0x7F, "a C0 control or DEL", safe);
    const util::DecodedRune d = util::decodeRune(std::string_view(safe).substr(i));
    if (d.rune == util::kRuneError && d.width == 1) {
      check(b > 0x9F && util::overlongLength(std::string_view(safe).substr(i)) == 0,
            "a C1 byte or an overlong form", safe);
    } else {
      check(d.rune > 0x9F || d.rune < 0x80, "a C1 control", safe);
      check(!util::isHiddenFormat(d.rune), "a character that hides or reorders", safe);
    }
    i += d.width;
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  // One element, as the caller hands it over: what follows the last separator.
  std::string_view name = brelvix::fuzz::asText(data, size);
  if (const std::size_t slash = name.find_last_of("/\\"); slash != std::string_view::npos) {
    name.remove_prefix(slash + 1);
  }
  const std::string safe = brelvix::download::safeFileName(name);
  check(safe.empty() == name.empty(), "a name lost or made up", safe);
  checkSafe(safe);
  const std::string fitted = brelvix::download::fitFileName(safe);
  check(fitted.size() <= brelvix::download::kMaxChosenName, "longer than the limit", fitted);
  check(fitted.empty() == safe.empty(), "a fitted name lost", fitted);
  checkSafe(fitted);
  // A valid UTF-8 name stays valid: it is never cut inside a character.
  if (util::toValidUTF8(name) == name) {
    check(util::toValidUTF8(fitted) == fitted, "cut mid-character", fitted);
  }
  return 0;
}
