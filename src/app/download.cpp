#include "app/download.h"

#include <ostream>

#include "api/record_json.h"
#include "cli/flag_set.h"
#include "download/download.h"
#include "output/style.h"
#include "platform/platform.h"

namespace brelvix::app {

Result<DownloadOptions> parseDownloadOptions(const Words& words) {
  DownloadOptions options;
  cli::FlagSet flags = cli::newFlagSet("download");
  flags.stringVar(&options.product, "product", "", "product id");
  flags.stringVar(&options.filter.Version, "version", "", "release version");
  flags.stringVar(&options.filter.Type, "type", "", "artifact type");
  flags.stringVar(&options.filter.OS, "os", "", "os");
  flags.stringVar(&options.filter.Arch, "arch", "", "arch");
  flags.boolVar(&options.filter.Latest, "latest", true, "use first matching artifact");
  flags.stringVar(&options.output, "o", "", "output file or directory");
  flags.stringVar(&options.output, "output", "", "output file or directory");
  flags.boolVar(&options.noVerify, "no-verify", false, "skip sha256 verification");
  flags.boolVar(&options.quiet, "quiet", false, "disable progress");
  flags.boolVar(&options.json, "json", false, "print JSON result");
  if (auto parsed = flags.parse(words); !parsed) return fail(parsed.error());

  if (!flags.positional().empty()) options.filter.ID = flags.positional().front();
  // Only a user who names neither half of the platform gets this machine's; with one half given,
  // the other stays open and selection makes no second try without the platform.
  if (options.filter.OS.empty() && options.filter.Arch.empty()) {
    options.filter.OS = platform::platformOS();
    options.filter.Arch = platform::platformArch();
  }
  return options;
}

Status printDownloadResult(std::ostream& out, const api::DownloadResult& result, bool json,
                           DigestLine digest) {
  if (json) return api::writeJSON(out, result);
  out << output::ok("Downloaded") << ' ' << result.Path << '\n';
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

  const std::string expected = options->noVerify ? std::string() : artifact->SHA256;
  auto result = session->client.Download({.url = artifact->DownloadURL,
                                          .output = options->output,
                                          .fallbackName = artifact->Name,
                                          .expectedSHA = expected,
                                          .quiet = options->quiet,
                                          .progress = &err});
  if (!result) return fail(result.error());
  return printDownloadResult(out, *result, options->json, DigestLine::Always);
}

}  // namespace brelvix::app
