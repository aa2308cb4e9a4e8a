/*
 * Runs the console's interactive downloads of an artifact or a feed bundle for one product. Each
 * dialogue fetches the product's listing and prints it, then asks for the item and the output
 * target through askItemAndOutput. It selects one entry by trying the answer first as an id and
 * then as a type or feed. The chosen entry's URL and SHA-256 go to the client's Download, and the
 * result is printed.
 */
#include <ostream>
#include <string>
#include <vector>

#include "api/api_client.h"
#include "app/artifacts.h"
#include "app/download.h"
#include "app/feeds.h"
#include "download/download.h"
#include "output/table.h"
#include "output/text.h"
#include "selection/selection.h"
#include "tui/console.h"

namespace brelvix::tui {
namespace {

// The raw answers of a dialogue: the item text as promptAnswer returns it, and the output target,
// which is "." when left empty.
struct Answers {
  std::string item;
  std::string output;
};

// Both questions come before any selection, so a wrong item is reported only after the output
// was asked as well. A closed input ends the dialogue with `ended` and downloads nothing.
Result<Answers> askItemAndOutput(std::istream& reader, output::Screen out,
                                 std::string_view itemPrompt, std::string_view ended) {
  auto item = promptAnswer(reader, out, itemPrompt);
  if (!item) return fail(std::string(ended));
  auto target = promptOutput(reader, out);
  if (!target) return fail(std::string(ended));
  return Answers{std::move(*item), std::move(*target)};
}

}  // namespace

Status downloadArtifact(std::istream& reader, output::Screen out, output::Screen progress,
                        api::APIClient& client, const std::string& productID) {
  auto response = client.Artifacts(productID);
  if (!response) return fail(response.error());
  const api::List<api::Artifact>& artifacts = response->Artifacts;
  // An absent or empty listing fails before any question is asked.
  if (!artifacts || artifacts->empty()) return fail("no artifacts are available");
  app::printArtifacts(out, *artifacts);

  auto answers = askItemAndOutput(reader, out, "Artifact id or type: ", "no artifact was chosen");
  if (!answers) return fail(answers.error());

  // An id wins over the same text as a type; a type takes its first artifact on any platform.
  auto artifact = selection::selectArtifact(artifacts, {.ID = answers->item, .Latest = true});
  if (!artifact) {
    // Example: if the answer "installer" matches no id, the first attempt fails. The retry then
    // treats it as a type and, with Latest, takes the first such artifact. Only the second
    // attempt's error reaches the user.
    artifact = selection::selectArtifact(artifacts, {.Type = answers->item, .Latest = true});
    if (!artifact) return fail(artifact.error());
  }

  // The expected digest is passed so the client can check the file. progress points at this
  // function's own parameter, which outlives the call.
  auto result = client.Download({.url = artifact->DownloadURL,
                                 .output = answers->output,
                                 .fallbackName = artifact->Name,
                                 .expectedSHA = artifact->SHA256,
                                 .progress = &progress});
  if (!result) return fail(result.error());
  return app::printDownloadResult(out, *result, false, app::DigestLine::WhenVerified);
}

Status downloadFeedBundle(std::istream& reader, output::Screen out, output::Screen progress,
                          api::APIClient& client, const std::string& productID) {
  auto response = client.Feeds(productID);
  if (!response) return fail(response.error());
  const api::List<api::FeedBundle>& bundles = response->Bundles;
  if (!bundles || bundles->empty()) return fail("no feed bundles are available");

  output::printTable(out, {"id", "feed", "version", "type", "sha256"}, *bundles,
                     [](const api::FeedBundle& bundle) -> output::Row {
                       return {bundle.ID, bundle.FeedID, bundle.Version, bundle.BundleType,
                               output::shortHash(bundle.SHA256)};
                     });

  auto answers =
      askItemAndOutput(reader, out, "Bundle id or feed id: ", "no feed bundle was chosen");
  if (!answers) return fail(answers.error());

  // Only full bundles can be chosen; a bundle id wins over the same text as a feed id.
  auto bundle = selection::selectFeedBundle(bundles, {.ID = answers->item, .BundleType = "full"});
  if (!bundle) {
    // Both the bundle id attempt and the feed attempt fix BundleType to "full", compared without
    // letter case. A feed id whose bundles are all of another type therefore fails with "no feed
    // bundle matches".
    bundle = selection::selectFeedBundle(bundles, {.Feed = answers->item, .BundleType = "full"});
    if (!bundle) return fail(bundle.error());
  }

  // The fallback name is built by bundleFallbackName from the product id and the chosen bundle.
  auto result = client.Download({.url = bundle->DownloadURL,
                                 .output = answers->output,
                                 .fallbackName = app::bundleFallbackName(productID, *bundle),
                                 .expectedSHA = bundle->SHA256,
                                 .progress = &progress});
  if (!result) return fail(result.error());
  return app::printDownloadResult(out, *result, false, app::DigestLine::WhenVerified);
}

}  // namespace brelvix::tui
