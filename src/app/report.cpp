#include "app/report.h"

#include <ostream>
#include <string_view>

#include "app/commands.h"
#include "json/record_json.h"
#include "output/style.h"
#include "output/text.h"
#include "platform/fs.h"
#include "util/quote.h"

namespace brelvix::app {

Result<ReportUploadOptions> parseReportUploadOptions(const Words& words) {
  ReportUploadOptions options;
  auto positional = kReportUploadFlags.parse(words, options);
  if (!positional) return fail(positional.error());
  if (positional->size() != 1) {
    return fail("usage: brelvix report upload --product <id> ./license-report.json",
                ErrorKind::Usage);
  }
  options.path = positional->front();
  return options;
}

Result<json::JsonValue> readLicenseReport(const std::string& path) {
  auto content = platform::readFile(path);
  if (!content) return fail(content.error());
  // The file must hold one JSON object and nothing else: text after it would otherwise be
  // dropped without a word, and the upload would not be what the user wrote.
  auto report = json::decodeObject(*content, json::JsonExtent::WholeText);
  if (!report) return fail(wrap("invalid license report JSON", report.error()));
  return report;
}

Status App::cmdReport(const GlobalOptions& global, const Words& words) {
  return runSubcommand(*this, *findCommand("report"), global, words);
}

Status App::cmdReportUpload(const GlobalOptions& global, const Words& words) {
  auto options = parseReportUploadOptions(words);
  if (!options) return fail(options.error());
  // The file is judged before the profile is touched, so a bad report is reported even when
  // nobody is logged in.
  auto report = readLicenseReport(options->path);
  if (!report) return fail(report.error());
  auto session = productSession(global, options->product);
  if (!session) return fail(session.error());
  if (auto uploaded = session->client.UploadLicenseReport(session->product, *report); !uploaded) {
    return uploaded;
  }
  out << output::ok("OK") << " license report uploaded for " << session->product
      << '\n';
  out.flush();
  return {};
}

}  // namespace brelvix::app
