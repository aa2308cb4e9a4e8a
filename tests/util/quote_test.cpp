#include "util/quote.h"

#include <gtest/gtest.h>

#include <string>
#include <string_view>

namespace brelvix::util {
namespace {

TEST(Quote, EscapesLikeGoStrconvQuote) {
  struct Case {
    std::string_view in, want;
  };
  const Case cases[] = {
      {"", R"("")"},
      {"default", R"("default")"},
      {"a b~", R"("a b~")"},
      {"say \"hi\"", R"("say \"hi\"")"},
      {"C:\\dir", R"("C:\\dir")"},
      {"\a\b\f\n\r\t\v", R"("\a\b\f\n\r\t\v")"},
      {std::string_view("\0", 1), R"("\x00")"},
      {"\x1b[31m", R"("\x1b[31m")"},
      {"\x7f", R"("\x7f")"},
      {"h\u00e9llo \u4e16\u754c \U0001F600", "\"h\u00e9llo \u4e16\u754c \U0001F600\""},
      {"e\u0301", "\"e\u0301\""},  // combining marks are printable
      {"\uFFFD", "\"\uFFFD\""},    // a real U+FFFD is printable
      {"\u0085", R"("\u0085")"},
      {"\u00a0", R"("\u00a0")"},
      {"\u200b", R"("\u200b")"},
      {"\u2028", R"("\u2028")"},
      {"\u3000", R"("\u3000")"},
      {"\ufeff", R"("\ufeff")"},
      {"\u0378", R"("\u0378")"},  // unassigned
      {"\ue000", R"("\ue000")"},
      {"\U000F0000", R"("\U000f0000")"},
      {"\U0010FFFF", R"("\U0010ffff")"},
      {"\xff", R"("\xff")"},
      {"a\xe4\xb8z", R"("a\xe4\xb8z")"},
      {"\xed\xa0\x80", R"("\xed\xa0\x80")"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(std::string(c.in)));
    EXPECT_EQ(quote(c.in), c.want);
  }
}

}  // namespace
}  // namespace brelvix::util
