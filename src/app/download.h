#pragma once

#include <iosfwd>
#include <string>

#include "api/records.h"
#include "app/app.h"
#include "selection/selection.h"
#include "util/result.h"

namespace brelvix::app {

// The parsed words of `download`.
struct DownloadOptions {
  std::string product;
  // ID is the first positional word; OS and Arch carry the build's platform when neither flag was
  // given (or both were given empty); Latest is on unless "-latest=false" was given.
  selection::ArtifactFilter filter;
  std::string output;  // -o and -output: the later one on the command line wins
  bool noVerify = false;
  bool quiet = false;
  bool json = false;
  bool resume = false;  // -resume: keep and continue partial files
  int retries = 0;      // -retry N: transient failures tried again N times
};

// Parses the words of `download`; flag errors come back unchanged.
Result<DownloadOptions> parseDownloadOptions(const Words& words);

// The value of -retry: a count of 0 or more, empty for 0; otherwise an error in the flag
// parser's wording, `invalid value "x" for flag -retry: parse error`.
Result<int> parseRetries(const std::string& text);

// Which digest line follows "Downloaded PATH" in the text form of a download's outcome.
enum class DigestLine {
  Always,        // "Verified sha256 X" when verified, else "sha256 X"
  WhenVerified,  // "Verified sha256 X" when verified, else nothing
  Never,
};

// Writes the outcome of a download to out: the DownloadResult as JSON, or the "Downloaded" line
// and the digest line that `digest` asks for. Fails only when the JSON cannot be written.
Status printDownloadResult(std::ostream& out, const api::DownloadResult& result, bool json,
                           DigestLine digest);

}  // namespace brelvix::app
