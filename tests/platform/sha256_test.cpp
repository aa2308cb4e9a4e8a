/*
 * Checks the streaming Sha256 wrapper against known digests for an empty, a short and a
 * million-byte input. Each input is fed whole and then in 4093-byte pieces, so the chunk
 * boundaries fall unevenly across the hash blocks.
 */
#include "platform/sha256.h"

#include <gtest/gtest.h>

namespace brelvix::platform {
namespace {

TEST(Sha256Test, MatchesKnownDigestsWhateverTheChunking) {
  const std::string million(1000000, 'a');
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
      {"abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
      {million, "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0"},
  };
  for (const auto& [input, digest] : cases) {
    SCOPED_TRACE(input.size());
    auto whole = Sha256::create();
    ASSERT_TRUE(whole);
    whole->update(input);
    EXPECT_EQ(whole->finish(), digest);

    auto pieces = Sha256::create();
    for (std::size_t i = 0; i < input.size(); i += 4093) {
      pieces->update(std::string_view(input).substr(i, 4093));
    }
    EXPECT_EQ(pieces->finish(), digest);
    // A second finish with no update between must give the empty-input digest, which shows that
    // finish resets the state.
    EXPECT_EQ(pieces->finish(), cases[0].second) << "finish starts a fresh digest";
  }
}

}  // namespace
}  // namespace brelvix::platform
