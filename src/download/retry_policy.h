#pragma once

// Which failures of a download are worth another try, and how long to wait before it.

#include <chrono>
#include <optional>
#include <string>
#include <string_view>

#include "http/http.h"
#include "util/result.h"

namespace brelvix::download {

// Whether a failure is one of the link rather than of the request: a connection refused or
// reset, a time limit, a cut body, or an answer of 408, 429, 500, 502, 503 or 504.
bool isTransient(const Error& error);

// The wait a Retry-After value asks for, as of `now`: a count of seconds (up to 18 digits), or an
// HTTP date (IMF-fixdate) of the years 1970 to 9999, a date already past asking for none; nothing
// for any other value.
std::optional<std::chrono::seconds> retryAfter(std::string_view value,
                                               std::chrono::system_clock::time_point now);

// The wait before attempt `attempt` (2 for the first retry): 1 s, doubling, at most 30 s; or the
// server's Retry-After (retryAfter) when that is at most 60 s.
std::chrono::milliseconds retryDelay(int attempt, const http::HttpResponse* answer,
                                     std::chrono::system_clock::time_point now);

// The notice of a retry, its wait in whole seconds rounded up: "retrying in 2s (attempt 2 of 4):
// MESSAGE", with `what` (a byte range) after "retrying" when it is not empty.
std::string retryNotice(std::string_view what, std::chrono::milliseconds delay, int attempt,
                        int attempts, std::string_view message);

}  // namespace brelvix::download
