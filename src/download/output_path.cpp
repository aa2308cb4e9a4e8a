#include "download/output_path.h"

#include "platform/fs.h"
#include "util/quote.h"
#include "util/strings.h"
#include "util/unicode.h"

namespace brelvix::download {
namespace {

bool isSeparator(char c) { return c == '/' || c == '\\'; }

// The longest dotted ending (".zip", ".tar.zst") kept when a name is cut.
constexpr std::size_t kMaxKeptExtension = 32;

// Where a cut at `size` bytes leaves whole UTF-8 characters: never inside one.
std::size_t characterBoundary(std::string_view s, std::size_t size) {
  const auto continues = [&](std::size_t at) {
    return at < s.size() && (static_cast<unsigned char>(s[at]) & 0xC0) == 0x80;
  };
  // A character has at most three bytes after its first; a longer run is no UTF-8 and is cut
  // where it is (stepping back over all of it could leave nothing before the ending).
  std::size_t cut = size;
  while (cut > 0 && size - cut < 3 && continues(cut)) --cut;
  return continues(cut) ? size : cut;
}

// The last element of a file name the answer (or the caller) chose, never a path of its own.
std::string fileElement(std::string_view name) {
  std::string_view s = util::trimSpace(name);
  if (s.size() >= 2 && s[1] == ':' &&
      ((s[0] >= 'a' && s[0] <= 'z') || (s[0] >= 'A' && s[0] <= 'Z'))) {
    s.remove_prefix(2);
  }
  while (!s.empty() && isSeparator(s.back())) s.remove_suffix(1);
  std::size_t start = s.size();
  while (start > 0 && !isSeparator(s[start - 1])) --start;
  s.remove_prefix(start);
  if (s.empty() || s == "." || s == "..") return "download.bin";
  return fitFileName(safeFileName(s));
}

bool isDeviceName(std::string_view name) {
  // Windows takes the part before the first dot, trailing spaces ignored, as the device, in every
  // directory and whatever the extension.
  std::string_view stem = name.substr(0, name.find('.'));
  while (!stem.empty() && stem.back() == ' ') stem.remove_suffix(1);
  const std::string lower = util::toLower(stem);
  if (lower == "con" || lower == "prn" || lower == "aux" || lower == "nul" || lower == "conin$" ||
      lower == "conout$") {
    return true;
  }
  if (!lower.starts_with("com") && !lower.starts_with("lpt")) return false;
  // COM1-COM9 and LPT1-LPT9, and with the superscript digits of Latin-1 (U+00B9, U+00B2, U+00B3).
  const std::string_view digit = std::string_view(lower).substr(3);
  return (digit.size() == 1 && digit[0] >= '1' && digit[0] <= '9') || digit == "\u00b9" ||
         digit == "\u00b2" || digit == "\u00b3";
}

}  // namespace

std::string fitFileName(std::string_view name) {
  if (name.size() <= kMaxChosenName) return std::string(name);
  // The ending after the first dot that leaves it short, so that the type stays readable.
  std::size_t keep = 0;
  for (std::size_t dot = name.find('.', 1); dot != std::string_view::npos;
       dot = name.find('.', dot + 1)) {
    if (name.size() - dot <= kMaxKeptExtension) {
      keep = name.size() - dot;
      break;
    }
  }
  const std::string_view ending = name.substr(name.size() - keep);
  const std::string_view stem = name.substr(0, name.size() - keep);
  std::string out(stem.substr(0, characterBoundary(stem, kMaxChosenName - keep)));
  out += ending;
  // As safeFileName has it: Windows drops a final dot or space.
  if (!out.empty() && (out.back() == '.' || out.back() == ' ')) out.back() = '_';
  return out;
}

std::string safeFileName(std::string_view name) {
  std::string out;
  out.reserve(name.size() + 1);
  for (std::size_t i = 0; i < name.size();) {
    const auto b = static_cast<unsigned char>(name[i]);
    if (b < 0x80) {
      const bool bad =
          b < 0x20 || b == 0x7F || std::string_view("<>:\"|?*").find(name[i]) != std::string_view::npos;
      out += bad ? '_' : name[i];
      ++i;
      continue;
    }
    const std::string_view rest = name.substr(i);
    const util::DecodedRune d = util::decodeRune(rest);
    if (d.rune != util::kRuneError || d.width != 1) {
      // C1 controls, and what would show the name as another (U+202E turns "fdp.exe" round).
      if (d.rune <= 0x9F || util::isHiddenFormat(d.rune)) {
        out += '_';
      } else {
        out.append(rest.substr(0, d.width));
      }
      i += d.width;
    } else if (const std::size_t overlong = util::overlongLength(rest); overlong > 0) {
      out += '_';  // an overlong form, which lax decoders read as "/" or a control
      i += overlong;
    } else {
      out += b <= 0x9F ? '_' : name[i];  // a lone C1 byte; other bytes stay for their encoding
      ++i;
    }
  }
  if (!out.empty() && (out.back() == '.' || out.back() == ' ')) out.back() = '_';
  if (out.starts_with('.') || isDeviceName(out)) out.insert(0, 1, '_');
  return out;
}

Result<std::string> resolveOutputPath(std::string_view output, std::string_view fileName) {
  const std::string element = fileElement(fileName);
  const std::string out(util::trimSpace(output));

  std::string target;
  if (out.empty()) {
    target = element;
  } else if (isSeparator(out.back()) || platform::isDirectory(out)) {
    target = platform::joinPath(out, element);
  } else {
    std::size_t start = out.size();
    while (start > 0 && !isSeparator(out[start - 1])) --start;
    if (out.find('.', start) != std::string::npos) {
      target = out;
    } else {
      target = platform::joinPath(out, element);
    }
  }
  if (target.find('\0') != std::string::npos) {
    return fail("invalid output path " + util::quote(target), ErrorKind::File);
  }

  return platform::absolutePath(target);
}

}  // namespace brelvix::download
