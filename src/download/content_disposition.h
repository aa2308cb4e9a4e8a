#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "http/http.h"

namespace brelvix::download {

// A disposition or media type value with its parameters, parsed by the rules of Go's
// mime.ParseMediaType: names lower-cased, quoted values unquoted, RFC 2231 continuations and
// extended (percent-encoded UTF-8 or US-ASCII) values joined and decoded, an extended value
// taking the place of the plain one. nullopt when the value does not parse.
struct MediaType {
  std::string type;
  std::map<std::string, std::string> params;
};
std::optional<MediaType> parseMediaType(std::string_view value);

// The file name an answer gives for itself (the "filename" of a Content-Disposition that parses),
// else `fallback`, reduced to its last "/"-separated element: trailing slashes are dropped, an
// empty text gives "." and one of slashes only gives "/".
std::string responseFilename(const http::HttpResponse& response, std::string_view fallback);

}  // namespace brelvix::download
