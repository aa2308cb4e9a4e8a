#pragma once

// The record kept beside a partial file so that a later run can ask for the rest, and the rules
// by which an answer may continue that file.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "http/http.h"
#include "util/result.h"

namespace brelvix::download {

// What is kept beside a partial file ("NAME.part.meta") so that a later run can ask for the
// rest only if the file has not changed: the validator of the answer it began with (a strong
// ETag, else Last-Modified), sent back as If-Range, and that answer's full length.
struct PartMeta {
  std::string validator;
  std::int64_t total = -1;
};

// "NAME.part.meta" for "NAME.part".
std::string metaPath(const std::string& partPath);

// The record beside `partPath`; empty fields when there is none, it is no regular file, or a
// line is malformed (a validator that could not go out as a header is dropped).
PartMeta readMeta(const std::string& partPath);

// Writes the record anew beside `partPath` (an old one is removed first, and the new file is
// created exclusively, so a planted link is never followed).
Status writeMeta(const std::string& partPath, const PartMeta& meta);

// The validator by which a later request can ask for the rest of this very file: a strong
// ETag, else Last-Modified; empty when the answer has neither.
std::string validatorOf(const http::HttpResponse& response);

struct ContentRange {
  std::int64_t first = 0;
  std::int64_t last = 0;
  std::int64_t total = 0;
};

// "bytes FIRST-LAST/TOTAL"; an unknown total ("*") or anything else malformed gives nullopt.
std::optional<ContentRange> parseContentRange(std::string_view value);

// Whether a 206 answer holds exactly the rest of the file a partial file of `from` bytes began
// (recorded in `meta`): its range runs from `from` to the end, the total and any Content-Length
// agree, and when the part began on an ETag the answer names no other. The range it carries,
// or nullopt when it does not continue the part.
std::optional<ContentRange> continuation(const http::HttpResponse& response, std::int64_t from,
                                         const PartMeta& meta);

}  // namespace brelvix::download
