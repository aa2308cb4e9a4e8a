// The resume record beside a partial file, of any content: what is read from it can go out again
// as a request header (no line break, no NUL, of sane length), its counts are never below -1, its
// piece map names only pieces of the file and lists them again as read, and a record written
// from sane values reads back as those values.

#include <stdlib.h>
#include <unistd.h>

#include <fstream>
#include <string>

#include "download/part_meta.h"
#include "download/piece_plan.h"
#include "fuzz_check.h"

namespace {

using brelvix::fuzz::check;

const std::string& partPath() {
  static const std::string path = [] {
    char dir[] = "/tmp/brelvix-fuzz-meta-XXXXXX";
    check(::mkdtemp(dir) != nullptr, "cannot make a temp directory");
    return std::string(dir) + "/pkg.zip.part";
  }();
  return path;
}

bool sane(std::string_view value) {
  return value.find_first_of(std::string_view("\r\n\0", 3)) == std::string_view::npos;
}

// A map of whole pieces, read against a file of a few pieces (as the record's rest is read): each
// index is one of the file's, and the plan holding them lists the same pieces back.
void checkPieces(std::string_view map) {
  constexpr int kPieces = 40;
  const auto whole = brelvix::download::parsePieceList(map, kPieces);
  if (!whole) return;
  brelvix::download::PiecePlan plan(kPieces * 10 - 3, 10, 8);
  for (int i : *whole) {
    check(i >= 0 && i < kPieces, "a piece outside the file", map);
    plan.holdPiece(i);
  }
  const auto again = brelvix::download::parsePieceList(plan.finishedList(), kPieces);
  check(again.has_value(), "the plan's own list does not read", plan.finishedList());
  std::vector<bool> first(kPieces), second(kPieces);
  for (int i : *whole) first[i] = true;
  for (int i : *again) second[i] = true;
  check(first == second, "the pieces read back otherwise", map);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text = brelvix::fuzz::asText(data, size);
  const std::string meta = brelvix::download::metaPath(partPath());
  {
    std::ofstream out(meta, std::ios::binary | std::ios::trunc);
    out.write(text.data(), static_cast<std::streamsize>(text.size()));
  }
  if (auto read = brelvix::download::readMeta(partPath())) {
    check(sane(read->validator) && read->validator.size() <= 1024, "a validator unfit for a header",
          read->validator);
    check(read->total >= -1 && read->size >= -1, "a count below -1");
    if (read->pieces) checkPieces(*read->pieces);
  }

  // Fields of the input as a record: written and read again, the same.
  const auto fields = brelvix::fuzz::splitFields(text);
  brelvix::download::PartMeta written;
  written.validator = fields[0].substr(0, 1024);
  // As the program writes them: a digest and a file identity, both short.
  if (fields.size() > 1) written.download = fields[1].substr(0, 256);
  if (fields.size() > 2) written.identity = fields[2].substr(0, 256);
  written.total = static_cast<std::int64_t>(text.size()) * 977 - 1;
  written.size = static_cast<std::int64_t>(fields.size()) - 2;
  if (fields.size() > 3) written.pieces = fields[3].substr(0, 1024);
  if (!sane(written.validator) || !sane(written.download) || !sane(written.identity) ||
      (written.pieces && !sane(*written.pieces))) {
    return 0;
  }
  check(brelvix::download::writeMeta(partPath(), written).has_value(), "the record not written");
  auto back = brelvix::download::readMeta(partPath());
  check(back.has_value(), "the record not read back");
  check(back->validator == written.validator && back->download == written.download &&
            back->identity == written.identity && back->total == written.total &&
            back->size == written.size && back->pieces == written.pieces,
        "the record reads back otherwise", fields[0]);
  return 0;
}
