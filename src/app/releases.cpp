#include <ostream>
#include <string>
#include <vector>

#include "api/record_json.h"
#include "app/app.h"
#include "cli/flag_set.h"
#include "output/json_writer.h"
#include "output/table.h"
#include "output/text.h"
#include "util/unicode.h"

namespace brelvix::app {

Status App::cmdReleases(const GlobalOptions& global, const Words& words) {
  cli::FlagSet flags = cli::newFlagSet("releases");
  const std::string& productFlag = flags.addString("product", "", "product id");
  const std::string& channel = flags.addString("channel", "", "release channel");
  const bool& json = flags.addBool("json", false, "print JSON");
  if (auto parsed = flags.parse(words); !parsed) return parsed;

  auto session = productSession(global, productFlag);
  if (!session) return fail(session.error());
  auto response = session->client.Releases(session->product);
  if (!response) return fail(response.error());

  // The portal sends every release; the channel is chosen here, ignoring case but not trimmed.
  // A list the portal left out stays absent, so the JSON form still says null.
  api::List<api::Release> kept = std::move(response->Releases);
  if (kept && !channel.empty()) {
    std::erase_if(*kept, [&](const api::Release& release) {
      return !util::equalFold(release.Channel, channel);
    });
  }

  if (json) return output::writeJSON(out, kept);

  std::vector<output::Row> rows;
  if (kept) {
    for (const auto& release : *kept) {
      rows.push_back({release.Version, release.Channel, release.PublishedAt,
                      output::joinNotes(release.Notes)});
    }
  }
  output::printTable(out, {"version", "channel", "published", "notes"}, rows);
  out.flush();
  return {};
}

}  // namespace brelvix::app
