// Checksum lists and portal names of any bytes: reading never crashes, every entry read names a
// path below the directory, writing the entries and reading them again gives them back, and a
// portal value always becomes one harmless path element.

#include <algorithm>

#include "fuzz_check.h"
#include "mirror/checksums.h"
#include "mirror/layout.h"

namespace {

using brelvix::fuzz::check;
using namespace brelvix::mirror;

void checkElement(std::string_view value) {
  const std::string element = safeElement(value);
  check(!element.empty(), "an empty element");
  check(element.find_first_of("/\\") == std::string::npos, "a separator in an element");
  check(element.front() != '.', "a hidden element");
  check(element != "." && element != "..", "a dot element");
  for (unsigned char c : element) check(c >= 0x20 && c != 0x7f, "a control in an element");
  check(refusedPath(element).empty(), "an element the list would refuse", element);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text = brelvix::fuzz::asText(data, size);
  std::vector<SumLine> entries;
  for (const ReadLine& line : readSums(text)) {
    if (!line.entry) {
      check(!line.error.empty(), "a refused line without a reason");
      continue;
    }
    check(line.entry->sha256.size() == 64, "a digest of another length");
    check(refusedPath(line.entry->path).empty(), "an entry with a refused path", line.entry->path);
    entries.push_back(*line.entry);
  }
  std::vector<SumLine> again;
  for (const ReadLine& line : readSums(formatSums(entries))) {
    check(line.entry.has_value(), "a written line that does not read back", line.error);
    again.push_back(*line.entry);
  }
  auto byPath = [](const SumLine& a, const SumLine& b) {
    return a.path != b.path ? a.path < b.path : a.sha256 < b.sha256;
  };
  // Ordered by every field compared below, so any sort will do (std::stable_sort trips a
  // deprecation inside libstdc++ 12 under clang).
  std::sort(entries.begin(), entries.end(), byPath);
  std::sort(again.begin(), again.end(), byPath);
  check(entries.size() == again.size(), "lines lost on the way");
  for (std::size_t i = 0; i < entries.size(); ++i) {
    check(entries[i].path == again[i].path && entries[i].sha256 == again[i].sha256,
          "an entry changed on the way", entries[i].path);
  }
  checkElement(text.substr(0, 300));
  return 0;
}
