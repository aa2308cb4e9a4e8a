#include "download/retry_policy.h"

#include <algorithm>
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
    const auto fault = static_cast<TransportFault>(error.detail);
    return fault == TransportFault::Refused || fault == TransportFault::Reset ||
           fault == TransportFault::TimedOut || fault == TransportFault::CutShort;
  }
  if (error.kind == ErrorKind::Status) {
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

std::chrono::milliseconds retryDelay(int attempt, const http::HttpResponse* answer,
                                     std::chrono::system_clock::time_point now) {
  using std::chrono::milliseconds;
  using std::chrono::seconds;
  constexpr auto kLongestRetryAfter = seconds(60);
  if (answer != nullptr) {
    if (auto value = answer->header("Retry-After")) {
      const std::string_view text = util::trimSpace(*value);
      std::optional<milliseconds> wait;
      if (auto count = util::parseCount(text)) {
        if (*count <= 60) wait = seconds(*count);
      } else {
        // An HTTP date, as IMF-fixdate: "Sun, 06 Nov 1994 08:49:37 GMT".
        // Parsed with the C++ library rather than strptime and timegm, which Windows lacks.
        std::tm tm{};
        std::istringstream in{std::string(text)};
        in.imbue(std::locale::classic());
        in >> std::get_time(&tm, "%a, %d %b %Y %H:%M:%S GMT");
        if (!in.fail() && in.peek() == std::char_traits<char>::eof()) {
          using namespace std::chrono;
          const sys_days date{year{tm.tm_year + 1900} /
                              month{static_cast<unsigned>(tm.tm_mon + 1)} /
                              std::chrono::day{static_cast<unsigned>(tm.tm_mday)}};
          const auto at = date + hours{tm.tm_hour} + minutes{tm.tm_min} + seconds{tm.tm_sec};
          wait = std::max(milliseconds(0), duration_cast<milliseconds>(at - now));
        }
      }
      if (wait && *wait <= kLongestRetryAfter) return *wait;
    }
  }
  const int doublings = std::min(attempt - 2, 5);
  return std::min<milliseconds>(seconds(1) * (1 << std::max(doublings, 0)), seconds(30));
}

}  // namespace brelvix::download
