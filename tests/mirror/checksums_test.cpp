// The checksum list: what is read from a line, what is refused, and what is written.

#include "mirror/checksums.h"

#include <gtest/gtest.h>

#include <string>

namespace brelvix::mirror {
namespace {

// Sixty-four lower-case hex digits, the length of a SHA-256 digest. Every accepted case expects
// the entry's sha256 to equal this value, so the upper-case case shows that the hash is stored in
// lower case.
const std::string kHash(64, 'a');

// A leading backslash marks an escaped line. "\\\\" in the path decodes to one backslash, "\\n"
// decodes to a newline that is then refused as a control character, and an unknown escape such as
// "\\x" is refused outright. Exactly two spaces, or a space and "*", separate hash from path.
TEST(ChecksumsTest, ReadsTheLinesShaSumWritesAndRefusesTheRest) {
  struct Case {
    std::string line;
    std::string path;   // expected path of the entry; empty when refused
    std::string error;  // part of the refusal
  };
  const Case cases[] = {
      {kHash + "  a/b.bin", "a/b.bin", ""},
      {kHash + " *a/b.bin", "a/b.bin", ""},
      {std::string(64, 'A') + "  x", "x", ""},
      {"\\" + kHash + "  back\\\\slash", "back\\slash", ""},
      {"\\" + kHash + "  new\\nline", "", "control"},
      {kHash + "  tab\there", "", "control"},
      {kHash + "  ../x", "", "\"..\""},
      {kHash + "  a/../../x", "", "\"..\""},
      {kHash + "  a\\..\\x", "", "\"..\""},
      {kHash + "  /etc/passwd", "", "absolute"},
      {kHash + "  \\\\host\\share", "", "absolute"},
      {kHash + "  C:x", "", "absolute"},
      {kHash + "  a//b", "", "empty"},
      {kHash + "  ./a", "", "empty"},
      {kHash + " a", "", "HASH  PATH"},
      {std::string(63, 'a') + "  a", "", "HASH  PATH"},
      {std::string(64, 'g') + "  a", "", "HASH  PATH"},
      {kHash + "  ", "", "empty"},
      {"\\" + kHash + "  bad\\x", "", "escape"},
  };
  // Each case must give exactly one result, so a refused line is reported in place rather than
  // dropped.
  for (const Case& c : cases) {
    const auto lines = readSums(c.line + "\n");
    ASSERT_EQ(lines.size(), 1u) << c.line;
    if (c.path.empty()) {
      EXPECT_FALSE(lines[0].entry) << c.line;
      // The refusal is matched as a substring, so the full message may carry more text around it.
      EXPECT_NE(lines[0].error.find(c.error), std::string::npos) << c.line << ": " << lines[0].error;
    } else {
      ASSERT_TRUE(lines[0].entry) << c.line << ": " << lines[0].error;
      EXPECT_EQ(lines[0].entry->path, c.path);
      EXPECT_EQ(lines[0].entry->sha256, kHash);
    }
  }
}

TEST(ChecksumsTest, BlankLinesAreSkippedAndNumbersKept) {
  const auto lines = readSums("\n" + kHash + "  a\r\n  \n" + kHash + "  ../b");
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0].number, 2);
  EXPECT_EQ(lines[0].entry->path, "a");
  EXPECT_EQ(lines[1].number, 4);
  // A refused line keeps its raw path beside the missing entry, so the refusal can name what was
  // read.
  EXPECT_EQ(lines[1].path, "../b");
}

TEST(ChecksumsTest, WritesSortedLinesThatReadBack) {
  const std::string b(64, 'b');
  // Output is sorted by path, and "odd" sorts before "p". The backslash path gets the leading "\\"
  // marker and a doubled backslash, so it reads back unchanged.
  const std::string text =
      formatSums({{b, "p/feeds/z.tar.zst"}, {kHash, "p/artifacts/1.0/a.bin"}, {b, "odd\\name"}});
  EXPECT_EQ(text, "\\" + b + "  odd\\\\name\n" + kHash + "  p/artifacts/1.0/a.bin\n" + b +
                      "  p/feeds/z.tar.zst\n");
  const auto lines = readSums(text);
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_EQ(lines[0].entry->path, "odd\\name");
}

}  // namespace
}  // namespace brelvix::mirror
