/*
 * Implements `verify`: it parses the words into one directory and a JSON switch, then has
 * mirror::verifyTree check that tree using mirror::hashingThreads() threads. The report is written
 * either as JSON or as text lines. The text form lists only the files whose status is not "ok",
 * then one summary line with the counts, bytes and elapsed time. The command fails whenever the
 * report did not pass, even after the report has been printed.
 */
#include "app/verify.h"

#include <cstdio>
#include <ostream>

#include "download/progress.h"
#include "json/record_json.h"
#include "mirror/file_hash.h"
#include "output/style.h"
#include "output/text.h"

namespace brelvix::app {

Result<VerifyOptions> parseVerifyOptions(const Words& words) {
  VerifyOptions options;
  auto positional = kVerifyFlags.parse(words, options);
  if (!positional) return fail(positional.error());
  // An empty word counts as no directory, so `verify ""` also gets the usage error, and so do two
  // directories.
  if (positional->size() != 1 || positional->front().empty()) {
    return fail("usage: brelvix verify [--json] DIR", ErrorKind::Usage);
  }
  options.dir = positional->front();
  return options;
}

void printVerifyReport(output::Screen out, const mirror::VerifyReport& report) {
  for (const mirror::VerifiedFile& file : report.files) {
    if (file.status == "ok") continue;
    out << output::danger(file.status) << ' ' << file.path << ": " << file.error << '\n';
  }
  char seconds[32];
  // The elapsed time keeps two decimals, so 1.5 seconds prints as "1.50s".
  std::snprintf(seconds, sizeof seconds, "%.2fs", report.seconds);
  const std::int64_t total = static_cast<std::int64_t>(report.files.size());
  out << (report.passed() ? output::ok("Verified") : output::danger("Failed")) << ' '
      << report.ok << " of " << total << " files in " << report.dir << " ("
      << download::humanBytes(report.bytes) << " in " << seconds << "): " << report.mismatch
      << " mismatch, " << report.missing << " missing, " << report.refused << " refused, "
      << report.unreadable << " unreadable\n";
  out.flush();
}

Status App::cmdVerify(const GlobalOptions&, const Words& words) {
  auto options = parseVerifyOptions(words);
  if (!options) return fail(options.error());
  auto report = mirror::verifyTree(options->dir, mirror::hashingThreads());
  if (!report) return fail(report.error());
  if (options->json) {
    // A failed JSON write ends the command with that write's error, before the pass check is
    // reached.
    if (auto written = json::writeJSON(out.data(), *report); !written) return written;
  } else {
    printVerifyReport(out, *report);
  }
  if (report->passed()) return {};
  // This counts every file that is not ok. For example, 10 files with 7 ok give "3 of 10 files in
  // DIR did not verify".
  const std::int64_t bad = static_cast<std::int64_t>(report->files.size()) - report->ok;
  return fail(std::to_string(bad) + " of " + std::to_string(report->files.size()) +
              " files in " + output::visible(options->dir) + " did not verify");
}

}  // namespace brelvix::app
