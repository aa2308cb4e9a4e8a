/*
 * Formats byte counts in binary units and draws a one-line progress display that starts with a
 * carriage return, so each draw overwrites the last.
 */
#include "download/progress.h"

#include <cstdio>
#include <ostream>
#include <utility>

namespace brelvix::download {

std::string humanBytes(std::int64_t count) {
  constexpr std::int64_t kUnit = 1024;
  if (count < kUnit) return std::to_string(count) + " B";
  std::int64_t divisor = kUnit;
  int rank = 0;
  // Each further 1024 raises rank and divisor: 5,000,000 bytes gives rank 1 and divisor 1048576,
  // printed "4.8 MiB".
  for (std::int64_t n = count / kUnit; n >= kUnit; n /= kUnit) {
    divisor *= kUnit;
    ++rank;
  }
  char text[32];
  std::snprintf(text, sizeof text, "%.1f %ciB",
                static_cast<double>(count) / static_cast<double>(divisor), "KMGTPE"[rank]);
  return text;
}

void drawProgress(output::Screen stream, std::int64_t bytes, std::int64_t length) {
  std::string line;
  // A length below 1 counts as unknown, so only the count is shown; a ratio over 1 is clamped so
  // the bar never overfills.
  if (length < 1) {
    line = "\r" + humanBytes(bytes) + " downloaded";
  } else {
    double ratio = static_cast<double>(bytes) / static_cast<double>(length);
    if (ratio > 1) ratio = 1;
    constexpr int kWidth = 28;
    const int filled = static_cast<int>(ratio * kWidth);
    const std::string bar = std::string(filled, '=') + std::string(kWidth - filled, ' ');
    char percent[16];
    std::snprintf(percent, sizeof percent, "%3.0f%%", ratio * 100);
    line = "\r[" + bar + "] " + percent + " " + humanBytes(bytes) + "/" + humanBytes(length);
  }
  stream << output::Markup::ours(std::move(line));
  stream.flush();
}

}  // namespace brelvix::download
