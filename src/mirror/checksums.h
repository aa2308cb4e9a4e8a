#pragma once

// The checksum list of a mirror, DIR/SHA256SUMS, in the form `sha256sum -c` reads: one line per
// file, 64 lower-case hexadecimal digits, two spaces and the path relative to DIR with "/"
// between its elements.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace brelvix::mirror {

inline constexpr std::string_view kSumsName = "SHA256SUMS";

struct SumLine {
  std::string sha256;  // lower case
  std::string path;    // as written, "/" or "\" between elements
};

// One line of a list as read: the entry, or why the line is refused.
struct ReadLine {
  int number = 0;  // from 1
  std::optional<SumLine> entry;
  std::string path;   // the path as the line gives it, also when it is refused
  std::string error;  // when there is no entry
};

// Reads every line but blank ones: "HASH  PATH" or "HASH *PATH" (binary mode), and the escaped
// form sha256sum writes for a name holding a backslash ("\HASH  PATH" with "\\"). A malformed
// line, and one whose path refusedPath refuses, comes back with its error.
std::vector<ReadLine> readSums(std::string_view text);

// Why a path may not name a file below the mirror's directory (empty when it may): absolute
// (a leading separator or a drive), with a "." or ".." element, empty elements, or a control
// character (a newline included).
std::string refusedPath(std::string_view path);

// The list of the entries, sorted by path (byte order), one "HASH  PATH\n" each.
std::string formatSums(std::vector<SumLine> entries);

}  // namespace brelvix::mirror
