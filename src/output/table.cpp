#include "output/table.h"

#include "output/style.h"

namespace brelvix::output {

void printTable(std::ostream& out, const std::vector<std::string>& headers,
                const std::vector<std::vector<std::string>>& rows) {
  std::vector<std::size_t> widths;
  widths.reserve(headers.size());
  for (const auto& h : headers) widths.push_back(displayWidth(h));
  for (const auto& row : rows) {
    for (std::size_t i = 0; i < widths.size() && i < row.size(); ++i) {
      const std::size_t w = displayWidth(row[i]);
      if (w > widths[i]) widths[i] = w;
    }
  }
  printRow(out, headers, widths, true);
  std::vector<std::string> dashes;
  dashes.reserve(widths.size());
  for (std::size_t w : widths) dashes.emplace_back(w, '-');
  printRow(out, dashes, widths, false);
  for (const auto& row : rows) printRow(out, row, widths, false);
}

void printRow(std::ostream& out, const std::vector<std::string>& cells,
              const std::vector<std::size_t>& widths, bool header) {
  // The line is built whole and written once: tables of many rows go out in big writes.
  std::string line;
  for (std::size_t i = 0; i < widths.size(); ++i) {
    std::string cell = i < cells.size() ? cells[i] : std::string();
    if (header) cell = style(kBold, cell);
    if (i > 0) line += "  ";
    line += cell;
    const std::size_t w = displayWidth(cell);
    if (w < widths[i]) line.append(widths[i] - w, ' ');
  }
  line += '\n';
  out.write(line.data(), static_cast<std::streamsize>(line.size()));
}

void printHeader(std::ostream& out, std::string_view text) {
  const std::string bar(displayWidth(text) + 8, '=');
  std::string block = title(bar) + "\n";
  block += title("==") + "  " + style(kBold, text) + "  " + title("==") + "\n";
  block += title(bar) + "\n";
  out.write(block.data(), static_cast<std::streamsize>(block.size()));
}

}  // namespace brelvix::output
