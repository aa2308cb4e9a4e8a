/*
 * Decides whether a failed download step gets another try and how long to wait first. isTransient
 * sorts an error by its kind and detail. retryAfter reads a Retry-After value as a second count or
 * an HTTP date. retryDelay takes that server wait when it is short enough and otherwise falls back
 * to doubling delays. retryNotice formats the line shown before the wait.
 */
#include "download/retry_policy.h"

#include <algorithm>
#include <cstdint>
#include <ctime>
#include <iomanip>
#include <locale>
#include <optional>
#include <sstream>
#include <string>

#include "util/strings.h"

namespace brelvix::download {

bool isTransient(const Error& error) {
  if (error.kind == ErrorKind::Transport) {
    using http::TransportFault;
    // For a Transport error, detail carries the fault as its numeric enum value, so the cast
    // recovers it.
    const auto fault = static_cast<TransportFault>(error.detail);
    return fault == TransportFault::Refused || fault == TransportFault::Reset ||
           fault == TransportFault::TimedOut || fault == TransportFault::CutShort;
  }
  if (error.kind == ErrorKind::Status) {
    // For a Status error, detail is the HTTP status code itself.
    switch (error.detail) {
      case 408:
      case 429:
      case 500:
      case 502:
      case 503:
      case 504:
        return true;
      default:
        return false;
    }
  }
  return false;
}

std::optional<std::chrono::seconds> retryAfter(std::string_view value,
                                               std::chrono::system_clock::time_point now) {
  using namespace std::chrono;
  const std::string_view text = util::trimSpace(value);
  // A plain count is tried first, so "120" gives 120 s without any date parsing.
  if (auto count = util::parseCount(text)) return seconds(*count);
  // An HTTP date, as IMF-fixdate: "Sun, 06 Nov 1994 08:49:37 GMT".
  // Parsed with the C++ library rather than strptime and timegm, which Windows lacks.
  std::tm tm{};
  std::istringstream in{std::string(text)};
  // The classic locale makes %a and %b match English day and month names whatever the global
  // locale is.
  in.imbue(std::locale::classic());
  in >> std::get_time(&tm, "%a, %d %b %Y %H:%M:%S GMT");
  // Anything left after "GMT" also rejects the value, not just a failed parse.
  if (in.fail() || in.peek() != std::char_traits<char>::eof()) return std::nullopt;
  // A date outside 1970-9999 is no answer to when to come back. Within it the arithmetic is in
  // whole seconds, which no such date can overflow (a count of nanoseconds would, past 2262).
  const int yearNumber = tm.tm_year + 1900;
  if (yearNumber < 1970 || yearNumber > 9999) return std::nullopt;
  const year_month_day date{year{yearNumber}, month{static_cast<unsigned>(tm.tm_mon + 1)},
                            day{static_cast<unsigned>(tm.tm_mday)}};
  // Rejects impossible days that get_time let through, such as "31 Apr".
  if (!date.ok()) return std::nullopt;
  // The sys_days count is days since 1970-01-01, so 1970-01-02 00:00:10 gives 1 * 86400 + 10 =
  // 86410.
  const std::int64_t at = static_cast<std::int64_t>(sys_days(date).time_since_epoch().count()) *
                              86400 +
                          tm.tm_hour * 3600 + tm.tm_min * 60 + tm.tm_sec;
  const std::int64_t from = floor<seconds>(now).time_since_epoch().count();
  // A date already past gives a zero wait rather than a negative one.
  return seconds(std::max<std::int64_t>(at - from, 0));
}

std::chrono::milliseconds retryDelay(int attempt, const http::HttpResponse* answer,
                                     std::chrono::system_clock::time_point now) {
  using std::chrono::seconds;
  constexpr auto kLongestRetryAfter = seconds(60);
  if (answer != nullptr) {
    if (auto value = answer->header("Retry-After")) {
      // A wait over 60 s, or a value that does not parse, falls through to the doubling delay
      // below.
      if (auto wait = retryAfter(*value, now); wait && *wait <= kLongestRetryAfter) return *wait;
    }
  }
  // Attempt 2 gives 1 s, attempt 3 gives 2 s, and attempt 7 gives 32 s, capped to 30 s. An attempt
  // of 1 or less clamps to 1 s.
  const int doublings = std::clamp(attempt - 2, 0, 5);
  return std::min<std::chrono::milliseconds>(seconds(1) * (1 << doublings), seconds(30));
}

std::string retryNotice(std::string_view what, std::chrono::milliseconds delay, int attempt,
                        int attempts, std::string_view message) {
  std::string notice = "retrying ";
  if (!what.empty()) notice.append(what).append(" ");
  // Adding 999 before dividing rounds up: 1500 ms shows as 2s, 1000 ms as 1s, and 0 ms as 0s.
  notice += "in " + std::to_string((delay.count() + 999) / 1000) + "s (attempt " +
            std::to_string(attempt) + " of " + std::to_string(attempts) + "): ";
  notice.append(message);
  return notice;
}

}  // namespace brelvix::download
