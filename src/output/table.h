#pragma once

#include <cstddef>
#include <ostream>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "output/screen.h"

namespace brelvix::output {

// One table cell. Text is shown through visible(), so what the portal or a file name put in it
// cannot drive the terminal; Cell::styled marks text of our own that carries our colour
// sequences already and is written as it is.
struct Cell {
  Cell(std::string text) : text(std::move(text)) {}
  Cell(const char* text) : text(text) {}
  static Cell styled(std::string text) {
    Cell cell(std::move(text));
    cell.ours = true;
    return cell;
  }
  static Cell styled(const Markup& markup) { return styled(markup.str()); }

  std::string text;
  bool ours = false;
};
using Row = std::vector<Cell>;

// An aligned table: the header row in bold, a row of dashes, then the rows in order. Columns are
// as many as the headers and as wide as their widest cell; cells past the headers are dropped.
// Every cell is padded, the last included. Write errors are ignored.
void printTable(Screen out, const std::vector<std::string>& headers,
                const std::vector<Row>& rows);

// The same table over a listing of any length, with no more than one row held at a time: each
// item's row is made by makeRow(item) once to take the widths and once more to be written, so
// makeRow must give the same row both times.
template <class Items, class MakeRow>
void printTable(Screen out, const std::vector<std::string>& headers, const Items& items,
                MakeRow&& makeRow);

// The columns of a table, measured row by row before any is written.
class TableLayout {
 public:
  explicit TableLayout(const std::vector<std::string>& headers);
  // Widens the columns to fit the row.
  void measure(const Row& row);
  // The header row and the row of dashes.
  void writeHead(Screen out) const;
  void writeRow(Screen out, const Row& row) const;

 private:
  Row header_;
  std::vector<std::size_t> widths_;
};

template <class Items, class MakeRow>
void printTable(Screen out, const std::vector<std::string>& headers, const Items& items,
                MakeRow&& makeRow) {
  TableLayout layout(headers);
  for (const auto& item : items) layout.measure(makeRow(item));
  layout.writeHead(out);
  for (const auto& item : items) layout.writeRow(out, makeRow(item));
}

// One table line: each cell (empty past the row's end) padded to its width, two spaces between
// columns, bold when header is set, then a newline. A wider cell is written whole.
void printRow(Screen out, const Row& cells, const std::vector<std::size_t>& widths,
              bool header);

// A three-line framed header: a bar of "=" as wide as the framed line, "==  text  ==", the bar.
// The text is shown through visible().
void printHeader(Screen out, std::string_view text);

}  // namespace brelvix::output
