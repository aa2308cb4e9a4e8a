#include "app/download.h"

#include <ostream>

#include "app/commands.h"
#include "cli/flag_set.h"
#include "download/download.h"
#include "json/record_json.h"
#include "output/style.h"
#include "output/text.h"
#include "platform/platform.h"
#include "util/quote.h"

namespace brelvix::app {

Result<DownloadOptions> parseDownloadOptions(const Words& words) {
  cli::FlagSet flags = cli::newFlagSet("download", kDownloadFlags);
  if (auto parsed = flags.parse(words); !parsed) return fail(parsed.error());
  DownloadOptions options;
  options.product = flags.text("product");
  options.filter.Version = flags.text("version");
  options.filter.Type = flags.text("type");
  options.filter.OS = flags.text("os");
  options.filter.Arch = flags.text("arch");
  options.filter.Latest = flags.truth("latest");
  options.output = flags.text("output");
  options.noVerify = flags.truth("no-verify");
  options.quiet = flags.truth("quiet");
  options.json = flags.truth("json");
  options.resume = flags.truth("resume");
  auto retries = parseRetries(flags.text("retry"));
  if (!retries) return fail(retries.error());
  options.retries = *retries;

  if (!flags.positional().empty()) options.filter.ID = flags.positional().front();
  // Only a user who names neither half of the platform gets this machine's; with one half given,
  // the other stays open and selection makes no second try without the platform.
  if (options.filter.OS.empty() && options.filter.Arch.empty()) {
    options.filter.OS = platform::platformOS();
    options.filter.Arch = platform::platformArch();
  }
  return options;
}

Result<int> parseRetries(const std::string& text) {
  if (text.empty()) return 0;
  // Enough for any link; more would only wait for the 30-second pauses.
  constexpr int kMostRetries = 1000;
  int count = 0;
  for (char c : text) {
    if (c < '0' || c > '9' || text.size() > 9) {
      return fail("invalid value " + util::quote(text) + " for flag -retry: parse error",
                  ErrorKind::Usage);
    }
    count = count * 10 + (c - '0');
  }
  if (count > kMostRetries) {
    return fail("invalid value " + util::quote(text) + " for flag -retry: at most " +
                    std::to_string(kMostRetries),
                ErrorKind::Usage);
  }
  return count;
}

Status printDownloadResult(std::ostream& out, const api::DownloadResult& result, bool json,
                           DigestLine digest) {
  if (json) return json::writeJSON(out, result);
  out << output::ok("Downloaded") << ' ' << output::visible(result.Path) << '\n';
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
                                          .progress = &err,
                                          .resume = options->resume,
                                          .retries = options->retries,
                                          .notices = &err});
  if (!result) return fail(result.error());
  return printDownloadResult(out, *result, options->json, DigestLine::Always);
}

}  // namespace brelvix::app
