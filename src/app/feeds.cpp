#include "app/feeds.h"

#include <ostream>

#include "api/record_json.h"
#include "app/download.h"
#include "cli/flag_set.h"
#include "download/download.h"
#include "output/table.h"
#include "output/text.h"
#include "util/quote.h"

namespace brelvix::app {

Result<FeedsListOptions> parseFeedsListOptions(const Words& words) {
  FeedsListOptions options;
  cli::FlagSet flags = cli::newFlagSet("feeds list");
  flags.stringVar(&options.product, "product", "", "product id");
  flags.boolVar(&options.json, "json", false, "print JSON");
  if (auto parsed = flags.parse(words); !parsed) return fail(parsed.error());
  return options;
}

Result<FeedsDownloadOptions> parseFeedsDownloadOptions(const Words& words) {
  FeedsDownloadOptions options;
  cli::FlagSet flags = cli::newFlagSet("feeds download");
  flags.stringVar(&options.product, "product", "", "product id");
  flags.stringVar(&options.filter.ID, "id", "", "bundle id");
  flags.stringVar(&options.filter.Feed, "feed", "", "feed id");
  flags.stringVar(&options.filter.BundleType, "bundle", "full", "bundle type");
  flags.stringVar(&options.filter.Version, "version", "", "bundle version");
  flags.stringVar(&options.output, "o", "", "output file or directory");
  flags.stringVar(&options.output, "output", "", "output file or directory");
  flags.boolVar(&options.noVerify, "no-verify", false, "skip sha256 verification");
  flags.boolVar(&options.quiet, "quiet", false, "disable progress");
  flags.boolVar(&options.json, "json", false, "print JSON result");
  if (auto parsed = flags.parse(words); !parsed) return fail(parsed.error());
  if (options.filter.ID.empty() && !flags.positional().empty()) {
    options.filter.ID = flags.positional().front();
  }
  return options;
}

void printFeedBundles(std::ostream& out, const api::List<api::FeedBundle>& bundles) {
  std::vector<std::vector<std::string>> rows;
  if (bundles) {
    rows.reserve(bundles->size());
    for (const api::FeedBundle& bundle : *bundles) {
      rows.push_back({bundle.ID, bundle.FeedID, bundle.Version, bundle.BundleType,
                      std::to_string(bundle.SizeMB) + " MB", output::shortHash(bundle.SHA256)});
    }
  }
  output::printTable(out, {"id", "feed", "version", "type", "size", "sha256"}, rows);
  out.flush();
}

std::string bundleFallbackName(std::string_view productID, const api::FeedBundle& bundle) {
  std::string name(productID);
  for (const std::string* part : {&bundle.FeedID, &bundle.Version, &bundle.BundleType}) {
    name += '-';
    name += *part;
  }
  return name + ".tar.zst";
}

Status App::cmdFeeds(const GlobalOptions& global, const Words& words) {
  // A first word that looks like a flag belongs to the default sub-command; an empty first word
  // is a sub-command word like any other, and an unknown one.
  if (words.empty() || words.front().starts_with("-")) return cmdFeedsList(global, words);
  const std::string& sub = words.front();
  const Words rest(words.begin() + 1, words.end());
  if (sub == "list") return cmdFeedsList(global, rest);
  if (sub == "download") return cmdFeedsDownload(global, rest);
  return fail("unknown feeds command " + util::quote(sub), ErrorKind::Usage);
}

Status App::cmdFeedsList(const GlobalOptions& global, const Words& words) {
  auto options = parseFeedsListOptions(words);
  if (!options) return fail(options.error());
  auto session = productSession(global, options->product);
  if (!session) return fail(session.error());
  auto response = session->client.Feeds(session->product);
  if (!response) return fail(response.error());

  if (options->json) return api::writeJSON(out, *response);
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

  const std::string expected = options->noVerify ? std::string() : bundle->SHA256;
  auto result =
      session->client.Download({.url = bundle->DownloadURL,
                                .output = options->output,
                                .fallbackName = bundleFallbackName(session->product, *bundle),
                                .expectedSHA = expected,
                                .quiet = options->quiet,
                                .progress = &err});
  if (!result) return fail(result.error());
  return printDownloadResult(out, *result, options->json, DigestLine::WhenVerified);
}

}  // namespace brelvix::app
