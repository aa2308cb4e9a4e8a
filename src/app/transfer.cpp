/*
 * Turns the text values of the -retry and -connections flags into counts, and reports a bad value
 * as a usage error worded like the flag parser's own.
 */
#include "app/transfer.h"

#include "util/quote.h"
#include "util/strings.h"

namespace brelvix::app {

Result<int> parseRetries(const std::string& text) {
  if (text.empty()) return 0;
  // Enough for any link; more would only wait for the 30-second pauses.
  constexpr int kMostRetries = 1000;
  // Words longer than nine characters are refused before parseCount sees them, so "0000000001" is
  // a parse error even though its value is 1.
  const auto count = text.size() <= 9 ? util::parseCount(text) : std::nullopt;
  if (!count) {
    return fail("invalid value " + util::quote(text) + " for flag -retry: parse error",
                ErrorKind::Usage);
  }
  // "1000" passes, while "1001" gets the "at most 1000" message.
  if (*count > kMostRetries) {
    return fail("invalid value " + util::quote(text) + " for flag -retry: at most " +
                    std::to_string(kMostRetries),
                ErrorKind::Usage);
  }
  return static_cast<int>(*count);
}

Result<int> parseConnections(const std::string& text) {
  if (text.empty()) return 1;
  constexpr int kMostConnections = 16;
  // Only one or two characters are parsed, so "016" is a parse error while "16" is accepted.
  const auto count = text.size() <= 2 ? util::parseCount(text) : std::nullopt;
  if (!count) {
    return fail("invalid value " + util::quote(text) + " for flag -connections: parse error",
                ErrorKind::Usage);
  }
  // "0" parses as a count but gets the "from 1 to 16" message rather than a parse error.
  if (*count < 1 || *count > kMostConnections) {
    return fail("invalid value " + util::quote(text) + " for flag -connections: from 1 to " +
                    std::to_string(kMostConnections),
                ErrorKind::Usage);
  }
  return static_cast<int>(*count);
}

}  // namespace brelvix::app
