/*
 * Tests the helpers that prepare outside values for display. visible escapes controls and keeps
 * other text, and the loop checks that hasControl is true exactly when visible changes its input
 * and that appendVisible adds the same text to an existing string. mask shortens secrets by bytes,
 * and joinNotes cuts joined notes by characters. emptyDash, cleanSHA and shortHash turn blank or
 * malformed values into "-" or "".
 */
#include "output/text.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace brelvix::output {
namespace {

// Mixes digits and letters so that upper() changes it.
const std::string kDigest = "0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef";

// Upper-cases ASCII letters only; every other byte is left as it is.
std::string upper(std::string s) {
  for (char& c : s) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return s;
}

TEST(TextVisible, EscapesControlCharactersAndKeepsTheRest) {
  struct Case {
    std::string name, in, want;
  };
  const Case cases[] = {
      {"plain", "Edge Relay", "Edge Relay"},
      {"window title", "\x1b]0;owned\x07", "\\x1b]0;owned\\a"},
      {"clear screen", "a\x1b[2Jb", "a\\x1b[2Jb"},
      {"line ends", "one\ntwo\r", "one\\ntwo\\r"},
      {"named escapes", "\b\f\v", "\\b\\f\\v"},
      {"tab kept", "a\tb", "a\tb"},
      {"NUL and DEL", std::string("\0\x7f", 2), "\\x00\\x7f"},
      {"C1 code points", "\u009b2J\u0085", "\\u009b2J\\u0085"},
      {"non-ASCII kept", "r\u00e9sum\u00e9 \u00a0\u00bf \u4e16",
       "r\u00e9sum\u00e9 \u00a0\u00bf \u4e16"},
      {"other invalid bytes kept", "\xff\xa0\xc2 \xed\xa0\x80", "\xff\xa0\xc2 \xed\xa0\\x80"},
      // 0x9B alone opens a control sequence on a terminal that takes 8-bit controls.
      {"lone C1 bytes", "a\x9b" "2Jb\x80\x9f", "a\\x9b2Jb\\x80\\x9f"},
      // Lax decoders read these as ESC, U+009B and "/".
      {"overlong forms", "\xc0\x9b[2J \xe0\x82\x9b \xc1\xaf \xf0\x80\x80\xaf",
       "\\xc0\\x9b[2J \\xe0\\x82\\x9b \\xc1\\xaf \\xf0\\x80\\x80\\xaf"},
      {"overlong lead alone", "\xc0x\xe0\x80", "\\xc0x\\xe0\\x80"},
      {"bidirectional controls", "invoice\u202efdp.exe \u061c\u200e\u200f\u202a\u2066\u2069",
       "invoice\\u202efdp.exe \\u061c\\u200e\\u200f\\u202a\\u2066\\u2069"},
      {"invisible characters", "a\u200bb\u200dc\ufeffd\u2060", "a\\u200bb\\u200dc\\ufeffd\\u2060"},
      {"line separators", "one\u2028two\u2029", "one\\u2028two\\u2029"},
      {"tags", "x\U000e0041", "x\\U000e0041"},
      {"ordinary marks kept", "\u200c\u00ad\u0301\u05d0", "\u200c\u00ad\u0301\u05d0"},
      {"backslash and quote kept", "C:\\x \"q\"", "C:\\x \"q\""},
      {"empty", "", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(visible(c.in), c.want);
    // hasControl must agree with visible on every case, including invalid bytes.
    EXPECT_EQ(hasControl(c.in), c.in != c.want);
    std::string appended = "x";
    appendVisible(appended, c.in);
    EXPECT_EQ(appended, "x" + c.want);
  }
}

// Trims surrounding whitespace, then keeps up to ten bytes. Longer values become the first six
// bytes, "...", and the last four, e.g. "tok_01" + "..." + "cdef".
TEST(TextMask, KeepsShortValuesAndCutsLongOnesByBytes) {
  struct Case {
    std::string in, want;
  };
  const Case cases[] = {
      {"", ""},
      {"abcdefghij", "abcdefghij"},
      {"abcdefghijk", "abcdef...hijk"},
      {"  abc  ", "abc"},
      {"\t abcdefghij \n", "abcdefghij"},
      {"tok_0123456789abcdef", "tok_01...cdef"},
      // Five two-byte letters are ten bytes; six are cut through the middle of a letter.
      {"\u00e9\u00e9\u00e9\u00e9\u00e9", "\u00e9\u00e9\u00e9\u00e9\u00e9"},
      {"\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9", "\u00e9\u00e9\u00e9...\u00e9\u00e9"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.in);
    EXPECT_EQ(mask(c.in), c.want);
  }
}

// A missing or empty list gives "-". Parts are joined by " · ", and empty parts are kept, so a
// trailing separator remains.
TEST(TextJoinNotes, JoinsWithMiddleDotAndCutsPastNinetyColumns) {
  using Notes = std::optional<std::vector<std::string>>;
  EXPECT_EQ(joinNotes(Notes{}), "-");
  EXPECT_EQ(joinNotes(Notes{std::vector<std::string>{}}), "-");
  EXPECT_EQ(joinNotes(std::vector<std::string>{}), "-");
  EXPECT_EQ(joinNotes(Notes{{"only"}}), "only");
  EXPECT_EQ(joinNotes(Notes{{"fix a", "fix b", ""}}), "fix a \u00b7 fix b \u00b7 ");

  const std::string ninety(90, 'x');
  EXPECT_EQ(joinNotes({ninety}), ninety);
  // 91 characters exceed 90, so 87 are kept and "..." is added, back to 90.
  EXPECT_EQ(joinNotes({ninety + "y"}), std::string(87, 'x') + "...");

  // Width counts characters: 88 columns of two-byte letters plus " · x" is 92 wide.
  std::string accented;
  // 88 two-byte letters plus " · x" is 92 columns, so the result is cut; 86 letters plus 4 is
  // exactly 90 and fits.
  for (int i = 0; i < 88; ++i) accented += "\u00e9";
  std::string want;
  for (int i = 0; i < 87; ++i) want += "\u00e9";
  EXPECT_EQ(joinNotes({accented, "x"}), want + "...");
  std::string fits;
  for (int i = 0; i < 86; ++i) fits += "\u00e9";
  EXPECT_EQ(joinNotes({fits, "x"}), fits + " \u00b7 x");
}

// Blank means only whitespace, including the no-break space. Non-blank text comes back untrimmed.
TEST(TextEmptyDash, DashesBlankTextOnly) {
  EXPECT_EQ(emptyDash(""), "-");
  EXPECT_EQ(emptyDash("   "), "-");
  EXPECT_EQ(emptyDash("\t\u00a0\n"), "-");
  EXPECT_EQ(emptyDash(" a "), " a ");
  EXPECT_EQ(emptyDash("-"), "-");
}

TEST(TextCleanSHA, NormalisesDigestsAndRejectsTheRest) {
  struct Case {
    std::string name, in, want;
  };
  // Surrounding whitespace is trimmed and one "sha256:" prefix in either case is removed. The rest
  // must be exactly 64 hex digits, which are returned in lower case; anything else gives "".
  const Case cases[] = {
      {"plain", kDigest, kDigest},
      {"upper case", upper(kDigest), kDigest},
      {"prefix", "sha256:" + kDigest, kDigest},
      {"capital prefix", "SHA256:" + upper(kDigest), kDigest},
      {"trimmed", " \t" + kDigest + "\n", kDigest},
      {"trimmed around prefix", "  sha256:" + kDigest + "  ", kDigest},
      {"empty", "", ""},
      {"63 digits", kDigest.substr(1), ""},
      {"65 digits", kDigest + "0", ""},
      {"letter g", "g" + kDigest.substr(1), ""},
      {"blank after prefix", "sha256: " + kDigest, ""},
      {"other algorithm", "sha512:" + kDigest, ""},
      {"prefix twice", "sha256:sha256:" + kDigest, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(cleanSHA(c.in), c.want);
  }
}

// Case and the "sha256:" prefix do not matter; the first twelve lower-case digits are returned.
// Input that is not a digest gives "-".
TEST(TextShortHash, FirstTwelveDigitsOrDash) {
  EXPECT_EQ(shortHash("sha256:" + upper(kDigest)), "0123456789ab");
  EXPECT_EQ(shortHash(kDigest), "0123456789ab");
  EXPECT_EQ(shortHash("not a digest"), "-");
  EXPECT_EQ(shortHash(""), "-");
}

}  // namespace
}  // namespace brelvix::output
