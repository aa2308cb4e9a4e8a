#pragma once

#include <cstddef>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

namespace brelvix::output {

// An aligned table: the header row in bold, a row of dashes, then the rows in order. Columns are
// as many as the headers and as wide as their widest cell; cells past the headers are dropped.
// Every cell is padded, the last included. Write errors are ignored.
void printTable(std::ostream& out, const std::vector<std::string>& headers,
                const std::vector<std::vector<std::string>>& rows);

// One table line: each cell (empty past the row's end) padded to its width, two spaces between
// columns, bold when header is set, then a newline. A wider cell is written whole.
void printRow(std::ostream& out, const std::vector<std::string>& cells,
              const std::vector<std::size_t>& widths, bool header);

// A three-line framed header: a bar of "=" as wide as the framed line, "==  text  ==", the bar.
void printHeader(std::ostream& out, std::string_view text);

}  // namespace brelvix::output
