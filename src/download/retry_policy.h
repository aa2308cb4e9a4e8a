#pragma once

// Which failures of a download are worth another try, and how long to wait before it.

#include <chrono>

#include "http/http.h"
#include "util/result.h"

namespace brelvix::download {

// Whether a failure is one of the link rather than of the request: a connection refused or
// reset, a time limit, a cut body, or an answer of 408, 429, 500, 502, 503 or 504.
bool isTransient(const Error& error);

// The wait before attempt `attempt` (2 for the first retry): 1 s, doubling, at most 30 s; or the
// server's Retry-After (seconds or an HTTP date, as of `now`) when that is at most 60 s.
std::chrono::milliseconds retryDelay(int attempt, const http::HttpResponse* answer,
                                     std::chrono::system_clock::time_point now);

}  // namespace brelvix::download
