#pragma once

#include <iosfwd>
#include <string>

#include "api/records.h"
#include "app/app.h"
#include "app/artifacts.h"
#include "app/transfer.h"
#include "download/download_result.h"
#include "output/screen.h"
#include "selection/selection.h"
#include "util/result.h"

namespace brelvix::app {

// The parsed words of `download`.
struct DownloadOptions : TransferOptions {
  std::string product;
  // ID is the first positional word; OS and Arch carry the build's platform when neither flag was
  // given (or both were given empty); Latest is on unless "-latest=false" was given.
  selection::ArtifactFilter filter;
};

inline constexpr auto kDownloadFlags = cli::flagTable<DownloadOptions>(
    {kProductFlag<DownloadOptions>}, kArtifactFilterFlags<DownloadOptions>,
    {{cli::truthFlag("latest", "use first matching artifact").onByDefault(),
      cli::at<&DownloadOptions::filter, &selection::ArtifactFilter::Latest>}},
    kTransferFlags<DownloadOptions>);

// Parses the words of `download`; flag errors come back unchanged.
Result<DownloadOptions> parseDownloadOptions(const Words& words);

// Which digest line follows "Downloaded PATH" in the text form of a download's outcome.
enum class DigestLine {
  Always,        // "Verified sha256 X" when verified, else "sha256 X"
  WhenVerified,  // "Verified sha256 X" when verified, else nothing
  Never,
};

// Writes the outcome of a download to out: the DownloadResult as JSON, or the "Downloaded" line
// and the digest line that `digest` asks for. Fails only when the JSON cannot be written.
Status printDownloadResult(output::Screen out, const download::DownloadResult& result, bool json,
                           DigestLine digest);

}  // namespace brelvix::app
