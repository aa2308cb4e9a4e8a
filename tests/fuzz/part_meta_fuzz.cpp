// The resume record beside a partial file, of any content: what is read from it can go out again
// as a request header (no line break, no NUL, of sane length), its counts are never below -1, and
// a record written from sane values reads back as those values.

#include <stdlib.h>
#include <unistd.h>

#include <fstream>
#include <string>

#include "download/part_meta.h"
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
  if (!sane(written.validator) || !sane(written.download) || !sane(written.identity)) return 0;
  check(brelvix::download::writeMeta(partPath(), written).has_value(), "the record not written");
  auto back = brelvix::download::readMeta(partPath());
  check(back.has_value(), "the record not read back");
  check(back->validator == written.validator && back->download == written.download &&
            back->identity == written.identity && back->total == written.total &&
            back->size == written.size,
        "the record reads back otherwise", fields[0]);
  return 0;
}
