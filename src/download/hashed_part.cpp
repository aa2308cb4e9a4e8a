#include "download/hashed_part.h"

#include <algorithm>
#include <array>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <mutex>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

namespace brelvix::download {

// The file goes to disk and to the digest in blocks of this size.
constexpr std::size_t kBlockSize = 256 * 1024;

// One block of the file on its way to disk and to the digest.
struct Block {
  std::unique_ptr<char[]> data = std::make_unique<char[]>(kBlockSize);
  std::size_t size = 0;
  std::string_view bytes() const { return {data.get(), size}; }
};

// Computes the digest on a thread of its own, beside receiving and writing: the blocks handed
// over are hashed in the order given, and come back to a small fixed pool for reuse, so the
// memory is the same for any size of file. The thread ends with the object.
class BackgroundHash {
 public:
  using Update = std::function<Status(std::string_view)>;

  // Throws std::system_error when no thread can be started.
  explicit BackgroundHash(Update update) : update_(std::move(update)) {
    for (Block& block : blocks_) free_.push_back(&block);
    worker_ = std::thread([this] { run(); });
  }
  BackgroundHash(const BackgroundHash&) = delete;
  BackgroundHash& operator=(const BackgroundHash&) = delete;
  ~BackgroundHash() {
    {
      std::lock_guard lock(mutex_);
      stop_ = true;
    }
    changed_.notify_all();
    worker_.join();
  }

  // An empty block to fill, waiting while all are in use; null once the hash side has failed.
  Block* acquire() {
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [&] { return !free_.empty() || failure_; });
    if (failure_) return nullptr;
    Block* block = free_.back();
    free_.pop_back();
    block->size = 0;
    return block;
  }

  // Hands a filled block over to be hashed after those before it.
  void submit(Block* block) {
    {
      std::lock_guard lock(mutex_);
      queue_.push_back(block);
    }
    changed_.notify_all();
  }

  // Gives back a block that is not to be hashed.
  void release(Block* block) {
    {
      std::lock_guard lock(mutex_);
      free_.push_back(block);
    }
    changed_.notify_all();
  }

  // Waits until every block handed over is hashed; the hash side's failure, if any.
  Status drain() {
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [&] { return (queue_.empty() && !busy_) || failure_; });
    if (failure_) return fail(*failure_);
    return {};
  }

  // The hash side's failure, if any, without waiting.
  std::optional<Error> failure() {
    std::lock_guard lock(mutex_);
    return failure_;
  }

 private:
  void run() {
    std::unique_lock lock(mutex_);
    while (true) {
      changed_.wait(lock, [&] { return stop_ || !queue_.empty(); });
      if (stop_) return;
      Block* block = queue_.front();
      queue_.pop_front();
      busy_ = !failure_;
      if (busy_) {
        lock.unlock();
        Status updated = update_(block->bytes());
        lock.lock();
        busy_ = false;
        if (!updated) failure_ = updated.error();
      }
      free_.push_back(block);
      changed_.notify_all();
    }
  }

  static constexpr std::size_t kBlocks = 4;
  Update update_;
  std::array<Block, kBlocks> blocks_;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<Block*> free_;
  std::deque<Block*> queue_;
  bool busy_ = false;
  bool stop_ = false;
  std::optional<Error> failure_;
  std::thread worker_;
};

HashedPart::HashedPart(BeforeHash beforeHash) : beforeHash_(std::move(beforeHash)) {}

HashedPart::~HashedPart() { closeQuietly(); }

Status HashedPart::create(const std::string& path) {
  closeQuietly();
  path_ = path;
  size_ = 0;
  (void)platform::removeFile(path_);
  auto file = platform::createExclusive(path_, 0644);
  if (!file) return fail(file.error());
  file_ = std::move(*file);
  return startHash();
}

Result<bool> HashedPart::adopt(const std::string& path) {
  closeQuietly();
  auto file = platform::openExistingRegular(path);
  if (!file) return false;
  file_ = std::move(*file);
  path_ = path;
  size_ = 0;
  if (auto started = startHash(); !started) return fail(started.error());
  while (true) {
    Block* block = hasher_->acquire();
    if (block == nullptr) return fail(failed());
    auto got = file_.read(block->data.get(), kBlockSize);
    if (!got || *got == 0) {
      hasher_->release(block);
      if (!got) return fail(got.error());
      break;
    }
    block->size = *got;
    hasher_->submit(block);
    size_ += static_cast<std::int64_t>(*got);
  }
  if (size_ == 0) {
    closeQuietly();
    return false;
  }
  return true;  // the offset now stands at the end, where the rest goes
}

Status HashedPart::append(std::string_view bytes) {
  while (!bytes.empty()) {
    if (block_ == nullptr) {
      block_ = hasher_->acquire();
      if (block_ == nullptr) return fail(failed());
    }
    const std::size_t n = std::min(kBlockSize - block_->size, bytes.size());
    std::memcpy(block_->data.get() + block_->size, bytes.data(), n);
    block_->size += n;
    size_ += static_cast<std::int64_t>(n);
    bytes.remove_prefix(n);
    if (block_->size == kBlockSize) {
      if (auto written = writeBlock(); !written) return written;
    }
  }
  return {};
}

Status HashedPart::close() {
  if (auto written = writeBlock(); !written) return written;
  return file_.close();
}

Result<std::string> HashedPart::digest() {
  if (auto drained = hasher_->drain(); !drained) return fail(drained.error());
  return hash_->finish();
}

Status HashedPart::renameTo(const std::string& target) {
  if (auto renamed = platform::renameFile(path_, target); !renamed) return renamed;
  path_.clear();
  return {};
}

void HashedPart::discard() {
  closeQuietly();
  if (!path_.empty()) (void)platform::removeFile(path_);
  path_.clear();
  size_ = 0;
}

std::optional<std::int64_t> HashedPart::keep() {
  if (!writeBlock()) {
    discard();
    return std::nullopt;
  }
  const std::int64_t kept = size_;
  closeQuietly();
  path_.clear();
  size_ = 0;
  return kept;
}

Status HashedPart::startHash() {
  hasher_.reset();
  auto hash = util::Sha256::create();
  if (!hash) {
    closeQuietly();
    return fail(hash.error());
  }
  hash_.emplace(std::move(*hash));
  try {
    hasher_ = std::make_unique<BackgroundHash>([this](std::string_view bytes) -> Status {
      if (beforeHash_) {
        if (auto ok = beforeHash_(bytes); !ok) return ok;
      }
      hash_->update(bytes);
      return {};
    });
  } catch (const std::system_error& e) {
    closeQuietly();
    return fail(std::string("sha256: cannot start the hashing thread: ") + e.what());
  }
  return {};
}

Status HashedPart::writeBlock() {
  if (block_ == nullptr || !file_.isOpen()) return {};
  Block* block = std::exchange(block_, nullptr);
  if (auto written = file_.writeAll(block->bytes()); !written) {
    hasher_->release(block);
    return written;
  }
  hasher_->submit(block);
  return {};
}

Error HashedPart::failed() {
  auto failure = hasher_->failure();
  return failure ? *failure : Error{"sha256: the hashing thread stopped"};
}

// Closes the descriptor and stops the hash side; the file stays.
void HashedPart::closeQuietly() {
  if (block_ != nullptr) hasher_->release(std::exchange(block_, nullptr));
  hasher_.reset();
  file_ = platform::File();
}

}  // namespace brelvix::download
