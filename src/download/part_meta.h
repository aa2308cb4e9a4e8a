#pragma once

// The record kept beside a partial file so that a later run can ask for the rest, and the rules
// by which an answer may continue that file.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "http/http.h"
#include "platform/locked_file.h"
#include "util/result.h"

namespace brelvix::download {

// What is kept beside a partial file ("NAME.part.meta"), written and read only by the run that
// holds the part: which download the part belongs to, which file it is, and how a later run
// asks for the rest only if the server's file has not changed (the validator of the answer it
// began with, sent back as If-Range, and that answer's full length).
struct PartMeta {
  std::string validator;
  std::int64_t total = -1;
  // The download, as downloadName gives it.
  std::string download{};
  // The part's identity (platform::FileFacts::identity) and, once it was kept, its size; -1
  // when the run that wrote it stopped before it could say.
  std::string identity{};
  std::int64_t size = -1;
  // A part written by a download split over several connections: the piece size and the
  // pieces whole on disk ("8388608 0-3,5"). A part written in one stream has none, and holds
  // the first bytes of the file without a gap.
  std::optional<std::string> pieces{};
};

// "NAME.part.meta" for "NAME.part".
std::string metaPath(const std::string& partPath);

// What names one download in its record: a digest of what the download is (the portal record,
// or else its address, which may carry a signature and so is never written out) and of the
// expected digest. The same for the same download, on every run.
std::string downloadName(std::string_view what, std::string_view expectedSHA);

// The record beside `partPath`. Fails with the reason when there is none, when it is no regular
// file of this user's with one link that no one else may write, or when it cannot be read; a
// malformed line is dropped (a validator that could not go out as a header too).
Result<PartMeta> readMeta(const std::string& partPath);

// Writes the record anew beside `partPath` (an old one is removed first, and the new file is
// created exclusively with mode 0600, so a planted link is never followed).
Status writeMeta(const std::string& partPath, const PartMeta& meta);

// Writes the record to a new file beside it and renames that over it, so that a run stopped at
// any moment leaves either the old record or the new one.
Status replaceMeta(const std::string& partPath, const PartMeta& meta);

// The validator by which a later request can ask for the rest of this very file: a strong
// ETag, else Last-Modified; empty when the answer has neither.
std::string validatorOf(const http::HttpResponse& response);

// Whether a validator is a strong ETag, the only one that may stand in for a digest: a date
// says when the server's file changed, not that the bytes kept came from it.
bool isStrongETag(std::string_view validator);

struct ContentRange {
  std::int64_t first = 0;
  std::int64_t last = 0;
  std::int64_t total = 0;
};

// "bytes FIRST-LAST/TOTAL"; an unknown total ("*") or anything else malformed gives nullopt.
std::optional<ContentRange> parseContentRange(std::string_view value);

// Whether a 206 answer holds exactly the rest of the file a partial file of `from` bytes began
// (recorded in `meta`): its range runs from `from` to the end, the total and any Content-Length
// agree, and when the part began on an ETag the answer names no other. Unless the result will
// be `verified` by a digest, the answer must also carry that very ETag. The range it carries,
// or nullopt when it does not continue the part.
std::optional<ContentRange> continuation(const http::HttpResponse& response, std::int64_t from,
                                         const PartMeta& meta, bool verified);

}  // namespace brelvix::download
