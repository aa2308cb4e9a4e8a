/*
 * Tests printTable, printRow and printHeader writing to a stream. A column is as wide as its
 * widest header or cell, counted in characters after control characters are shown escaped. Columns
 * are separated by two spaces with a dash rule under the headers, and every cell is padded, the
 * last one too. Cell::styled marks escapes that are the program's own, which are kept and take no
 * width. Headers are bolded and banners coloured only when colour is on.
 */
#include "output/table.h"

#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "support/env_guard.h"

namespace brelvix::output {
namespace {

// Runs each test with NO_COLOR set, unless the test turns colour on; the environment is put back
// afterwards.
class TableTest : public ::testing::Test {
 protected:
  // Unsets through the same guard, so the fixture still restores the value from before the test.
  void colourOn() { env_.unset("NO_COLOR"); }

 private:
  // Set on construction, so NO_COLOR=1 holds before each test body runs.
  support::EnvGuard env_{{"NO_COLOR", "1"}};
};

using Rows = std::vector<Row>;

// Captures printTable's output so whole tables can be compared as strings.
std::string table(const std::vector<std::string>& headers, const Rows& rows) {
  std::ostringstream out;
  printTable(out, headers, rows);
  return out.str();
}

TEST_F(TableTest, AlignsColumnsAndPadsEveryCell) {
  struct Case {
    std::string name;
    std::vector<std::string> headers;
    Rows rows;
    std::string want;
  };
  // Worked widths: "id" against "p1" is 2, and "name" against "Alpha" is 5, so the header row is
  // "id  name " with a trailing space. With no headers, a row's cells are all dropped, leaving
  // three bare newlines. "\\x1b]0;t\\a" is 10 characters shown, which sets the name column.
  const Case cases[] = {
      {"widest cell sets the width",
       {"id", "name"},
       {{"p1", "Alpha"}},
       "id  name \n"
       "--  -----\n"
       "p1  Alpha\n"},
      {"no rows", {"id", "name"}, {}, "id  name\n--  ----\n"},
      {"short rows get empty padded cells",
       {"a", "bb", "c"},
       {{"x"}, {}},
       "a  bb  c\n"
       "-  --  -\n"
       "x       \n"
       "        \n"},
      {"cells past the headers are dropped", {"a"}, {{"1", "extra"}}, "a\n-\n1\n"},
      {"characters, not bytes",
       {"name", "n"},
       {{"r\u00e9sum\u00e9", "1"}, {"\u4e16", "22"}},
       "name    n \n"
       "------  --\n"
       "r\u00e9sum\u00e9  1 \n"
       "\u4e16       22\n"},
      {"our own styles take no columns",
       {"state"},
       {{Cell::styled("\x1b[32mOK\x1b[0m")}},
       "state\n-----\n\x1b[32mOK\x1b[0m   \n"},
      {"controls in text are shown escaped and padded by what is shown",
       {"name", "x"},
       {{"\x1b]0;t\x07", "1"}, {"a\x1b[2J", "\u009b"}},
       "name        x     \n"
       "----------  ------\n"
       "\\x1b]0;t\\a  1     \n"
       "a\\x1b[2J    \\u009b\n"},
      {"no headers", {}, {{"x"}}, "\n\n\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(table(c.headers, c.rows), c.want);
  }
}

TEST_F(TableTest, BoldHeaderIsPaddedByItsVisibleWidth) {
  colourOn();
  // Bold codes add bytes but not width, so "id" is still padded to 2 and "name" to 5.
  EXPECT_EQ(table({"id", "name"}, {{"p1", "Alpha"}}),
            "\x1b[1mid\x1b[0m  \x1b[1mname\x1b[0m \n"
            "--  -----\n"
            "p1  Alpha\n");
}

TEST_F(TableTest, ControlsAreEscapedBeforeOurStyles) {
  colourOn();
  // The header's ESC is escaped before bold is applied, so "n\\x1b[2J" is 8 wide with an 8-dash
  // rule, and the newline in "a\nb" shows as "\\n".
  EXPECT_EQ(table({"n\x1b[2J"}, {{"a\nb"}, {Cell::styled("\x1b[32mok\x1b[0m")}}),
            "\x1b[1mn\\x1b[2J\x1b[0m\n"
            "--------\n"
            "a\\nb    \n"
            "\x1b[32mok\x1b[0m      \n");
  std::ostringstream header;
  printHeader(header, "Brelvix \x1b]0;t\x07");
  // 26 = 2 + 2 + 18 + 2 + 2, where 18 is the escaped title "Brelvix \\x1b]0;t\\a".
  const std::string bar = "\x1b[1m\x1b[36m" + std::string(26, '=') + "\x1b[0m\n";
  EXPECT_EQ(header.str(), bar +
                              "\x1b[1m\x1b[36m==\x1b[0m  \x1b[1mBrelvix \\x1b]0;t\\a\x1b[0m  "
                              "\x1b[1m\x1b[36m==\x1b[0m\n" +
                              bar);
}

TEST_F(TableTest, PrintRowWritesWideCellsWhole) {
  std::ostringstream out;
  // "abcdef" exceeds its width of 3 and is written whole. An empty row is just a newline. Cells
  // beyond the widths given are dropped.
  printRow(out, {"abcdef", "x"}, {3, 2}, false);
  printRow(out, {}, {}, false);
  printRow(out, {"a", "b", "c"}, {1}, false);
  EXPECT_EQ(out.str(), "abcdef  x \n\na\n");
}

TEST_F(TableTest, HeaderFramesTheText) {
  std::ostringstream out;
  // A bar is the text's character width plus 8: "Status" gives 14, "Été" gives 11, and empty gives
  // 8.
  printHeader(out, "Status");
  printHeader(out, "\u00c9t\u00e9");
  printHeader(out, "");
  EXPECT_EQ(out.str(),
            "==============\n==  Status  ==\n==============\n"
            "===========\n==  \u00c9t\u00e9  ==\n===========\n"
            "========\n==    ==\n========\n");

  colourOn();
  std::ostringstream coloured;
  printHeader(coloured, "ab");
  // Each "==" frame and the text are styled separately, so resets appear between them.
  const std::string bar = "\x1b[1m\x1b[36m==========\x1b[0m\n";
  EXPECT_EQ(coloured.str(),
            bar + "\x1b[1m\x1b[36m==\x1b[0m  \x1b[1mab\x1b[0m  \x1b[1m\x1b[36m==\x1b[0m\n" + bar);
}

}  // namespace
}  // namespace brelvix::output
