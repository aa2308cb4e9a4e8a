/*
 * Hashes bytes that arrive out of order in strict file order, on one worker thread, using a fixed
 * pool of equal blocks. A Feeder fills a block, optionally writes it through its writer, and
 * submits it keyed by its starting offset. The worker hashes a block only when its offset equals
 * the count of bytes hashed so far, then returns it to the pool. This bounds memory, because
 * acquire waits for a free block. finish waits until the requested total is hashed and ends the
 * worker.
 */
#include "download/ordered_hash.h"

#include <algorithm>
#include <condition_variable>
#include <cstring>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "platform/memory.h"
#include "platform/sha256.h"

namespace brelvix::download {

namespace {
constexpr std::size_t kOrderedBlockSize = OrderedHash::kBlockSize;
}  // namespace

// One block of the pool: a slice of its one buffer.
struct HashBlock {
  char* data = nullptr;
  std::size_t size = 0;
};

class OrderedHashState {
 public:
  // Capacity is rounded up to whole blocks, with at least two. For example, a capacity of two and
  // a half blocks gives three, and a capacity of zero gives two.
  OrderedHashState(std::int64_t capacity, OrderedHash::BeforeHash beforeHash,
                   OrderedHash::Advanced advanced)
      : limit_(static_cast<std::size_t>(
            std::max<std::int64_t>(2, (capacity + kOrderedBlockSize - 1) / kOrderedBlockSize))),
        beforeHash_(std::move(beforeHash)),
        advanced_(std::move(advanced)),
        memory_(limit_ * kOrderedBlockSize),
        blocks_(limit_) {}

  // When the buffer or the hash cannot be made, the failure is recorded and no worker starts.
  // acquire then returns null at once, and finish and failed report that error.
  void start() {
    if (memory_.data() == nullptr) {
      failure_ = Error{"cannot reserve " + std::to_string(limit_ * kOrderedBlockSize >> 20) +
                       " MiB for the pieces ahead of the hash"};
      return;
    }
    auto hash = platform::Sha256::create();
    if (!hash) {
      failure_ = hash.error();
      return;
    }
    hash_.emplace(std::move(*hash));
    worker_ = std::thread([this] { run(); });
  }

  ~OrderedHashState() {
    stop();
    if (worker_.joinable()) worker_.join();
  }

  // A block to fill: the one freed last, whose memory is the most likely to be in the caches,
  // else one never used, from the start of the buffer up, so that memory is touched only as far
  // as the download needs it. Null once stopped or failed.
  HashBlock* acquire() {
    std::unique_lock lock(mutex_);
    // This wait is the back-pressure: a feeder that runs ahead of the hash blocks here until the
    // worker frees a block.
    changed_.wait(lock, [&] { return !free_.empty() || made_ < limit_ || ended(); });
    if (ended()) return nullptr;
    HashBlock* block = nullptr;
    if (!free_.empty()) {
      block = free_.back();
      free_.pop_back();
    } else {
      block = &blocks_[made_];
      block->data = memory_.data() + made_ * kOrderedBlockSize;
      ++made_;
    }
    block->size = 0;
    ++inUse_;
    // The peak counts blocks held at once, whether being filled, queued or being hashed. peakHeld
    // reports it in bytes.
    peak_ = std::max(peak_, inUse_);
    return block;
  }

  void release(HashBlock* block) {
    {
      std::lock_guard lock(mutex_);
      free_.push_back(block);
      --inUse_;
    }
    changed_.notify_all();
  }

  void submit(std::int64_t offset, HashBlock* block) {
    // An empty block is not queued. The map holds one block per offset, so an empty block at the
    // same offset as the next full one would collide with it.
    if (block->size == 0) {
      release(block);
      return;
    }
    {
      std::lock_guard lock(mutex_);
      waiting_.emplace(offset, block);
    }
    changed_.notify_all();
  }

  Result<std::string> finish(std::int64_t total) {
    std::unique_lock lock(mutex_);
    // A feeder failure leaves hashed_ short of total forever, so this wait ends only because
    // stop() or a hash failure sets ended().
    changed_.wait(lock, [&] { return hashed_ >= total || ended(); });
    if (failure_) return fail(*failure_);
    if (hashed_ < total) return fail("sha256: the hashing thread stopped");
    // Stopping here lets the worker leave its loop. The destructor then joins it.
    stopped_ = true;
    changed_.notify_all();
    return hash_->finish();
  }

  void stop() {
    {
      std::lock_guard lock(mutex_);
      stopped_ = true;
    }
    changed_.notify_all();
  }

  Status failed() {
    std::lock_guard lock(mutex_);
    if (failure_) return fail(*failure_);
    return fail("sha256: the hashing thread stopped");
  }

  std::int64_t hashed() {
    std::lock_guard lock(mutex_);
    return hashed_;
  }

  std::int64_t peakHeld() {
    std::lock_guard lock(mutex_);
    return static_cast<std::int64_t>(peak_ * kOrderedBlockSize);
  }

 private:
  bool ended() const { return stopped_ || failure_.has_value(); }

  void run() {
    std::unique_lock lock(mutex_);
    while (true) {
      changed_.wait(lock, [&] {
        // Only the block that starts exactly at the hashed prefix may go next. Later blocks wait
        // in the map, even if they arrived first.
        return ended() || (!waiting_.empty() && waiting_.begin()->first == hashed_);
      });
      if (ended()) return;
      HashBlock* block = waiting_.begin()->second;
      waiting_.erase(waiting_.begin());
      // The lock is dropped while hashing, so that feeders can acquire and submit meanwhile.
      lock.unlock();
      const std::string_view bytes(block->data, block->size);
      Status ok = beforeHash_ ? beforeHash_(bytes) : Status{};
      if (ok) hash_->update(bytes);
      lock.lock();
      // A failed block still counts as hashed and is freed. The failure then ends the loop on the
      // next turn.
      if (!ok) failure_ = ok.error();
      hashed_ += static_cast<std::int64_t>(block->size);
      free_.push_back(block);
      --inUse_;
      const std::int64_t now = hashed_;
      changed_.notify_all();
      // The progress callback runs outside the lock with the new prefix length, and only after a
      // successful block.
      if (advanced_ && ok) {
        lock.unlock();
        advanced_(now);
        lock.lock();
      }
    }
  }

  const std::size_t limit_;
  OrderedHash::BeforeHash beforeHash_;
  OrderedHash::Advanced advanced_;
  std::optional<platform::Sha256> hash_;
  std::mutex mutex_;
  std::condition_variable changed_;
  platform::LargeBuffer memory_;  // the blocks' bytes, one after the other
  std::vector<HashBlock> blocks_;
  std::size_t made_ = 0;  // blocks handed out at least once
  std::vector<HashBlock*> free_;
  // Keyed by start offset, so begin() is always the lowest waiting block.
  std::map<std::int64_t, HashBlock*> waiting_;  // by offset, ahead of the hashed prefix
  std::size_t inUse_ = 0;
  std::size_t peak_ = 0;
  std::int64_t hashed_ = 0;
  bool stopped_ = false;
  std::optional<Error> failure_;
  std::thread worker_;
};

OrderedHash::OrderedHash(std::int64_t capacity, BeforeHash beforeHash, Advanced advanced)
    : state_(std::make_unique<OrderedHashState>(capacity, std::move(beforeHash),
                                                std::move(advanced))) {
  state_->start();
}

OrderedHash::~OrderedHash() = default;

Result<std::string> OrderedHash::finish(std::int64_t total) { return state_->finish(total); }
void OrderedHash::stop() { state_->stop(); }
std::int64_t OrderedHash::hashed() const { return state_->hashed(); }
std::int64_t OrderedHash::peakHeld() const { return state_->peakHeld(); }

OrderedHash::Feeder::~Feeder() {
  // A block still being filled is handed back unhashed, and its bytes never reach the digest.
  if (block_ != nullptr) hash_->state_->release(block_);
}

Status OrderedHash::Feeder::add(std::string_view bytes) {
  while (!bytes.empty()) {
    if (block_ == nullptr) {
      block_ = hash_->state_->acquire();
      if (block_ == nullptr) return hash_->state_->failed();
      // Records where the block's first byte lies in the stream. This becomes its key for
      // ordering.
      blockAt_ = offset_;
    }
    const std::size_t n = std::min(kOrderedBlockSize - block_->size, bytes.size());
    std::memcpy(block_->data + block_->size, bytes.data(), n);
    block_->size += n;
    offset_ += static_cast<std::int64_t>(n);
    bytes.remove_prefix(n);
    if (block_->size == kOrderedBlockSize) {
      if (auto flushed = flush(); !flushed) return flushed;
    }
  }
  return {};
}

Status OrderedHash::Feeder::flush() {
  if (block_ == nullptr) return {};
  HashBlock* block = std::exchange(block_, nullptr);
  // The block is written before it is hashed. A failed write frees the block without submitting
  // it, so the hash never reaches the total, and the caller must stop the hash.
  if (writer_ && block->size > 0) {
    if (auto written = writer_(blockAt_, {block->data, block->size}); !written) {
      hash_->state_->release(block);
      return written;
    }
  }
  hash_->state_->submit(blockAt_, block);
  return {};
}

}  // namespace brelvix::download
