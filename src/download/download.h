#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <iosfwd>
#include <string>
#include <string_view>
#include <vector>

#include "download/download_result.h"
#include "http/http.h"
#include "output/screen.h"
#include "util/result.h"

namespace brelvix::download {

// What one download is asked to do. The callers fill it by name:
//   client.Download({.url = artifact.DownloadURL, .fallbackName = artifact.Name, ...});
struct DownloadRequest {
  std::string url{};                 // as the portal gave it: relative to the portal or absolute
  std::string output{};              // what the user gave as output file or directory; may be empty
  std::string fallbackName{};        // the file name when the answer names none
  std::string expectedSHA{};         // any form cleanSHA accepts; empty (or no digest) for no check
  // What is downloaded, such as "artifact ID": with the expected digest it names the download
  // in the record kept beside a partial file, so that only the same download continues it.
  // Empty for the address, which a portal that signs its addresses changes on every request.
  std::string record{};
  bool quiet = false;                // no progress line
  output::Screen* progress = nullptr;  // where the progress line goes; null for none
  // Keep the ".part" file of a transfer that broke off, and continue one found from an earlier
  // run, when the result can be checked (a digest to verify, or the server's strong ETag) and
  // the part is provably this user's and this download's.
  bool resume = false;
  // The user turned verification off (--no-verify): only named when a partial file cannot be
  // continued for want of a digest.
  bool noVerify = false;
  // How many more times a transient failure is tried (connection refused or reset, a time
  // limit, a cut body, 408, 429, 500, 502, 503, 504).
  int retries = 0;
  // How many connections may fetch the file at once (1 to 16): above 1 the file is fetched as
  // pieces when the server serves ranges of one known version of it.
  int connections = 1;
  // Where the notes of a resumed or retried download go (which attempt starts, and why); null
  // for none. The progress line's end is written there first when one is open. A notice can
  // carry a server's words, so it goes to the screen, which escapes them.
  output::Screen* notices = nullptr;
  // `output` is the target file itself, made absolute: the name an answer gives is not used.
  // For callers whose layout is fixed before any answer (a mirror).
  bool exactOutput = false;
  // Flush the file's bytes to the disk before it takes the target's name, so that a file that
  // has its name survives a crash whole.
  bool durable = false;
  // A validator (ETag or Last-Modified) of the copy the caller already holds: the request asks
  // with If-None-Match or If-Modified-Since, and a 304 ends the download with nothing written
  // and `FetchReport::notModified` set.
  std::string unlessValidator{};
  // Filled, when set, with what the answer said beyond the DownloadResult.
  struct FetchReport* report = nullptr;
  // Called on a downloading thread with the bytes each chunk adds, for a caller's own progress
  // (over several connections, as the progress line counts them: kept pieces read again too);
  // unset for none.
  std::function<void(std::int64_t)> received{};
};

// What an answer said that the DownloadResult does not carry.
struct FetchReport {
  bool notModified = false;  // a 304 to a request with `unlessValidator`
  std::string validator;     // the answer's strong ETag, else its Last-Modified; empty for none
};

// The error of an answer outside 200-299, worded from the answer and the first
// http::kMaxErrorBody bytes of its body.
using FailureWording = std::function<Error(const http::HttpResponse&, std::string_view body)>;

// The address of one download with what the portal client decides for it: the headers it
// carries and how a failed answer reads.
struct FetchTarget {
  std::string url;  // absolute
  std::vector<http::HttpHeader> headers;
  // When unset, a failed answer reads as its status line ("404 Not Found").
  FailureWording failedAnswer{};
};

// What tests change in the engine; the defaults are the real thing.
struct EngineHooks {
  // Waits before a retry.
  std::function<void(std::chrono::milliseconds)> sleep{};
  // Runs on the hashing thread before each block is hashed; a failure there fails the download.
  std::function<Status(std::string_view)> beforeHash{};
  // The size of a split download's pieces; 0 for the real one (kPieceSize).
  std::int64_t pieceSize = 0;
  // Set, for a split download, to the most bytes held in memory ahead of the hash.
  std::atomic<std::int64_t>* peakHeld = nullptr;
};

// Streams one file to disk through a ".part" file beside the target, hashing on the way, and
// gives it the target's name only when it is complete and, if a valid digest was expected,
// verified. On failure no partial file is left (unless `resume` keeps one, which the error then
// names), an existing target is unchanged and the error says why: the HTTP client's text, the
// portal's message, the file system's or a digest mismatch.
Result<DownloadResult> fetch(http::HttpClient& http, const FetchTarget& target,
                             const DownloadRequest& request, const EngineHooks& hooks = {});

}  // namespace brelvix::download
