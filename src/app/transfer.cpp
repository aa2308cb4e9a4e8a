#include "app/transfer.h"

#include "util/quote.h"

namespace brelvix::app {

Result<int> parseRetries(const std::string& text) {
  if (text.empty()) return 0;
  // Enough for any link; more would only wait for the 30-second pauses.
  constexpr int kMostRetries = 1000;
  int count = 0;
  for (char c : text) {
    if (c < '0' || c > '9' || text.size() > 9) {
      return fail("invalid value " + util::quote(text) + " for flag -retry: parse error",
                  ErrorKind::Usage);
    }
    count = count * 10 + (c - '0');
  }
  if (count > kMostRetries) {
    return fail("invalid value " + util::quote(text) + " for flag -retry: at most " +
                    std::to_string(kMostRetries),
                ErrorKind::Usage);
  }
  return count;
}

Result<int> parseConnections(const std::string& text) {
  if (text.empty()) return 1;
  constexpr int kMostConnections = 16;
  int count = 0;
  for (char c : text) {
    if (c < '0' || c > '9' || text.size() > 2) {
      count = -1;
      break;
    }
    count = count * 10 + (c - '0');
  }
  if (count < 0) {
    return fail("invalid value " + util::quote(text) + " for flag -connections: parse error",
                ErrorKind::Usage);
  }
  if (count < 1 || count > kMostConnections) {
    return fail("invalid value " + util::quote(text) + " for flag -connections: from 1 to " +
                    std::to_string(kMostConnections),
                ErrorKind::Usage);
  }
  return count;
}

}  // namespace brelvix::app
