// The in-order hash: bytes handed in out of order from several threads give the digest of the
// file, within the memory the caller allows; a failure or a stop ends every wait.

#include "download/ordered_hash.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include "support/payload.h"
#include "support/sha256.h"

namespace brelvix::download {
namespace {

using support::payload;
using support::sha256Hex;

TEST(OrderedHashTest, PiecesFromSeveralThreadsHashInFileOrder) {
  constexpr std::size_t kPiece = 1024 * 1024 + 17;  // not a whole number of blocks
  const std::string file = payload(6 * kPiece + 1000);
  OrderedHash hash(64 * 1024 * 1024, {}, {});
  std::vector<std::thread> threads;
  // The last piece first and the first one last: everything waits for the start.
  for (int i = 6; i >= 0; --i) {
    threads.emplace_back([&, i] {
      const std::size_t at = i * kPiece;
      const std::string_view piece = std::string_view(file).substr(at, kPiece);
      OrderedHash::Feeder feeder(hash, static_cast<std::int64_t>(at));
      for (std::size_t done = 0; done < piece.size(); done += 4099) {
        ASSERT_TRUE(feeder.add(piece.substr(done, 4099)));
      }
      ASSERT_TRUE(feeder.flush());
    });
  }
  auto digest = hash.finish(static_cast<std::int64_t>(file.size()));
  for (auto& t : threads) t.join();
  ASSERT_TRUE(digest) << digest.error().message;
  EXPECT_EQ(*digest, sha256Hex(file));
  EXPECT_EQ(hash.hashed(), static_cast<std::int64_t>(file.size()));
}

TEST(OrderedHashTest, AFeederAheadWaitsWhileThePoolIsFullAndAStopEndsEveryWait) {
  const std::string file = payload(4 * 1024 * 1024);
  std::atomic<std::int64_t> seen{0};
  OrderedHash hash(1024 * 1024, {}, [&](std::int64_t hashed) { seen = hashed; });
  // The second half arrives first and can only fill the pool: it waits, holding no more than the
  // pool, and so does the start, which the caller's window must prevent. A stop ends both.
  Status aheadAdded;
  std::thread ahead([&] {
    OrderedHash::Feeder feeder(hash, 2 * 1024 * 1024);
    aheadAdded = feeder.add(std::string_view(file).substr(2 * 1024 * 1024));
  });
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_EQ(hash.hashed(), 0);
  OrderedHash::Feeder first(hash, 0);
  // The start cannot get a block while the pool is full ahead of it: only a stop ends that.
  std::thread stopper([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    hash.stop();
  });
  EXPECT_FALSE(first.add(std::string_view(file).substr(0, 2 * 1024 * 1024)));
  stopper.join();
  ahead.join();
  EXPECT_FALSE(aheadAdded);
  EXPECT_LE(hash.peakHeld(), 1024 * 1024);
  EXPECT_FALSE(hash.finish(static_cast<std::int64_t>(file.size())));
}

TEST(OrderedHashTest, AFailureOnTheHashSideFailsTheFeedersAndTheDigest) {
  OrderedHash hash(1024 * 1024, [](std::string_view) -> Status { return fail("disk on fire"); },
                   {});
  OrderedHash::Feeder feeder(hash, 0);
  Status added;
  for (int i = 0; i < 64 && added; ++i) added = feeder.add(payload(64 * 1024));
  EXPECT_FALSE(added);
  auto digest = hash.finish(64 * 64 * 1024);
  ASSERT_FALSE(digest);
  EXPECT_EQ(digest.error().message, "disk on fire");
}

}  // namespace
}  // namespace brelvix::download
