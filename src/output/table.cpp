/*
 * Lays out aligned text tables. TableLayout takes the header widths when built, measure widens
 * them row by row, and writeHead and writeRow hand rows to printRow with the final widths, so
 * every row must be measured before any is written for the columns to line up. cellWidth counts a
 * cell as it will appear: the program's own cells without their colour sequences, others after
 * escaping.
 */
#include "output/table.h"

#include "output/style.h"
#include "output/text.h"
#include "util/unicode.h"

namespace brelvix::output {
namespace {

// The columns a cell takes as it is written.
std::size_t cellWidth(const Cell& cell) {
  if (cell.ours) return displayWidth(cell.text);
  // Outside text is measured after visible(), because the escape can change how many columns it
  // takes.
  return util::runeCount(hasControl(cell.text) ? visible(cell.text) : cell.text);
}

}  // namespace

TableLayout::TableLayout(const std::vector<std::string>& headers)
    : header_(headers.begin(), headers.end()) {
  widths_.reserve(header_.size());
  for (const auto& h : header_) widths_.push_back(cellWidth(h));
}

void TableLayout::measure(const Row& row) {
  // Cells past the headers are ignored, and a short row leaves the widths of its missing columns
  // alone.
  for (std::size_t i = 0; i < widths_.size() && i < row.size(); ++i) {
    const std::size_t w = cellWidth(row[i]);
    if (w > widths_[i]) widths_[i] = w;
  }
}

void TableLayout::writeHead(Screen out) const {
  printRow(out, header_, widths_, true);
  Row dashes;
  dashes.reserve(widths_.size());
  // Each dash row spans its column's full width.
  for (std::size_t w : widths_) dashes.emplace_back(std::string(w, '-'));
  printRow(out, dashes, widths_, false);
}

void TableLayout::writeRow(Screen out, const Row& row) const {
  printRow(out, row, widths_, false);
}

void printTable(Screen out, const std::vector<std::string>& headers,
                const std::vector<Row>& rows) {
  // The rows are already held, so each item is its own row.
  printTable(out, headers, rows, [](const Row& row) -> const Row& { return row; });
}

void printRow(Screen out, const Row& cells, const std::vector<std::size_t>& widths,
              bool header) {
  // The line is built whole and written once: tables of many rows go out in big writes.
  std::string line;
  // The loop runs over the widths, so cells past them are dropped and missing cells come out as
  // padding.
  for (std::size_t i = 0; i < widths.size(); ++i) {
    if (i > 0) line += "  ";
    std::size_t w = 0;
    if (i < cells.size()) {
      const Cell& cell = cells[i];
      w = cellWidth(cell);
      // The text is escaped first and then styled, so the bold of a header stays ours.
      if (header) {
        if (!cell.ours) {
          // Outside header text is escaped and bolded by style; the program's own is bolded only
          // while colour is on.
          line += style(kBold, cell.text).str();
        } else if (colorEnabled()) {
          line.append(kBold).append(cell.text).append(kReset);
        } else {
          line += cell.text;
        }
      } else if (cell.ours) {
        line += cell.text;
      } else {
        appendVisible(line, cell.text);
      }
    } else if (header) {
      // An empty header cell gets just the bold and reset pair while colour is on, taking no
      // columns.
      line += style(kBold, "").str();
    }
    // Padding uses w measured without escape sequences; a cell wider than its column gets none and
    // is written whole.
    if (w < widths[i]) line.append(widths[i] - w, ' ');
  }
  line += '\n';
  // Every part was escaped or is the program's own, so the line goes out as it is.
  out << Markup::ours(std::move(line));
}

void printHeader(Screen out, std::string_view text) {
  // The bar is the escaped text's width plus 8 for "==  " and "  ==": "abc" gives 11 "=".
  const std::string bar(util::runeCount(visible(text)) + 8, '=');
  const Markup block = title(bar) + "\n" + title("==") + "  " + style(kBold, text) + "  " +
                       title("==") + "\n" + title(bar) + "\n";
  out << block;
}

}  // namespace brelvix::output
