#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "http/http.h"
#include "util/result.h"

namespace brelvix::api {

// No more than this much of a failed answer's body is read.
inline constexpr std::size_t kMaxErrorBody = 1024 * 1024;

// Collects the body of a failed answer up to kMaxErrorBody.
class ErrorBody {
 public:
  // Adds a chunk; false once the cap is reached and the transfer should stop.
  bool add(std::string_view chunk);
  const std::string& text() const { return text_; }

 private:
  std::string text_;
};

// The error of an answer outside 200-299, of kind Status with the code as detail: the portal's
// "error" text when the body is an object carrying one, else the trimmed body, else the status
// line ("502 Bad Gateway"). No prefix is added.
Error decodeAPIError(const http::HttpResponse& response, std::string_view body);

}  // namespace brelvix::api
