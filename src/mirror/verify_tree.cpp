/*
 * Verifies a directory against its SHA256SUMS list. verifyTree reads the list and turns each line
 * into a VerifiedFile, marking lines readSums refused as "refused" straight away. The remaining
 * entries are handed to check in parallel, each task writing only its own element. check settles
 * one status: missing, unreadable, refused when the resolved file lies outside the resolved
 * directory, mismatch, or ok. Counts and hashed bytes are summed once every task has run.
 */
#include "mirror/verify_tree.h"

#include <chrono>

#include "mirror/checksums.h"
#include "mirror/file_hash.h"
#include "mirror/layout.h"
#include "platform/fs.h"

namespace brelvix::mirror {
namespace {

// Checks one entry: its file must resolve to a regular file inside `realDir`, and hash to what
// the line says. The resolved path is what is opened, so no link is followed after the check.
void check(const std::string& dir, const std::string& realDir, VerifiedFile& file) {
  const std::string joined = platform::joinPath(dir, file.path);
  auto status = platform::statFile(joined);
  // Missing only when stat succeeds and reports no file; a failed stat falls through to realPath,
  // whose error decides.
  if (status && !status->exists) {
    file.status = "missing";
    file.error = "no such file";
    return;
  }
  auto real = platform::realPath(joined);
  if (!real) {
    // A link that leads nowhere, or a directory on the way that cannot be read.
    file.status = platform::isNotExist(real.error()) ? "missing" : "unreadable";
    file.error = real.error().message;
    return;
  }
  // Both paths are resolved, so a link inside the tree that points outside is refused before
  // anything is read.
  if (!isWithin(*real, realDir)) {
    file.status = "refused";
    file.error = "the path leaves the directory through a link";
    return;
  }
  auto digest = hashFile(*real);
  if (!digest) {
    file.status = "unreadable";
    file.error = digest.error().message;
    return;
  }
  // Bytes are kept for a mismatch too, so the report's total counts everything hashed.
  file.bytes = digest->bytes;
  if (digest->sha256 != file.sha256) {
    file.status = "mismatch";
    file.error = "sha256 " + digest->sha256 + " differs";
    return;
  }
  file.status = "ok";
}

}  // namespace

Result<VerifyReport> verifyTree(const std::string& dir, unsigned threads) {
  const auto started = std::chrono::steady_clock::now();
  const std::string listPath = platform::joinPath(dir, kSumsName);
  // Opening first makes a missing or unreadable list fail here; the handle is then replaced by a
  // default File before the text is read by its path.
  auto list = platform::openForReading(listPath);
  if (!list) return fail(list.error());
  list = platform::File();
  auto text = platform::readFile(listPath);
  if (!text) return fail(text.error());
  // The directory is resolved once and shared by every check.
  auto realDir = platform::realPath(dir);
  if (!realDir) return fail(realDir.error());

  VerifyReport report;
  report.dir = dir;
  for (const ReadLine& line : readSums(*text)) {
    VerifiedFile file;
    if (line.entry) {
      file.path = line.entry->path;
      file.sha256 = line.entry->sha256;
    } else {
      // A refused line that gives no path is named "line N" so it still shows in the report.
      file.path = line.path.empty() ? "line " + std::to_string(line.number) : line.path;
      file.status = "refused";
      file.error = "line " + std::to_string(line.number) + ": " + line.error;
    }
    report.files.push_back(std::move(file));
  }
  // Lines already refused keep their status and are not checked; the tasks share no element of
  // files.
  forEachInParallel(report.files.size(), threads, [&](std::size_t i) {
    if (report.files[i].status.empty()) check(dir, *realDir, report.files[i]);
  });
  // Tallied after forEachInParallel has returned, so every status is final.
  for (const VerifiedFile& file : report.files) {
    if (file.status == "ok") ++report.ok;
    if (file.status == "mismatch") ++report.mismatch;
    if (file.status == "missing") ++report.missing;
    if (file.status == "refused") ++report.refused;
    if (file.status == "unreadable") ++report.unreadable;
    report.bytes += file.bytes;
  }
  // The time covers reading the list as well as hashing.
  report.seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
  return report;
}

}  // namespace brelvix::mirror
