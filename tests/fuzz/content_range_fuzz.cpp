// Content-Range of any text, and whether an answer continues a partial file: a parsed range is
// one that fits its file (0 <= first <= last < total), a written range reads back as itself, and
// an answer taken as a continuation holds exactly the rest of the file from the part's end.

#include <cstring>
#include <string>

#include "download/part_meta.h"
#include "fuzz_check.h"
#include "http/http.h"

namespace {

using brelvix::fuzz::check;
using brelvix::download::ContentRange;

std::int64_t takeCount(std::string_view& bytes) {
  std::uint64_t raw = 0;
  const std::size_t n = bytes.size() < 8 ? bytes.size() : 8;
  std::memcpy(&raw, bytes.data(), n);
  bytes.remove_prefix(n);
  // Below 10^18: the 18 digits at most that a count may have.
  return static_cast<std::int64_t>(raw % 1000000000000000000ULL);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view bytes = brelvix::fuzz::asText(data, size);
  const std::int64_t a = takeCount(bytes), b = takeCount(bytes), c = takeCount(bytes);
  const auto fields = brelvix::fuzz::splitFields(bytes);

  if (const auto range = brelvix::download::parseContentRange(fields[0])) {
    check(range->first >= 0 && range->first <= range->last && range->last < range->total,
          "a range that does not fit its file", fields[0]);
  }
  // A range written the way servers write it reads back as itself, when it fits.
  const std::string written =
      "bytes " + std::to_string(a) + "-" + std::to_string(b) + "/" + std::to_string(c);
  const auto read = brelvix::download::parseContentRange(written);
  check(read.has_value() == (a <= b && b < c), "a range read wrongly", written);
  if (read) check(read->first == a && read->last == b && read->total == c, "a range changed", written);

  // An answer to a request for the rest of a part of `from` bytes.
  brelvix::http::HttpResponse answer;
  answer.status = 206;
  answer.headers = {{"Content-Range", fields[0]}};
  if (fields.size() > 1) answer.headers.push_back({"ETag", fields[1]});
  answer.contentLength = (c & 1) ? -1 : c >> 1;
  brelvix::download::PartMeta meta;
  meta.validator = fields.size() > 2 ? fields[2] : "";
  meta.total = (b & 1) ? -1 : b >> 1;
  const std::int64_t from = a;
  for (bool verified : {false, true}) {
    if (const auto range = brelvix::download::continuation(answer, from, meta, verified)) {
      check(range->first == from && range->last == range->total - 1,
            "a continuation that is not the rest of the file", fields[0]);
      check(meta.total < 0 || range->total == meta.total, "a continuation of another length",
            fields[0]);
      check(answer.contentLength < 0 || answer.contentLength == range->total - from,
            "a body longer or shorter than the rest", fields[0]);
    }
  }
  return 0;
}
