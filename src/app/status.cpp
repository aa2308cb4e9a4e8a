/*
 * Implements the `status` command: parses its flags, resolves a product session, and fetches that
 * product's dashboard in one request. With --json the whole dashboard is written; otherwise a
 * header with the product name and a four-row table of license, latest release, installation and
 * artifact count is printed.
 */
#include "app/status.h"

#include <ostream>
#include <string>

#include "json/json_writer.h"
#include "json/record_json.h"
#include "output/table.h"
#include "output/text.h"

namespace brelvix::app {

Result<StatusOptions> parseStatusOptions(const Words& words) {
  StatusOptions options;
  if (auto parsed = kStatusFlags.parse(words, options); !parsed) return fail(parsed.error());
  return options;
}

Status App::cmdStatus(const GlobalOptions& global, const Words& words) {
  auto options = parseStatusOptions(words);
  if (!options) return fail(options.error());
  auto session = productSession(global, options->product);
  if (!session) return fail(session.error());
  auto dashboard = session->client.Dashboard(session->product);
  if (!dashboard) return fail(dashboard.error());

  // The JSON form carries every dashboard field, including those the table leaves out.
  if (options->json) return json::writeJSON(out.data(), *dashboard);

  // The license detail joins plan and days left with a middle dot, e.g. plan "Pro" and 12 days
  // give "Pro · 12 days left"; the day count is printed as it is, sign included.
  const api::License& license = dashboard->License;
  const api::Release& latest = dashboard->LatestRelease;
  const api::Installation& installation = dashboard->Installation;
  // An absent artifact list counts as 0, the same as an empty one.
  const std::size_t artifacts = dashboard->Artifacts ? dashboard->Artifacts->size() : 0;
  output::printHeader(out, "Brelvix " + dashboard->Product.Name);
  // Only the installation row dashes its blanks; empty values elsewhere leave their cells empty.
  output::printTable(
      out, {"section", "value", "detail"},
      {
          {"License", license.Status,
           license.Plan + " \u00b7 " + std::to_string(license.DaysLeft) + " days left"},
          {"Latest", latest.Version, latest.Channel},
          {"Installed", output::emptyDash(installation.Version),
           output::emptyDash(installation.LastSeenAt)},
          {"Artifacts", std::to_string(artifacts), "available"},
      });
  out.flush();
  return {};
}

}  // namespace brelvix::app
