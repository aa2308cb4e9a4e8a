/*
 * Runs `feeds`, which only dispatches through the command table, plus its two sub-commands. `list`
 * fetches the product's feed bundles and prints them as JSON or as a table. `download` fetches the
 * same list, selects one bundle with the filter and downloads it. If the portal's answer gives no
 * file name, the bundle gets a name built from its own fields.
 */
#include "app/feeds.h"

#include <ostream>

#include "app/commands.h"
#include "app/download.h"
#include "download/download.h"
#include "json/record_json.h"
#include "output/table.h"
#include "output/text.h"

namespace brelvix::app {

Result<FeedsListOptions> parseFeedsListOptions(const Words& words) {
  FeedsListOptions options;
  if (auto parsed = kFeedsListFlags.parse(words, options); !parsed) return fail(parsed.error());
  return options;
}

Result<FeedsDownloadOptions> parseFeedsDownloadOptions(const Words& words) {
  FeedsDownloadOptions options;
  auto positional = kFeedsDownloadFlags.parse(words, options);
  if (!positional) return fail(positional.error());
  // An ID from -id wins over the positional one. "feeds download -id a b" selects "a", while
  // "feeds download b" selects "b".
  if (options.filter.ID.empty() && !positional->empty()) options.filter.ID = positional->front();
  return options;
}

void printFeedBundles(output::Screen out, const api::List<api::FeedBundle>& bundles) {
  // An absent bundle list is printed as an empty one, so the table still shows its header.
  const std::vector<api::FeedBundle> none;
  output::printTable(out, {"id", "feed", "version", "type", "size", "sha256"},
                     bundles ? *bundles : none, [](const api::FeedBundle& bundle) -> output::Row {
                       return {bundle.ID,
                               bundle.FeedID,
                               bundle.Version,
                               bundle.BundleType,
                               std::to_string(bundle.SizeMB) + " MB",
                               output::shortHash(bundle.SHA256)};
                     });
  out.flush();
}

std::string bundleFallbackName(std::string_view productID, const api::FeedBundle& bundle) {
  std::string name(productID);
  // Each part gets a dash even when it is empty. Product "p", feed "f", version "1.2" and type
  // "full" give "p-f-1.2-full.tar.zst".
  for (const std::string* part : {&bundle.FeedID, &bundle.Version, &bundle.BundleType}) {
    name += '-';
    name += *part;
  }
  return name + ".tar.zst";
}

Status App::cmdFeeds(const GlobalOptions& global, const Words& words) {
  // The "feeds" entry of the command table picks which sub-command handler runs for these words.
  return runSubcommand(*this, *findCommand("feeds"), global, words);
}

Status App::cmdFeedsList(const GlobalOptions& global, const Words& words) {
  auto options = parseFeedsListOptions(words);
  if (!options) return fail(options.error());
  auto session = productSession(global, options->product);
  if (!session) return fail(session.error());
  auto response = session->client.Feeds(session->product);
  if (!response) return fail(response.error());

  // JSON mode writes the whole response; the text form shows only the bundle table.
  if (options->json) return json::writeJSON(out.data(), *response);
  printFeedBundles(out, response->Bundles);
  return {};
}

Status App::cmdFeedsDownload(const GlobalOptions& global, const Words& words) {
  auto options = parseFeedsDownloadOptions(words);
  if (!options) return fail(options.error());
  auto session = productSession(global, options->product);
  if (!session) return fail(session.error());
  auto response = session->client.Feeds(session->product);
  if (!response) return fail(response.error());
  auto bundle = selection::selectFeedBundle(response->Bundles, options->filter);
  if (!bundle) return fail(bundle.error());

  // With -no-verify the bundle's digest is not handed on as the expected one.
  const std::string expected = options->noVerify ? std::string() : bundle->SHA256;
  auto result =
      session->client.Download({.url = bundle->DownloadURL,
                                .output = options->output,
                                .fallbackName = bundleFallbackName(session->product, *bundle),
                                .expectedSHA = expected,
                                .record = "bundle " + session->product + "/" + bundle->ID,
                                .quiet = options->quiet,
                                .progress = &err,
                                .resume = options->resume,
                                .noVerify = options->noVerify,
                                .retries = options->retries,
                                .connections = options->connections,
                                .notices = &err});
  if (!result) return fail(result.error());
  // WhenVerified leaves out the digest line entirely when the bundle was not verified.
  return printDownloadResult(out, *result, options->json, DigestLine::WhenVerified);
}

}  // namespace brelvix::app
