#pragma once

#include <iosfwd>
#include <string>

#include "api/records.h"
#include "app/app.h"
#include "app/flags.h"
#include "output/screen.h"
#include "util/result.h"

namespace brelvix::app {

// The parsed words of `license show`.
struct LicenseShowOptions {
  std::string product;
  bool json = false;
};

// The parsed words of `license download`.
struct LicenseDownloadOptions {
  std::string product;
  std::string output;  // -o and -output: the later one on the command line wins
  bool quiet = false;
  bool json = false;
};

inline constexpr auto kLicenseShowFlags = cli::flagTable<LicenseShowOptions>(
    {kProductFlag<LicenseShowOptions>, kJSONFlag<LicenseShowOptions>});

inline constexpr auto kLicenseDownloadFlags = cli::flagTable<LicenseDownloadOptions>({
    kProductFlag<LicenseDownloadOptions>,
    kOutputFlag<LicenseDownloadOptions>,
    kQuietFlag<LicenseDownloadOptions>,
    kJSONResultFlag<LicenseDownloadOptions>,
});

// Parse the words of the two sub-commands; positional words are ignored, flag errors come back
// unchanged.
Result<LicenseShowOptions> parseLicenseShowOptions(const Words& words);
Result<LicenseDownloadOptions> parseLicenseDownloadOptions(const Words& words);

// The text form of a licence: the field table (status, plan, expiry, days left, the masked key,
// the signature state), then, only when there are quotas, an empty line and the quota table.
void printLicense(output::Screen out, const api::LicenseResponse& response);

}  // namespace brelvix::app
