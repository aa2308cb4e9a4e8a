#pragma once

// The digest of a file whose bytes arrive out of order from several connections, computed
// strictly in file order on a thread of its own, with bounded memory.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <utility>

#include "util/result.h"

namespace brelvix::download {

class OrderedHashState;  // ordered_hash.cpp
struct HashBlock;        // ordered_hash.cpp

// Bytes are handed in by Feeders, one for each run of consecutive bytes (a piece on one
// connection), in blocks from a fixed pool. A block at the first byte not yet hashed is hashed at
// once; one further on waits in memory until the bytes before it are in. The pool holds
// `capacity` bytes: a feeder that finds it empty waits for the hash to free a block, so the
// caller bounds what may run ahead (PiecePlan's window) and the pool is only the last guard.
class OrderedHash {
 public:
  // The bytes of one block of the pool; also a good step for reading a part back to hash it.
  static constexpr std::size_t kBlockSize = 256 * 1024;

  using BeforeHash = std::function<Status(std::string_view)>;
  // Called on the hashing thread, with no lock held, each time the hashed prefix grows.
  using Advanced = std::function<void(std::int64_t hashed)>;

  // Throws std::system_error when no thread can be started.
  OrderedHash(std::int64_t capacity, BeforeHash beforeHash, Advanced advanced);
  OrderedHash(const OrderedHash&) = delete;
  OrderedHash& operator=(const OrderedHash&) = delete;
  ~OrderedHash();

  // Hands in consecutive bytes from `offset` on. Not thread-safe itself: one feeder per thread.
  class Feeder {
   public:
    // Gets each block, with its offset, before it goes to the hash: a few large writes instead
    // of one for every chunk a connection delivers.
    using Writer = std::function<Status(std::int64_t offset, std::string_view bytes)>;

    Feeder(OrderedHash& hash, std::int64_t offset, Writer writer = {})
        : hash_(&hash), offset_(offset), writer_(std::move(writer)) {}
    Feeder(const Feeder&) = delete;
    Feeder& operator=(const Feeder&) = delete;
    ~Feeder();
    // Fails when the hash side has failed or was stopped, or the writer failed.
    Status add(std::string_view bytes);
    // Writes and hands in what is gathered; the next byte added follows on.
    Status flush();
    std::int64_t offset() const { return offset_; }

   private:
    OrderedHash* hash_;
    std::int64_t offset_;  // of the next byte added
    Writer writer_;
    struct HashBlock* block_ = nullptr;
    std::int64_t blockAt_ = 0;  // the offset of block_'s first byte
  };

  // Waits until `total` bytes are hashed and gives their digest; the hash side's failure, or
  // an error when it was stopped.
  Result<std::string> finish(std::int64_t total);
  // Ends the wait of every feeder and of finish: the download has failed.
  void stop();

  std::int64_t hashed() const;
  // The most bytes that were ever handed in and not yet hashed: what the window held.
  std::int64_t peakHeld() const;

 private:
  std::unique_ptr<OrderedHashState> state_;
};

}  // namespace brelvix::download
