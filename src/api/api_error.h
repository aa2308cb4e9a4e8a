#pragma once

#include <string>
#include <string_view>

#include "http/http.h"
#include "util/result.h"

namespace brelvix::api {

// The error of an answer outside 200-299, of kind Status with the code as detail: the portal's
// "error" text when the body is an object carrying one, else the trimmed body, else the status
// line ("502 Bad Gateway"). No prefix is added.
Error decodeAPIError(const http::HttpResponse& response, std::string_view body);

}  // namespace brelvix::api
