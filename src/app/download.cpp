/*
 * Runs the `download` command: parse the words, open a product session, fetch the product's
 * artifact list, select one artifact with the filter, then download it. printDownloadResult is
 * shared with the feeds and license downloads, which differ only in the DigestLine they pass.
 * Progress and notices go to err, so out carries just the result, whether as text or as JSON.
 */
#include "app/download.h"

#include <ostream>

#include "download/download.h"
#include "json/record_json.h"
#include "output/style.h"
#include "output/text.h"
#include "platform/platform.h"

namespace brelvix::app {

Result<DownloadOptions> parseDownloadOptions(const Words& words) {
  DownloadOptions options;
  auto positional = kDownloadFlags.parse(words, options);
  if (!positional) return fail(positional.error());
  // Only the first positional word is used as the artifact ID; any later ones are ignored here.
  if (!positional->empty()) options.filter.ID = positional->front();
  // Only a user who names neither half of the platform gets this machine's; with one half given,
  // the other stays open and selection makes no second try without the platform.
  if (options.filter.OS.empty() && options.filter.Arch.empty()) {
    options.filter.OS = platform::platformOS();
    options.filter.Arch = platform::platformArch();
  }
  return options;
}

Status printDownloadResult(output::Screen out, const download::DownloadResult& result, bool json,
                           DigestLine digest) {
  // In JSON mode the whole DownloadResult is written and none of the text lines below are printed.
  if (json) return json::writeJSON(out.data(), result);
  out << output::ok("Downloaded") << ' ' << result.Path << '\n';
  // Traced cases: verified with Always or WhenVerified prints "Verified sha256 X". Unverified with
  // Always prints "sha256 X". Unverified with WhenVerified prints nothing. Never prints nothing in
  // either case, because it fails both tests.
  if (result.Verified && digest != DigestLine::Never) {
    out << output::ok("Verified") << " sha256 " << result.SHA256 << '\n';
  } else if (digest == DigestLine::Always) {
    out << "sha256 " << result.SHA256 << '\n';
  }
  out.flush();
  return {};
}

Status App::cmdDownload(const GlobalOptions& global, const Words& words) {
  auto options = parseDownloadOptions(words);
  if (!options) return fail(options.error());
  auto session = productSession(global, options->product);
  if (!session) return fail(session.error());
  auto response = session->client.Artifacts(session->product);
  if (!response) return fail(response.error());
  auto artifact = selection::selectArtifact(response->Artifacts, options->filter);
  if (!artifact) return fail(artifact.error());

  // With -no-verify the portal's digest is not passed as the expected one, and noVerify itself is
  // passed along too.
  const std::string expected = options->noVerify ? std::string() : artifact->SHA256;
  // The record reads "artifact PRODUCT/ID". Both progress and notices go to err, which keeps out
  // free for the JSON result.
  auto result = session->client.Download({.url = artifact->DownloadURL,
                                          .output = options->output,
                                          .fallbackName = artifact->Name,
                                          .expectedSHA = expected,
                                          .record = "artifact " + session->product + "/" +
                                                    artifact->ID,
                                          .quiet = options->quiet,
                                          .progress = &err,
                                          .resume = options->resume,
                                          .noVerify = options->noVerify,
                                          .retries = options->retries,
                                          .connections = options->connections,
                                          .notices = &err});
  if (!result) return fail(result.error());
  // Always is used here, so a download that was not verified still reports its sha256.
  return printDownloadResult(out, *result, options->json, DigestLine::Always);
}

}  // namespace brelvix::app
