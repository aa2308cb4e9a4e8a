// Free-form JSON against nlohmann on the same text. Where nlohmann takes the whole text as one
// value, ours must take it too and mean the same value; whatever ours takes, it writes as JSON
// that reads back as the same value and writes the same text again.

#include <nlohmann/json.hpp>

#include "fuzz_check.h"
#include "json/record_json.h"
#include "util/unicode.h"

using brelvix::fuzz::check;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text = brelvix::fuzz::asText(data, size);
  auto ours = brelvix::json::decodeValue(text);
  // nlohmann insists on valid UTF-8 and on nothing after the value, so where it accepts, the
  // text holds nothing that ours would repair or ignore.
  const nlohmann::json theirs = nlohmann::json::parse(text, nullptr, false);
  if (!theirs.is_discarded()) {
    check(ours.has_value(), "nlohmann reads a value that ours refuses",
          ours ? "" : ours.error().message);
  }
  if (!ours) return 0;

  const std::string written = brelvix::json::compactJSON(*ours);
  check(brelvix::util::toValidUTF8(written) == written, "written value is not valid UTF-8",
        written);
  const nlohmann::json reread = nlohmann::json::parse(written, nullptr, false);
  check(!reread.is_discarded(), "written value is not JSON", written);
  // nlohmann compares numbers by value, so 1.50 and 1.5, or a long integer kept as written and
  // the double nlohmann makes of it, are equal.
  if (!theirs.is_discarded()) {
    check(reread == theirs, "written value differs from nlohmann's reading",
          written + "\n" + theirs.dump());
  }
  auto again = brelvix::json::decodeValue(written);
  check(again.has_value(), "written value does not decode", written);
  check(brelvix::json::compactJSON(*again) == written, "second writing of the value differs",
        written);
  return 0;
}
