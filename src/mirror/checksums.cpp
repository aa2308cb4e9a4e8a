/*
 * Reads and writes sha256sum-style checksum lists for a mirror. readSums cuts text into numbered
 * lines and hands each non-blank one to readLine, which checks the fixed HASH  PATH columns,
 * undoes sha256sum's escapes and then applies refusedPath. Each ReadLine carries its line number
 * and either an entry or an error. formatSums writes entries in the same format, escaping names
 * where sha256sum would.
 */
#include "mirror/checksums.h"

#include <algorithm>

#include "util/hex.h"

namespace brelvix::mirror {
namespace {

bool isHex(char c) { return util::hexValue(c) >= 0; }

// sha256sum's escapes in a name: "\\" for a backslash, "\n" for a newline.
std::optional<std::string> unescape(std::string_view name) {
  std::string out;
  for (std::size_t i = 0; i < name.size(); ++i) {
    if (name[i] != '\\') {
      out += name[i];
      continue;
    }
    // A backslash at the very end, as in "a\", has nothing to escape and fails the line.
    if (i + 1 >= name.size()) return std::nullopt;
    const char next = name[++i];
    if (next == '\\') {
      out += '\\';
    } else if (next == 'n') {
      out += '\n';
    } else {
      return std::nullopt;
    }
  }
  return out;
}

ReadLine readLine(std::string_view line, int number) {
  ReadLine read;
  read.number = number;
  // A leading backslash marks sha256sum's escaped form; it is dropped before the fixed columns are
  // checked.
  const bool escaped = line.starts_with('\\');
  if (escaped) line.remove_prefix(1);
  // The columns are 64 hex digits, a space at 64, then a second space or '*' (binary mode) at 65,
  // and the path from 66 on; a 66-character line gives an empty path, which refusedPath turns
  // down.
  if (line.size() < 66 || !std::all_of(line.begin(), line.begin() + 64, isHex) || line[64] != ' ' ||
      (line[65] != ' ' && line[65] != '*')) {
    read.error = "not a line of the form HASH  PATH";
    return read;
  }
  std::string sha(line.substr(0, 64));
  // Uppercase hex digits fold to lowercase, so the kept hash is always lowercase.
  std::transform(sha.begin(), sha.end(), sha.begin(),
                 [](char c) { return c >= 'A' && c <= 'F' ? static_cast<char>(c + 32) : c; });
  std::optional<std::string> path = std::string(line.substr(66));
  if (escaped) path = unescape(*path);
  // On a bad escape the path is kept as written, so the failed line still shows it.
  read.path = path.value_or(std::string(line.substr(66)));
  if (!path) {
    read.error = "a bad escape in the path";
    return read;
  }
  if (std::string why = refusedPath(*path); !why.empty()) {
    read.error = why;
    return read;
  }
  read.entry = SumLine{std::move(sha), std::move(*path)};
  return read;
}

}  // namespace

std::string refusedPath(std::string_view path) {
  if (path.empty()) return "the path is empty";
  // A mirror never writes a name with a control character; one in a list is hostile or broken.
  if (std::any_of(path.begin(), path.end(),
                  [](char c) { return static_cast<unsigned char>(c) < 0x20 || c == 0x7f; })) {
    return "the path holds a control character";
  }
  if (path.front() == '/' || path.front() == '\\' ||
      (path.size() >= 2 && path[1] == ':' &&
       ((path[0] >= 'a' && path[0] <= 'z') || (path[0] >= 'A' && path[0] <= 'Z')))) {
    return "the path is absolute";
  }
  std::size_t start = 0;
  // Using <= lets a trailing separator give a last empty element: "a/b/" splits into "a", "b", ""
  // and is refused, as is "a//b".
  while (start <= path.size()) {
    const std::size_t end = std::min(path.find_first_of("/\\", start), path.size());
    const std::string_view element = path.substr(start, end - start);
    if (element == "..") return "the path holds \"..\"";
    if (element.empty() || element == ".") return "the path has an empty or \".\" element";
    start = end + 1;
  }
  return {};
}

std::vector<ReadLine> readSums(std::string_view text) {
  std::vector<ReadLine> lines;
  int number = 0;
  while (!text.empty()) {
    ++number;
    const std::size_t end = text.find('\n');
    std::string_view line = text.substr(0, end);
    text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
    // Lines ending in CRLF are read as if they ended in a bare newline.
    if (line.ends_with('\r')) line.remove_suffix(1);
    // Blank or whitespace-only lines are skipped but still counted, so numbers match the file's
    // lines.
    if (line.find_first_not_of(" \t") == std::string_view::npos) continue;
    lines.push_back(readLine(line, number));
  }
  return lines;
}

std::string formatSums(std::vector<SumLine> entries) {
  // Sorting by path in byte order makes the same entries always give the same text.
  std::sort(entries.begin(), entries.end(),
            [](const SumLine& a, const SumLine& b) { return a.path < b.path; });
  std::string text;
  for (const SumLine& entry : entries) {
    // A name with a backslash or a newline takes sha256sum's escaped form.
    if (entry.path.find_first_of("\\\n") != std::string::npos) {
      std::string escaped;
      for (char c : entry.path) {
        if (c == '\\') {
          escaped += "\\\\";
        } else if (c == '\n') {
          escaped += "\\n";
        } else {
          escaped += c;
        }
      }
      text += "\\" + entry.sha256 + "  " + escaped + "\n";
    } else {
      text += entry.sha256 + "  " + entry.path + "\n";
    }
  }
  return text;
}

}  // namespace brelvix::mirror
