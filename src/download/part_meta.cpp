/*
 * Reads, writes and checks the resume record kept beside a partial file, and decides whether a
 * server's ranged answer continues that file. The record is a few "Key: value" lines. readMeta
 * refuses a file that is not this user's, that others may write, or that has more than one link,
 * and keeps the keys it knows. writeMetaAt removes the file and creates it anew exclusively, and
 * replaceMeta writes through a ".new" file and a rename. validatorOf picks what is stored as the
 * validator, and continuation checks a later 206 answer against it and the recorded length.
 */
#include "download/part_meta.h"

#include "platform/fs.h"
#include "platform/sha256.h"
#include "util/strings.h"

namespace brelvix::download {
namespace {

// A value that can go out again as a header line: no line breaks or NULs, and of sane length.
bool safeHeaderValue(std::string_view value) {
  for (char c : value) {
    if (c == '\r' || c == '\n' || c == '\0') return false;
  }
  // An empty value fails too, as does one over 1024 bytes; in readMeta such an If-Range line is
  // dropped and the validator stays empty.
  return !value.empty() && value.size() <= 1024;
}

// A record is read up to this much; ours are far shorter.
constexpr std::size_t kMaxRecord = 64 * 1024;

}  // namespace

std::string metaPath(const std::string& partPath) { return partPath + ".meta"; }

std::string downloadName(std::string_view what, std::string_view expectedSHA) {
  auto hash = platform::Sha256::create();
  if (!hash) return {};
  hash->update(what);
  hash->update("\n");
  hash->update(expectedSHA);
  return hash->finish();
}

Result<PartMeta> readMeta(const std::string& partPath) {
  const std::string path = metaPath(partPath);
  auto file = platform::openExistingRegular(path);
  if (!file) {
    return fail(platform::isNotExist(file.error()) ? "no " + path + " beside it"
                                                   : path + " is no regular file");
  }
  auto facts = platform::factsOf(*file);
  if (!facts) return fail(facts.error());
  // The facts come from the opened file rather than a second lookup of the path, so they describe
  // the very file that is then read.
  if (!facts->ownedByUser || facts->writableByOthers || facts->links != 1) {
    return fail(path + " is another user's, shared or linked");
  }
  // The piece map of a split part may run past one small read; a record is never this long.
  std::string whole;
  char buffer[4096];
  // Reading stops at end of file or once kMaxRecord bytes are gathered; the last read may pass
  // that by up to 4095 bytes, and nothing after it is read.
  while (whole.size() < kMaxRecord) {
    auto got = file->read(buffer, sizeof buffer);
    if (!got) return fail(got.error());
    if (*got == 0) break;
    whole.append(buffer, *got);
  }
  PartMeta meta;
  std::string_view text(whole);
  while (!text.empty()) {
    const std::size_t end = text.find('\n');
    const std::string_view line = text.substr(0, end);
    // A last line without a newline is still parsed; an empty line or an unknown key matches no
    // branch and is skipped.
    text = end == std::string_view::npos ? std::string_view{} : text.substr(end + 1);
    if (line.starts_with("If-Range: ") && safeHeaderValue(line.substr(10))) {
      meta.validator = std::string(line.substr(10));
    } else if (line.starts_with("Length: ")) {
      // A count that does not parse gives -1, the same as no Length line, so a malformed length
      // reads as unknown rather than zero.
      meta.total = util::parseCount(line.substr(8)).value_or(-1);
    } else if (line.starts_with("Download: ")) {
      meta.download = std::string(line.substr(10));
    } else if (line.starts_with("Part: ")) {
      meta.identity = std::string(line.substr(6));
    } else if (line.starts_with("Size: ")) {
      meta.size = util::parseCount(line.substr(6)).value_or(-1);
    } else if (line.starts_with("Pieces: ")) {
      meta.pieces = std::string(line.substr(8));
    }
  }
  return meta;
}

namespace {

Status writeMetaAt(const std::string& path, const PartMeta& meta) {
  (void)platform::removeFile(path);
  auto file = platform::createExclusive(path, 0600);
  if (!file) return fail(file.error());
  std::string text;
  if (!meta.download.empty()) text += "Download: " + meta.download + "\n";
  if (!meta.identity.empty()) text += "Part: " + meta.identity + "\n";
  // A negative size or total means unknown and is not written, so readMeta gives -1 back for it.
  if (meta.size >= 0) text += "Size: " + std::to_string(meta.size) + "\n";
  if (!meta.validator.empty()) text += "If-Range: " + meta.validator + "\n";
  if (meta.total >= 0) text += "Length: " + std::to_string(meta.total) + "\n";
  if (meta.pieces) text += "Pieces: " + *meta.pieces + "\n";
  if (auto written = file->writeAll(text); !written) return written;
  return file->close();
}

}  // namespace

Status writeMeta(const std::string& partPath, const PartMeta& meta) {
  return writeMetaAt(metaPath(partPath), meta);
}

Status replaceMeta(const std::string& partPath, const PartMeta& meta) {
  const std::string fresh = metaPath(partPath) + ".new";
  // On a failed write or rename the ".new" file is removed and the old record is left as it was.
  if (auto written = writeMetaAt(fresh, meta); !written) {
    (void)platform::removeFile(fresh);
    return written;
  }
  if (auto renamed = platform::renameFile(fresh, metaPath(partPath)); !renamed) {
    (void)platform::removeFile(fresh);
    return renamed;
  }
  return {};
}

std::string validatorOf(const http::HttpResponse& response) {
  // A weak ETag ("W/") is passed over, so Last-Modified is used when present.
  if (auto etag = response.header("ETag");
      etag && !etag->starts_with("W/") && safeHeaderValue(*etag)) {
    return std::string(*etag);
  }
  if (auto modified = response.header("Last-Modified"); modified && safeHeaderValue(*modified)) {
    return std::string(*modified);
  }
  return {};
}

bool isStrongETag(std::string_view validator) { return validator.starts_with('"'); }

std::optional<ContentRange> parseContentRange(std::string_view value) {
  value = util::trimSpace(value);
  if (!value.starts_with("bytes ")) return std::nullopt;
  value = util::trimSpace(value.substr(6));
  const std::size_t dash = value.find('-');
  const std::size_t slash = value.find('/');
  if (dash == std::string_view::npos || slash == std::string_view::npos || slash < dash) {
    return std::nullopt;
  }
  auto first = util::parseCount(value.substr(0, dash));
  auto last = util::parseCount(value.substr(dash + 1, slash - dash - 1));
  auto total = util::parseCount(value.substr(slash + 1));
  // "bytes 0-999/1000" passes; "bytes 0-1000/1000" fails because last reaches the total, and
  // "bytes 5-4/1000" fails because first exceeds last.
  if (!first || !last || !total || *first > *last || *last >= *total) return std::nullopt;
  return ContentRange{*first, *last, *total};
}

std::optional<ContentRange> continuation(const http::HttpResponse& response, std::int64_t from,
                                         const PartMeta& meta, bool verified) {
  auto range = parseContentRange(response.header("Content-Range").value_or(""));
  // With from 400 and a total of 1000 the answer must say "bytes 400-999/1000", and a known
  // Content-Length must be 600; a record total of -1 accepts any total.
  const bool sameFile =
      range && range->first == from && range->last == range->total - 1 &&
      (meta.total < 0 || range->total == meta.total) &&
      (response.contentLength < 0 || response.contentLength == range->total - from);
  // If-Range already asks the server for this; an answer naming another ETag is not trusted.
  auto etag = response.header("ETag");
  const bool tagged = isStrongETag(meta.validator);
  // With a digest to check, only an answer naming a different ETag is refused, and a date
  // validator or a missing ETag passes. Without one, the record must hold a strong ETag and the
  // answer must repeat it exactly.
  const bool sameTag = verified ? !tagged || !etag || *etag == meta.validator
                                : tagged && etag && *etag == meta.validator;
  if (!sameFile || !sameTag) return std::nullopt;
  return range;
}

}  // namespace brelvix::download
