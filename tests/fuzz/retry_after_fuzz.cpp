// Retry-After of any text, at any moment of the clock's range: no overflow (the fuzz build stops
// on any undefined behaviour), a wait never below zero, and a delay always within its bounds (the
// server's wait up to 60 s, else the back-off of 1 to 30 s). And a date written from any second of
// the years 1970 to 9999 reads back as exactly the seconds to it.

#include <chrono>
#include <cstdio>
#include <cstring>

#include "download/retry_policy.h"
#include "fuzz_check.h"

namespace {

using brelvix::fuzz::check;
using namespace std::chrono;

std::string imfDate(sys_seconds at) {
  static const char* const kDays[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
  static const char* const kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                        "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  const sys_days day = floor<days>(at);
  const year_month_day date(day);
  const hh_mm_ss time(at - day);
  char text[64];
  std::snprintf(text, sizeof text, "%s, %02u %s %04d %02d:%02d:%02d GMT",
                kDays[weekday(day).c_encoding()], static_cast<unsigned>(date.day()),
                kMonths[static_cast<unsigned>(date.month()) - 1], static_cast<int>(date.year()),
                static_cast<int>(time.hours().count()), static_cast<int>(time.minutes().count()),
                static_cast<int>(time.seconds().count()));
  return text;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::uint64_t raw = 0;
  const std::size_t head = size < 8 ? size : 8;
  std::memcpy(&raw, data, head);
  const std::string_view value = brelvix::fuzz::asText(data + head, size - head);

  // Any moment the system clock can hold.
  const auto now = system_clock::time_point(system_clock::duration(static_cast<std::int64_t>(raw)));
  if (const auto wait = brelvix::download::retryAfter(value, now)) {
    check(*wait >= 0s, "a negative wait", std::string(value));
  }
  brelvix::http::HttpResponse answer;
  answer.headers = {{"Retry-After", std::string(value)}};
  for (int attempt : {2, 3, 7, 1000}) {
    const auto delay = brelvix::download::retryDelay(attempt, &answer, now);
    check(delay >= 0ms && delay <= 60s, "a delay out of its bounds", std::string(value));
  }

  // A second of 1970-9999, written as a date, against a moment near it.
  constexpr std::int64_t kFirst = 0;                // 1970-01-01 00:00:00
  constexpr std::int64_t kLast = 253402300799;      // 9999-12-31 23:59:59
  const auto at = sys_seconds(seconds(static_cast<std::int64_t>(raw % (kLast - kFirst + 1))));
  const std::string date = imfDate(at);
  const auto offset = seconds(static_cast<std::int64_t>(raw >> 58));  // 0-63 s before it
  const auto from = at - offset;
  // The clock may not reach that far (nanoseconds end in 2262): only then is `from` skipped.
  if (from.time_since_epoch() < duration_cast<seconds>(system_clock::duration::max()) &&
      from.time_since_epoch() > duration_cast<seconds>(system_clock::duration::min())) {
    const auto wait = brelvix::download::retryAfter(date, system_clock::time_point(from));
    check(wait.has_value() && *wait == offset, "a date does not read back", date);
  }
  return 0;
}
