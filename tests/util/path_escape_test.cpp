/*
 * Checks `escapePathSegment` against a table. The unreserved set and `$&+:=@` pass through, and
 * every other byte becomes %XX with upper-case hex, one escape per UTF-8 byte. A segment that is
 * exactly "." or ".." is fully encoded so it cannot act as a relative path step, while "..." and
 * ".a" stay as they are.
 */
#include "util/path_escape.h"

#include <gtest/gtest.h>

#include <string>
#include <string_view>

namespace brelvix::util {
namespace {

TEST(PathEscape, EscapesEverythingButTheUnreservedSet) {
  struct Case {
    std::string_view in, want;
  };
  const Case cases[] = {
      {"", ""},
      {"p1", "p1"},
      {"AZaz09-_.~$&+:=@", "AZaz09-_.~$&+:=@"},
      {"a/b", "a%2Fb"},
      {"../admin", "..%2Fadmin"},
      {"a b;c,d?e#f%g", "a%20b%3Bc%2Cd%3Fe%23f%25g"},
      {"!*'()[]\"\\", "%21%2A%27%28%29%5B%5D%22%5C"},
      {"\u00e9", "%C3%A9"},
      {std::string_view("\0\x7f\xff", 3), "%00%7F%FF"},
      {".", "%2E"},
      {"..", "%2E%2E"},
      {"...", "..."},
      {".a", ".a"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(std::string(c.in)));
    EXPECT_EQ(escapePathSegment(c.in), c.want);
  }
}

}  // namespace
}  // namespace brelvix::util
