/*
 * Tests three retry functions: isTransient sorts an Error into retryable or not, retryDelay picks
 * the wait before an attempt, and retryAfter reads a Retry-After value against a given clock.
 * retryDelay falls back to doubling backoff unless the response carries a usable Retry-After. A
 * fixed `now` makes date-form values give exact waits.
 */
#include "download/retry_policy.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace brelvix::download {
namespace {

using namespace std::chrono_literals;

TEST(RetryPolicyTest, OnlyFailuresOfTheLinkAreTransient) {
  using http::TransportFault;
  struct Case {
    std::string name;
    Error error;
    bool transient;
  };
  // The fault travels as the Error's numeric code, cast from the TransportFault enum.
  auto transport = [](TransportFault fault) {
    return Error{"Get \"u\": x", ErrorKind::Transport, static_cast<long>(fault)};
  };
  // Status errors carry the HTTP status in that same code field.
  auto status = [](long code) { return Error{"x", ErrorKind::Status, code}; };
  // The Generic case with 503 expects the kind to decide before the code does, so a status-like
  // number alone makes nothing transient.
  const std::vector<Case> cases = {
      {"refused", transport(TransportFault::Refused), true},
      {"reset", transport(TransportFault::Reset), true},
      {"timed out", transport(TransportFault::TimedOut), true},
      {"cut short", transport(TransportFault::CutShort), true},
      {"TLS or name resolution", transport(TransportFault::Other), false},
      {"408", status(408), true},
      {"429", status(429), true},
      {"500", status(500), true},
      {"502", status(502), true},
      {"503", status(503), true},
      {"504", status(504), true},
      {"501", status(501), false},
      {"404", status(404), false},
      {"416", status(416), false},
      {"a digest mismatch", Error{"sha256 mismatch", ErrorKind::Mismatch, 0}, false},
      {"the disk", Error{"write x: no space left on device", ErrorKind::File, 28}, false},
      {"a generic failure with a status-like detail", Error{"x", ErrorKind::Generic, 503}, false},
  };
  for (const auto& c : cases) {
    // Names the failing case in the test output.
    SCOPED_TRACE(c.name);
    EXPECT_EQ(isTransient(c.error), c.transient);
  }
}

TEST(RetryDelayTest, DoublesToThirtySecondsOrFollowsTheServer) {
  using std::chrono::milliseconds;
  const auto now = std::chrono::system_clock::from_time_t(784111777);  // 06 Nov 1994 08:49:37
  // Attempt 2 waits 1000 ms and each later attempt doubles it, so attempt 6 gets 16000 ms. Attempt
  // 7 would be 32000 ms and is capped at 30000 ms, and attempt 40 still gives the cap.
  for (const auto& [attempt, expected] : std::vector<std::pair<int, milliseconds>>{
           {2, 1000ms}, {3, 2000ms}, {4, 4000ms}, {6, 16000ms}, {7, 30000ms}, {40, 30000ms}}) {
    // With no response there is no Retry-After, so only the backoff applies.
    EXPECT_EQ(retryDelay(attempt, nullptr, now), expected) << attempt;
  }
  struct Case {
    std::string retryAfter;
    milliseconds expected;
  };
  // Whole seconds up to 60 are followed, with surrounding spaces trimmed. "61", negatives,
  // fractions and words fall back to the attempt-3 backoff of 2000 ms. A date 10 s ahead gives
  // 10000 ms and a past date gives 0. A date an hour ahead exceeds the 60 s bound and also falls
  // back.
  for (const auto& c : std::vector<Case>{{"0", 0ms},
                                         {"60", 60000ms},
                                         {" 7 ", 7000ms},
                                         {"61", 2000ms},
                                         {"-1", 2000ms},
                                         {"1.5", 2000ms},
                                         {"soon", 2000ms},
                                         {"Sun, 06 Nov 1994 08:49:47 GMT", 10000ms},
                                         {"Sun, 06 Nov 1994 08:49:00 GMT", 0ms},
                                         {"Sun, 06 Nov 1994 08:49:47 GMT trailing", 2000ms},
                                         {"Sun, 06 Nov 1994 09:49:37 GMT", 2000ms},
                                         // Dates no clock count can hold, and no dates at all.
                                         {"Fri, 31 Dec 9999 23:59:59 GMT", 2000ms},
                                         {"Sat, 01 Jan 1000 00:00:00 GMT", 2000ms},
                                         {"Thu, 01 Jan 1677 00:00:00 GMT", 2000ms},
                                         {"Wed, 31 Dec 1969 23:59:59 GMT", 2000ms},
                                         {"Sun, 31 Feb 1994 08:49:47 GMT", 2000ms},
                                         {"999999999999999999", 2000ms},
                                         {"9999999999999999999", 2000ms}}) {
    SCOPED_TRACE(c.retryAfter);
    http::HttpResponse answer;
    answer.headers = {{"Retry-After", c.retryAfter}};
    // Attempt 3 makes every fallback 2000 ms.
    EXPECT_EQ(retryDelay(3, &answer, now), c.expected);
  }
}

TEST(RetryAfterTest, ReadsSecondsAndDatesInWholeSecondsWithoutOverflow) {
  using namespace std::chrono;
  // The extra 400 ms checks that waits are whole seconds counted from the truncated second.
  // 08:49:47 gives 10 s, not 9.6 s.
  const auto now = system_clock::from_time_t(784111777) + 400ms;  // 06 Nov 1994 08:49:37.4
  // Measures from the whole second of `now`, so far dates get an exact expected count.
  const auto sinceNow = [&](sys_seconds at) {
    return at - sys_seconds(seconds(784111777));
  };
  struct Case {
    std::string value;
    // nullopt means the value cannot be read. A past but valid date gives 0 s instead.
    std::optional<seconds> wait;
  };
  // The epoch is accepted but the second before it is not. An impossible day, hour 24 and a
  // five-digit year are rejected.
  const std::vector<Case> cases = {
      {"120", 120s},
      {"Sun, 06 Nov 1994 08:49:47 GMT", 10s},
      {"Sun, 06 Nov 1994 08:49:37 GMT", 0s},
      {"Sat, 01 Jan 1994 00:00:00 GMT", 0s},  // already past: no wait
      // Far dates are counted exactly; only the caller's 60 s bound turns them down.
      {"Fri, 31 Dec 9999 23:59:59 GMT",
       sinceNow(sys_days(year{9999} / 12 / 31) + 23h + 59min + 59s)},
      {"Tue, 01 Jan 2263 00:00:00 GMT", sinceNow(sys_days(year{2263} / 1 / 1))},
      {"Thu, 01 Jan 1970 00:00:00 GMT", 0s},
      {"Wed, 31 Dec 1969 23:59:59 GMT", std::nullopt},
      {"Sun, 29 Feb 1995 00:00:00 GMT", std::nullopt},
      {"Sun, 06 Nov 1994 24:00:00 GMT", std::nullopt},
      {"Sun, 06 Nov 10000 00:00:00 GMT", std::nullopt},
      {"-5", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.value);
    EXPECT_EQ(retryAfter(c.value, now), c.wait);
  }
}

}  // namespace
}  // namespace brelvix::download
