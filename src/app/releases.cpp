#include "app/releases.h"

#include <ostream>
#include <string>
#include <vector>

#include "json/json_writer.h"
#include "json/record_json.h"
#include "output/table.h"
#include "output/text.h"
#include "util/unicode.h"

namespace brelvix::app {

Result<ReleasesOptions> parseReleasesOptions(const Words& words) {
  ReleasesOptions options;
  if (auto parsed = kReleasesFlags.parse(words, options); !parsed) return fail(parsed.error());
  return options;
}

Status App::cmdReleases(const GlobalOptions& global, const Words& words) {
  auto options = parseReleasesOptions(words);
  if (!options) return fail(options.error());
  const std::string& channel = options->channel;
  auto session = productSession(global, options->product);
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

  if (options->json) return json::writeJSON(out.data(), kept);

  const std::vector<api::Release> none;
  output::printTable(out, {"version", "channel", "published", "notes"}, kept ? *kept : none,
                     [](const api::Release& release) -> output::Row {
                       return {release.Version, release.Channel, release.PublishedAt,
                               output::joinNotes(release.Notes)};
                     });
  out.flush();
  return {};
}

}  // namespace brelvix::app
