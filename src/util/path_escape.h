#pragma once

#include <string>
#include <string_view>

namespace brelvix::util {

// One URL path segment: letters, digits and - _ . ~ $ & + : = @ as they are, every other byte
// (the slash, '?', '%', space, each byte of a non-ASCII rune) as %XX in upper-case hex. A whole
// segment of "." or ".." becomes "%2E" or "%2E%2E", so it can never step to another path.
std::string escapePathSegment(std::string_view segment);

}  // namespace brelvix::util
