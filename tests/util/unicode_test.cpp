/*
 * Tests the UTF-8 and case helpers: decoding and encoding single runes, counting, repairing
 * invalid text, simple case folding and lowering, the space and printable classes, and whether the
 * committed tables still match the generator. One rule shapes most expectations: on any bad
 * sequence `decodeRune` returns kRuneError with width 1. Callers therefore step one byte at a
 * time, and each invalid byte is counted or replaced on its own. Empty input decodes to kRuneError
 * with width 0.
 */
#include "util/unicode.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <string_view>

#include "support/native.h"
#include "support/temp_dir.h"

namespace brelvix::util {
namespace {

TEST(UnicodeDecode, AcceptsValidFormsAndRejectsEachBadByteAlone) {
  struct Case {
    std::string_view bytes;
    char32_t rune;
    std::size_t width;
  };
  const Case cases[] = {
      {"", kRuneError, 0},
      {"a", U'a', 1},
      {"\x7f", 0x7F, 1},
      {"\xc2\x80", 0x80, 2},
      {"\xc3\xa9z", 0xE9, 2},
      {"\xdf\xbf", 0x7FF, 2},
      {"\xe0\xa0\x80", 0x800, 3},
      {"\xed\x9f\xbf", 0xD7FF, 3},
      {"\xee\x80\x80", 0xE000, 3},
      {"\xef\xbf\xbd", 0xFFFD, 3},
      {"\xf0\x90\x80\x80", 0x10000, 4},
      {"\xf4\x8f\xbf\xbf", 0x10FFFF, 4},
      // Overlong forms.
      {"\xc0\x80", kRuneError, 1},
      {"\xc1\xbf", kRuneError, 1},
      {"\xe0\x9f\xbf", kRuneError, 1},
      {"\xf0\x8f\xbf\xbf", kRuneError, 1},
      // Surrogates and values above U+10FFFF.
      {"\xed\xa0\x80", kRuneError, 1},
      {"\xed\xbf\xbf", kRuneError, 1},
      {"\xf4\x90\x80\x80", kRuneError, 1},
      {"\xf5\x80\x80\x80", kRuneError, 1},
      {"\xff", kRuneError, 1},
      // A lone continuation byte and truncated sequences.
      {"\x80", kRuneError, 1},
      {"\xe4\xb8", kRuneError, 1},
      {"\xe4\xb8z", kRuneError, 1},
      {"\xf0\x9f\x98", kRuneError, 1},
      {"\xc3", kRuneError, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(std::string(c.bytes)));
    const DecodedRune d = decodeRune(c.bytes);
    EXPECT_EQ(d.rune, c.rune);
    EXPECT_EQ(d.width, c.width);
  }
}

TEST(UnicodeRuneCount, CountsCodePointsAndEachInvalidByte) {
  EXPECT_EQ(runeCount(""), 0u);
  EXPECT_EQ(runeCount("abc"), 3u);
  EXPECT_EQ(runeCount("h\u00e9llo"), 5u);
  EXPECT_EQ(runeCount("\u4e16\u754c\U0001F600"), 3u);
  EXPECT_EQ(runeCount("\xff\xfe"), 2u);
  EXPECT_EQ(runeCount("\xe4\xb8"), 2u);
  // "a" counts as one, the three-byte rune as one, and each byte of the truncated "\xe4\xb8" as
  // one more, giving 4.
  EXPECT_EQ(runeCount("a\xe4\xb8\x96\xe4\xb8"), 4u);
}

TEST(UnicodeAppendRune, RoundTripsThroughDecodeAndReplacesNonRunes) {
  // The values sit on each side of the UTF-8 length boundaries (0x7F/0x80, 0x7FF/0x800,
  // 0xFFFF/0x10000), on each side of the surrogate gap, and at U+10FFFF.
  for (char32_t r : {U'\0', U'a', char32_t{0x7F}, char32_t{0x80}, char32_t{0x7FF}, char32_t{0x800},
                     char32_t{0xD7FF}, char32_t{0xE000}, char32_t{0xFFFF}, char32_t{0x10000},
                     char32_t{0x10FFFF}}) {
    std::string out;
    appendRune(out, r);
    const DecodedRune d = decodeRune(out);
    EXPECT_EQ(d.rune, r);
    // The width must equal the whole output, so each rune is written as exactly one complete
    // sequence.
    EXPECT_EQ(d.width, out.size());
  }
  // Surrogates and values past U+10FFFF have no UTF-8 form, so each is written as the three bytes
  // of U+FFFD.
  for (char32_t bad : {char32_t{0xD800}, char32_t{0xDFFF}, char32_t{0x110000}}) {
    std::string out;
    appendRune(out, bad);
    EXPECT_EQ(out, "\uFFFD");
  }
}

TEST(UnicodeToValidUTF8, ReplacesEachInvalidByte) {
  EXPECT_EQ(toValidUTF8(""), "");
  EXPECT_EQ(toValidUTF8("h\u00e9llo \u4e16"), "h\u00e9llo \u4e16");
  EXPECT_EQ(toValidUTF8("a\xff"
                        "b"),
            "a\uFFFDb");
  EXPECT_EQ(toValidUTF8("\xe4\xb8"), "\uFFFD\uFFFD");
  // An encoded surrogate gives three replacements: the lead is rejected on its own, and then each
  // continuation byte is too.
  EXPECT_EQ(toValidUTF8("\xed\xa0\x80"), "\uFFFD\uFFFD\uFFFD");
  EXPECT_EQ(toValidUTF8("\xef\xbf\xbd"), "\uFFFD");
}

TEST(UnicodeEqualFold, ComparesUnderSimpleCaseFolding) {
  struct Case {
    std::string_view a, b;
    bool equal;
  };
  const Case cases[] = {
      {"", "", true},
      {"Go", "GO", true},
      {"currentProfile", "CURRENTPROFILE", true},
      {"abc", "abcd", false},
      {"abc", "abd", false},
      {"\u00e9t\u00e9", "\u00c9T\u00c9", true},
      {"\u03c3", "\u03a3", true},
      {"\u03c2", "\u03a3", true},  // final sigma folds with sigma
      {"\u212a", "k", true},       // Kelvin sign
      {"\u212b", "\u00e5", true},  // Angstrom sign
      {"\u017f", "S", true},       // long s
      {"\u00df", "\u1e9e", true},  // sharp s and its capital (status S)
      {"\u00df", "ss", false},     // full folding is not used
      {"\u0130", "i", false},      // dotted capital I has no simple folding
      {"\u0131", "I", false},      // nor has dotless i
      {"\u01c5", "\u01c6", true},  // title case dz
      {"\u01c4", "\u01c5", true},
      {"\u13a0", "\uab70", true},          // Cherokee folds to upper case
      {"\U00010400", "\U00010428", true},  // Deseret, beyond the BMP
      {"\xff", "\xfe", true},              // invalid bytes both read as U+FFFD
      {"\xff", "\uFFFD", true},
      {"a", "\xff", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.a) + " vs " + std::string(c.b));
    EXPECT_EQ(equalFold(c.a, c.b), c.equal);
    // Both argument orders are checked, so the comparison must be symmetric.
    EXPECT_EQ(equalFold(c.b, c.a), c.equal);
  }
}

TEST(UnicodeSimpleFold, MapsEveryMemberOfAClassToOneRune) {
  EXPECT_EQ(simpleFold(U'A'), U'a');
  EXPECT_EQ(simpleFold(U'a'), U'a');
  EXPECT_EQ(simpleFold(U'1'), U'1');
  EXPECT_EQ(simpleFold(0x212A), U'k');
  // Sigma and final sigma reduce to the same rune, although `toLowerRune` keeps them apart.
  EXPECT_EQ(simpleFold(0x03A3), simpleFold(0x03C2));
  EXPECT_EQ(simpleFold(0x0345), simpleFold(0x1FBE));  // both fold to iota
  EXPECT_EQ(simpleFold(0x4E16), 0x4E16u);
}

TEST(UnicodeToLowerRune, UsesSimpleLowercaseMapping) {
  EXPECT_EQ(toLowerRune(U'Q'), U'q');
  EXPECT_EQ(toLowerRune(U'q'), U'q');
  EXPECT_EQ(toLowerRune(0x00C0), 0x00E0u);
  EXPECT_EQ(toLowerRune(0x0130), U'i');
  EXPECT_EQ(toLowerRune(0x03A3), 0x03C3u);
  EXPECT_EQ(toLowerRune(0x01C5), 0x01C6u);
  EXPECT_EQ(toLowerRune(0x10400), 0x10428u);
  EXPECT_EQ(toLowerRune(0x00DF), 0x00DFu);
}

TEST(UnicodeClasses, SpaceAndPrintable) {
  for (char32_t r : {U'\t', U'\n', U'\v', U'\f', U'\r', U' ', char32_t{0x85}, char32_t{0xA0},
                     char32_t{0x1680}, char32_t{0x2000}, char32_t{0x200A}, char32_t{0x2028},
                     char32_t{0x2029}, char32_t{0x202F}, char32_t{0x205F}, char32_t{0x3000}}) {
    EXPECT_TRUE(isSpace(r)) << std::hex << static_cast<unsigned>(r);
  }
  // Zero width space, the Mongolian vowel separator and the byte order mark are not spaces, which
  // matches what `trimSpace` keeps.
  for (char32_t r : {U'a', U'\0', char32_t{0x1C}, char32_t{0x200B}, char32_t{0x180E},
                     char32_t{0xFEFF}, kRuneError}) {
    EXPECT_FALSE(isSpace(r)) << std::hex << static_cast<unsigned>(r);
  }
  for (char32_t r :
       {U' ', U'~', U'a', char32_t{0xE9}, char32_t{0x0301}, char32_t{0x4E16}, char32_t{0xAC00},
        char32_t{0xD7A3}, char32_t{0xFFFD}, char32_t{0x1F600}, char32_t{0x20000}}) {
    EXPECT_TRUE(isPrint(r)) << std::hex << static_cast<unsigned>(r);
  }
  // Every space other than U+0020 is unprintable, and so are surrogates, private use and
  // unassigned code points.
  for (char32_t r : {U'\0', char32_t{0x7F}, char32_t{0x85}, char32_t{0xA0}, char32_t{0x0378},
                     char32_t{0x200B}, char32_t{0x2028}, char32_t{0x3000}, char32_t{0xD800},
                     char32_t{0xE000}, char32_t{0xFEFF}, char32_t{0xF0000}, char32_t{0x10FFFF}}) {
    EXPECT_FALSE(isPrint(r)) << std::hex << static_cast<unsigned>(r);
  }
}

// The committed tables must be what the generator makes of the Unicode data on this machine.
TEST(UnicodeTables, MatchTheGenerator) {
  if (support::kWindows) {
    GTEST_SKIP() << "POSIX only: the generator runs with python3 on the build machine, and "
                    "both builds compile the same tables";
  }
  const std::filesystem::path source = BRELVIX_SOURCE_DIR;
  // The test is skipped rather than failed when the system has no Unicode data files.
  if (!std::filesystem::exists("/usr/share/unicode/CaseFolding.txt")) {
    GTEST_SKIP() << "no Unicode data here";
  }
  const std::string command =
      "python3 " + (source / "tools/gen_unicode_tables.py").string() + " /usr/share/unicode";
  FILE* pipe = popen(command.c_str(), "r");
  ASSERT_NE(pipe, nullptr);
  std::string generated;
  char buffer[4096];
  // Reads the generator's stdout in 4096-byte chunks until `fread` returns 0 at end of stream.
  for (std::size_t n; (n = fread(buffer, 1, sizeof buffer, pipe)) > 0;) generated.append(buffer, n);
  // A nonzero close status means the generator itself failed, so comparing its output would mean
  // nothing.
  ASSERT_EQ(pclose(pipe), 0);
  // The comparison is byte for byte, so any difference in formatting also fails.
  EXPECT_TRUE(generated == support::readFile((source / "src/util/unicode_tables.inc").string()))
      << "run tools/gen_unicode_tables.py > src/util/unicode_tables.inc";
}

}  // namespace
}  // namespace brelvix::util
