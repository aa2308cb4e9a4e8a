// Every answer the portal can send, decoded, written and decoded again: the second writing must
// equal the first, and the written text must be JSON and valid UTF-8. The first byte of the input
// picks the answer type, the rest is the answer's body.

#include <nlohmann/json.hpp>

#include "api/records.h"
#include "fuzz_check.h"
#include "json/record_json.h"
#include "util/unicode.h"

namespace {

using brelvix::fuzz::check;

void checkWritten(const std::string& written) {
  check(brelvix::util::toValidUTF8(written) == written, "written text is not valid UTF-8", written);
  check(nlohmann::json::accept(written), "written text is not JSON", written);
}

template <class R>
void roundTrip(std::string_view body) {
  auto first = brelvix::json::decodeRecord<R>(body);
  if (!first) return;
  const std::string written = brelvix::json::compactJSON(*first);
  checkWritten(written);
  auto second = brelvix::json::decodeRecord<R>(written);
  check(second.has_value(), "written text does not decode",
        written + "\n" + (second ? "" : second.error().message));
  check(brelvix::json::compactJSON(*second) == written, "second writing differs", written);
}

// The manifest and the report answer: free-form objects.
void roundTripObject(std::string_view body) {
  auto first = brelvix::json::decodeObject(body);
  if (!first) return;
  const std::string written = brelvix::json::compactJSON(*first);
  checkWritten(written);
  auto second = brelvix::json::decodeObject(written);
  check(second.has_value(), "written object does not decode", written);
  check(brelvix::json::compactJSON(*second) == written, "second writing of the object differs",
        written);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  namespace api = brelvix::api;
  const std::string_view body = brelvix::fuzz::asText(data + 1, size - 1);
  switch (data[0] % 9) {
    case 0:
      roundTrip<api::Session>(body);
      break;
    case 1:
      roundTrip<api::Bootstrap>(body);
      break;
    case 2:
      roundTrip<api::Dashboard>(body);
      break;
    case 3:
      roundTrip<api::ReleasesResponse>(body);
      break;
    case 4:
      roundTrip<api::ArtifactsResponse>(body);
      break;
    case 5:
      roundTrip<api::LicenseResponse>(body);
      break;
    case 6:
      roundTrip<api::FeedsResponse>(body);
      break;
    case 7:
      roundTrip<api::APIError>(body);
      break;
    default:
      roundTripObject(body);
      break;
  }
  return 0;
}
