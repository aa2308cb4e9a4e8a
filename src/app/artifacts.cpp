/*
 * Serves the artifacts command: parses its flags, opens the product session, fetches the product's
 * artifacts and keeps those that match the filter flags. It then writes them as JSON to the data
 * stream or as a table.
 */
#include "app/artifacts.h"

#include <ostream>

#include "json/record_json.h"
#include "output/table.h"
#include "output/text.h"

namespace brelvix::app {

Result<ArtifactsOptions> parseArtifactsOptions(const Words& words) {
  ArtifactsOptions options;
  if (auto parsed = kArtifactsFlags.parse(words, options); !parsed) return fail(parsed.error());
  return options;
}

void printArtifacts(output::Screen out, const std::vector<api::Artifact>& artifacts) {
  output::printTable(out, {"id", "name", "type", "version", "platform", "sha256"}, artifacts,
                     [](const api::Artifact& artifact) -> output::Row {
                       // The platform column joins OS and Arch with a slash, e.g. "linux" and
                       // "amd64" give "linux/amd64", and just "/" when both are empty.
                       return {artifact.ID,
                               artifact.Name,
                               artifact.Type,
                               artifact.Version,
                               artifact.OS + "/" + artifact.Arch,
                               output::shortHash(artifact.SHA256)};
                     });
  out.flush();
}

Status App::cmdArtifacts(const GlobalOptions& global, const Words& words) {
  auto options = parseArtifactsOptions(words);
  if (!options) return fail(options.error());
  auto session = productSession(global, options->product);
  if (!session) return fail(session.error());
  auto response = session->client.Artifacts(session->product);
  if (!response) return fail(response.error());

  const std::vector<api::Artifact> artifacts =
      selection::filterArtifacts(std::move(response->Artifacts), options->filter);
  // JSON goes out in the filtered order with no table; the write's status is the command's result.
  if (options->json) return json::writeJSON(out.data(), artifacts);
  printArtifacts(out, artifacts);
  return {};
}

}  // namespace brelvix::app
