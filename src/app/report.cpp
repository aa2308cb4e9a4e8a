#include "app/report.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <ostream>
#include <string_view>

#include "api/json_scan.h"
#include "api/record_json.h"
#include "app/commands.h"
#include "cli/flag_set.h"
#include "output/style.h"
#include "output/text.h"
#include "util/quote.h"

namespace brelvix::app {
namespace {

// "read PATH: is a directory": the operation, the path and the system's reason in the lower case
// of the rest of our messages.
Error systemError(std::string_view operation, const std::string& path, int code) {
  std::string reason = std::strerror(code);
  if (!reason.empty() && reason[0] >= 'A' && reason[0] <= 'Z') {
    reason[0] = static_cast<char>(reason[0] - 'A' + 'a');
  }
  return Error{std::string(operation) + " " + path + ": " + reason, ErrorKind::File, code};
}

Result<std::string> readWholeFile(const std::string& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return fail(systemError("open", path, errno));
  std::string content;
  char buffer[64 * 1024];
  for (;;) {
    const ssize_t got = ::read(fd, buffer, sizeof buffer);
    if (got > 0) {
      content.append(buffer, static_cast<std::size_t>(got));
    } else if (got == 0) {
      break;
    } else if (errno != EINTR) {
      const int code = errno;
      ::close(fd);
      return fail(systemError("read", path, code));
    }
  }
  // Nothing was written, so a failed close loses nothing.
  ::close(fd);
  return content;
}

}  // namespace

Result<ReportUploadOptions> parseReportUploadOptions(const Words& words) {
  cli::FlagSet flags = cli::newFlagSet("report upload", kReportUploadFlags);
  if (auto parsed = flags.parse(words); !parsed) return fail(parsed.error());
  if (flags.positional().size() != 1) {
    return fail("usage: brelvix report upload --product <id> ./license-report.json",
                ErrorKind::Usage);
  }
  return ReportUploadOptions{flags.text("product"), flags.positional().front()};
}

Result<JsonValue> readLicenseReport(const std::string& path) {
  auto content = readWholeFile(path);
  if (!content) return fail(content.error());
  auto report = api::decodeObject(*content);
  if (!report) return fail(wrap("invalid license report JSON", report.error()));
  // The file must hold one JSON object and nothing else: text after it would otherwise be
  // dropped without a word, and the upload would not be what the user wrote.
  api::JsonPrefixScanner scanner;
  if (scanner.feed(*content)) {
    const std::string_view rest = std::string_view(*content).substr(scanner.end());
    const auto extra = rest.find_first_not_of(" \t\r\n");
    if (extra != std::string_view::npos) {
      return fail(wrap("invalid license report JSON",
                       Error{"invalid character " + util::quote(rest.substr(extra, 1)) +
                                 " after top-level value",
                             ErrorKind::Decode}));
    }
  }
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
  out << output::ok("OK") << " license report uploaded for " << output::visible(session->product)
      << '\n';
  out.flush();
  return {};
}

}  // namespace brelvix::app
