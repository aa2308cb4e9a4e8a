#include "output/table.h"

#include "output/style.h"
#include "output/text.h"
#include "util/unicode.h"

namespace brelvix::output {
namespace {

// The columns a cell takes as it is written.
std::size_t cellWidth(const Cell& cell) {
  if (cell.ours) return displayWidth(cell.text);
  return util::runeCount(hasControl(cell.text) ? visible(cell.text) : cell.text);
}

}  // namespace

void printTable(std::ostream& out, const std::vector<std::string>& headers,
                const std::vector<Row>& rows) {
  std::vector<std::size_t> widths;
  widths.reserve(headers.size());
  Row headerRow(headers.begin(), headers.end());
  for (const auto& h : headerRow) widths.push_back(cellWidth(h));
  for (const auto& row : rows) {
    for (std::size_t i = 0; i < widths.size() && i < row.size(); ++i) {
      const std::size_t w = cellWidth(row[i]);
      if (w > widths[i]) widths[i] = w;
    }
  }
  printRow(out, headerRow, widths, true);
  Row dashes;
  dashes.reserve(widths.size());
  for (std::size_t w : widths) dashes.emplace_back(std::string(w, '-'));
  printRow(out, dashes, widths, false);
  for (const auto& row : rows) printRow(out, row, widths, false);
}

void printRow(std::ostream& out, const Row& cells, const std::vector<std::size_t>& widths,
              bool header) {
  // The line is built whole and written once: tables of many rows go out in big writes.
  std::string line;
  for (std::size_t i = 0; i < widths.size(); ++i) {
    if (i > 0) line += "  ";
    std::size_t w = 0;
    if (i < cells.size()) {
      const Cell& cell = cells[i];
      w = cellWidth(cell);
      // The text is escaped first and then styled, so the bold of a header stays ours.
      if (header) {
        line += style(kBold, cell.ours ? cell.text : visible(cell.text));
      } else if (cell.ours) {
        line += cell.text;
      } else {
        appendVisible(line, cell.text);
      }
    } else if (header) {
      line += style(kBold, "");
    }
    if (w < widths[i]) line.append(widths[i] - w, ' ');
  }
  line += '\n';
  out.write(line.data(), static_cast<std::streamsize>(line.size()));
}

void printHeader(std::ostream& out, std::string_view text) {
  const std::string shown = visible(text);
  const std::string bar(util::runeCount(shown) + 8, '=');
  std::string block = title(bar) + "\n";
  block += title("==") + "  " + style(kBold, shown) + "  " + title("==") + "\n";
  block += title(bar) + "\n";
  out.write(block.data(), static_cast<std::streamsize>(block.size()));
}

}  // namespace brelvix::output
