#include "download/retry_policy.h"

#include <gtest/gtest.h>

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
  auto transport = [](TransportFault fault) {
    return Error{"Get \"u\": x", ErrorKind::Transport, static_cast<long>(fault)};
  };
  auto status = [](long code) { return Error{"x", ErrorKind::Status, code}; };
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
    SCOPED_TRACE(c.name);
    EXPECT_EQ(isTransient(c.error), c.transient);
  }
}

TEST(RetryDelayTest, DoublesToThirtySecondsOrFollowsTheServer) {
  using std::chrono::milliseconds;
  const auto now = std::chrono::system_clock::from_time_t(784111777);  // 06 Nov 1994 08:49:37
  for (const auto& [attempt, expected] : std::vector<std::pair<int, milliseconds>>{
           {2, 1000ms}, {3, 2000ms}, {4, 4000ms}, {6, 16000ms}, {7, 30000ms}, {40, 30000ms}}) {
    EXPECT_EQ(retryDelay(attempt, nullptr, now), expected) << attempt;
  }
  struct Case {
    std::string retryAfter;
    milliseconds expected;
  };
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
                                         {"Sun, 06 Nov 1994 09:49:37 GMT", 2000ms}}) {
    SCOPED_TRACE(c.retryAfter);
    http::HttpResponse answer;
    answer.headers = {{"Retry-After", c.retryAfter}};
    EXPECT_EQ(retryDelay(3, &answer, now), c.expected);
  }
}

}  // namespace
}  // namespace brelvix::download
