#pragma once

#include <concepts>
#include <string>

#include "app/flags.h"
#include "util/result.h"

namespace brelvix::app {

// What the user asks of a verified download with resume and retries, shared by the commands
// that make one (`download`, `feeds download`): their options structs derive from this and put
// kTransferFlags after their own flags.
struct TransferOptions {
  std::string output;  // -o and -output: the later one on the command line wins
  bool noVerify = false;
  bool quiet = false;
  bool json = false;
  bool resume = false;  // -resume: keep and continue partial files
  int retries = 0;      // -retry N: transient failures tried again N times
  int connections = 1;  // -connections N: a large file fetched over up to N connections
};

// The value of -retry: a count of 0 or more, empty for 0; otherwise an error in the flag
// parser's wording, `invalid value "x" for flag -retry: parse error`.
Result<int> parseRetries(const std::string& text);

// The value of -connections: a count from 1 to 16, empty for 1; otherwise an error in the flag
// parser's wording.
Result<int> parseConnections(const std::string& text);

// The transfer flags, bound to the TransferOptions part of a command's options.
template <std::derived_from<TransferOptions> Options>
inline constexpr cli::Flag<Options> kTransferFlags[] = {
    kOutputFlag<Options>,
    {cli::truthFlag("no-verify", "skip sha256 verification"), cli::at<&Options::noVerify>},
    kQuietFlag<Options>,
    kJSONResultFlag<Options>,
    {cli::truthFlag("resume", "keep a broken-off download and continue it later"),
     cli::at<&Options::resume>},
    {cli::textFlag("retry", "try a transient failure again N times"), cli::at<&Options::retries>,
     cli::via<parseRetries>},
    {cli::textFlag("connections", "fetch a large file over up to N connections (1 to 16)"),
     cli::at<&Options::connections>, cli::via<parseConnections>},
};

}  // namespace brelvix::app
