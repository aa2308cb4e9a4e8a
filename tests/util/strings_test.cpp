#include "util/strings.h"

#include <gtest/gtest.h>

#include <string>
#include <string_view>

namespace brelvix::util {
namespace {

TEST(StringsTrimSpace, TrimsUnicodeWhiteSpaceAtBothEnds) {
  struct Case {
    std::string_view in, want;
  };
  const Case cases[] = {
      {"", ""},
      {"   ", ""},
      {"abc", "abc"},
      {"  a b  ", "a b"},
      {"\t\n\v\f\r a \r\n", "a"},
      {"\u00a0x\u3000", "x"},
      {"\u0085\u1680\u2000x\u200a\u2028\u2029\u202f\u205f", "x"},
      {"\u200bx\u200b", "\u200bx\u200b"},  // zero width space is not white space
      {"\u180ex", "\u180ex"},              // nor is the Mongolian vowel separator
      {" \xffx\xfe ", "\xffx\xfe"},        // invalid bytes are kept
      {" \xe3\x80", "\xe3\x80"},           // half of U+3000 is no space
      {"\xe3\x80\xe3\x80\x80", "\xe3\x80"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(std::string(c.in)));
    EXPECT_EQ(trimSpace(c.in), c.want);
  }
}

TEST(StringsToLower, MapsRunesToSimpleLowercase) {
  struct Case {
    std::string_view in, want;
  };
  const Case cases[] = {
      {"", ""},
      {"HeLLo, World 42", "hello, world 42"},
      {"\u00c0\u00c9\u00ce", "\u00e0\u00e9\u00ee"},
      {"\u03a3\u0391\u03a3", "\u03c3\u03b1\u03c3"},  // no final-sigma context rule
      {"\u0130", "i"},
      {"\u212a", "k"},
      {"\u00df", "\u00df"},
      {"SHA256:ABC", "sha256:abc"},
      {"A\xff"
       "B",
       "a\uFFFDb"},  // outside ASCII, invalid bytes become U+FFFD
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(std::string(c.in)));
    EXPECT_EQ(toLower(c.in), c.want);
  }
}

TEST(StringsEqualFoldASCII, FoldsOnlyASCIILetters) {
  struct Case {
    std::string_view a, b;
    bool equal;
  };
  const Case cases[] = {
      {"", "", true},
      {"Content-Type", "content-TYPE", true},
      {"identity", "IDENTITY", true},
      {"Accept", "Accepts", false},
      {"a[", "A{", false},                 // '[' and '{' are 0x20 apart but are no letters
      {"\u00c9", "\u00e9", false},          // no folding outside ASCII
      {"K", "\u212a", false},               // nor the Kelvin sign that folds to k in Unicode
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(std::string(c.a)) + " " +
                 ::testing::PrintToString(std::string(c.b)));
    EXPECT_EQ(equalFoldASCII(c.a, c.b), c.equal);
  }
  EXPECT_EQ(lowerASCII("Mixed-CASE \u00c9"), "mixed-case \u00c9");
}

}  // namespace
}  // namespace brelvix::util
