#pragma once

#include <iosfwd>
#include <string>
#include <vector>

#include "api/http.h"
#include "api/records.h"
#include "util/result.h"

namespace brelvix::download {

// What one download is asked to do. The callers fill it by name:
//   client.Download({.url = artifact.DownloadURL, .fallbackName = artifact.Name, ...});
struct DownloadRequest {
  std::string url{};                 // as the portal gave it: relative to the portal or absolute
  std::string output{};              // what the user gave as output file or directory; may be empty
  std::string fallbackName{};        // the file name when the answer names none
  std::string expectedSHA{};         // any form cleanSHA accepts; empty (or no digest) for no check
  bool quiet = false;                // no progress line
  std::ostream* progress = nullptr;  // where the progress line goes; null for none
};

// The address of one download with the headers it carries (the portal client decides which).
struct FetchTarget {
  std::string url;  // absolute
  std::vector<api::HttpHeader> headers;
};

// Streams one file to disk through a ".part" file beside the target, hashing on the way, and
// gives it the target's name only when it is complete and, if a valid digest was expected,
// verified. On failure no partial file is left, an existing target is unchanged and the error says
// why: the HTTP client's text, the portal's message, the file system's or a digest mismatch.
Result<api::DownloadResult> fetch(api::HttpClient& http, const FetchTarget& target,
                                  const DownloadRequest& request);

}  // namespace brelvix::download
