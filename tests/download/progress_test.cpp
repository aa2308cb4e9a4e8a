/*
 * Checks humanBytes and drawProgress, which writes one line starting with a carriage return so
 * each draw overwrites the last.
 */
#include "download/progress.h"

#include <gtest/gtest.h>

#include <sstream>

namespace brelvix::download {
namespace {

// Below 1024 a count prints as whole bytes; beyond that, one decimal in the next unit. 1048575
// stays "1024.0 KiB" because it is below 1048576, and INT64_MAX rounds to "8.0 EiB".
TEST(HumanBytesTest, StepsUpBy1024) {
  const std::vector<std::pair<std::int64_t, std::string>> cases = {
      {0, "0 B"},
      {1023, "1023 B"},
      {1024, "1.0 KiB"},
      {1536, "1.5 KiB"},
      {1048575, "1024.0 KiB"},
      {1048576, "1.0 MiB"},
      {5LL << 30, "5.0 GiB"},
      {3LL << 40, "3.0 TiB"},
      {1LL << 50, "1.0 PiB"},
      {INT64_MAX, "8.0 EiB"},
  };
  for (const auto& [count, text] : cases) {
    SCOPED_TRACE(count);
    EXPECT_EQ(humanBytes(count), text);
  }
}

// The bar has 28 cells and a three-wide percentage: 1 MiB of 2 MiB fills 14 cells. 9 of 1000 shows
// 1% yet no cell (0.25 cells). More than announced is capped at a full bar, and a length of 0 or
// -1 prints only the count.
TEST(DrawProgressTest, DrawsABarForAKnownLength) {
  const std::int64_t mib = 1024 * 1024;
  const std::vector<std::tuple<std::int64_t, std::int64_t, std::string>> cases = {
      {mib, 2 * mib, "\r[" + std::string(14, '=') + std::string(14, ' ') + "]  50% 1.0 MiB/2.0 MiB"},
      {2 * mib, 2 * mib, "\r[" + std::string(28, '=') + "] 100% 2.0 MiB/2.0 MiB"},
      {0, 10, "\r[" + std::string(28, ' ') + "]   0% 0 B/10 B"},
      {9, 1000, "\r[" + std::string(28, ' ') + "]   1% 9 B/1000 B"},
      {15, 10, "\r[" + std::string(28, '=') + "] 100% 15 B/10 B"},  // more than announced
      {1536, 0, "\r1.5 KiB downloaded"},
      {7, -1, "\r7 B downloaded"},
  };
  for (const auto& [bytes, length, line] : cases) {
    SCOPED_TRACE(std::to_string(bytes) + "/" + std::to_string(length));
    std::ostringstream out;
    drawProgress(out, bytes, length);
    EXPECT_EQ(out.str(), line);
  }
}

}  // namespace
}  // namespace brelvix::download
