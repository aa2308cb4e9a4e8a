/*
 * Runs `license`, which dispatches to `show` and `download`. Both fetch the product's licence
 * record from the session's client. `show` prints that record as JSON, or as a field/value table
 * with the key masked, followed by a quota table. `download` saves the licence document named by
 * the record's URL.
 */
#include "app/license.h"

#include <ostream>

#include "app/commands.h"
#include "app/download.h"
#include "download/download.h"
#include "json/record_json.h"
#include "output/table.h"
#include "output/text.h"

namespace brelvix::app {

Result<LicenseShowOptions> parseLicenseShowOptions(const Words& words) {
  LicenseShowOptions options;
  if (auto parsed = kLicenseShowFlags.parse(words, options); !parsed) return fail(parsed.error());
  return options;
}

Result<LicenseDownloadOptions> parseLicenseDownloadOptions(const Words& words) {
  LicenseDownloadOptions options;
  if (auto parsed = kLicenseDownloadFlags.parse(words, options); !parsed) {
    return fail(parsed.error());
  }
  return options;
}

void printLicense(output::Screen out, const api::LicenseResponse& response) {
  const api::License& license = response.License;
  // The rows are listed here in a fixed order. DaysLeft is turned into decimal text, and the
  // signature flag becomes "true" or "false".
  output::printTable(out, {"field", "value"},
                     {
                         {"status", license.Status},
                         {"plan", license.Plan},
                         {"expires", license.ExpiresAt},
                         {"daysLeft", std::to_string(license.DaysLeft)},
                         {"key", output::mask(license.Key)},
                         {"signature", license.SignatureVerified ? "true" : "false"},
                     });
  // The quota table, with a blank line before it, appears only when quotas are present and the
  // list is not empty.
  if (response.Quotas && !response.Quotas->empty()) {
    out << '\n';
    output::printTable(
        out, {"quota", "used", "limit", "period"}, *response.Quotas,
        [](const api::Quota& quota) -> output::Row {
          return {quota.Key, std::to_string(quota.Used), std::to_string(quota.Limit), quota.Period};
        });
  }
  out.flush();
}

Status App::cmdLicense(const GlobalOptions& global, const Words& words) {
  // The "license" entry of the command table picks which sub-command handler runs for these words.
  return runSubcommand(*this, *findCommand("license"), global, words);
}

Status App::cmdLicenseShow(const GlobalOptions& global, const Words& words) {
  auto options = parseLicenseShowOptions(words);
  if (!options) return fail(options.error());
  auto session = productSession(global, options->product);
  if (!session) return fail(session.error());
  auto response = session->client.License(session->product);
  if (!response) return fail(response.error());

  // JSON mode writes the whole response, quotas included, and prints no table.
  if (options->json) return json::writeJSON(out.data(), *response);
  printLicense(out, *response);
  return {};
}

Status App::cmdLicenseDownload(const GlobalOptions& global, const Words& words) {
  auto options = parseLicenseDownloadOptions(words);
  if (!options) return fail(options.error());
  auto session = productSession(global, options->product);
  if (!session) return fail(session.error());
  auto response = session->client.License(session->product);
  if (!response) return fail(response.error());

  // The portal gives no digest for the licence document, so it is never verified.
  auto result = session->client.Download({.url = response->License.DownloadURL,
                                          .output = options->output,
                                          .fallbackName = session->product + ".lic",
                                          .quiet = options->quiet,
                                          .progress = &err});
  if (!result) return fail(result.error());
  // Never is passed, so only the "Downloaded" line is printed in text mode.
  return printDownloadResult(out, *result, options->json, DigestLine::Never);
}

}  // namespace brelvix::app
