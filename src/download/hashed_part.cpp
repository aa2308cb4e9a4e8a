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

namespace {

Error inUse(const std::string& path) {
  return Error{path + " is in use by another download", ErrorKind::File};
}

// Another run that makes the part between our removal and our creation wins it; past a few
// such turns the path is taken as in use.
constexpr int kCreateTries = 3;

}  // namespace

Result<HashedPart::Earlier> HashedPart::holdEarlier(const std::string& path) {
  release();
  path_ = path;
  auto held = platform::lockFile(path, platform::LockOpen::OpenExisting, 0);
  if (!held) {
    if (platform::isBusy(held.error())) return fail(inUse(path));
    return Earlier{!platform::isNotExist(held.error()), std::nullopt};
  }
  auto facts = held->facts();
  if (!facts) return fail(facts.error());
  held_ = std::move(*held);
  return Earlier{true, std::move(*facts)};
}

Status HashedPart::continueEarlier() {
  size_ = 0;
  if (auto started = startHash(); !started) return started;
  while (true) {
    Block* block = hasher_->acquire();
    if (block == nullptr) return fail(failed());
    auto got = file_().read(block->data.get(), kBlockSize);
    if (!got || *got == 0) {
      hasher_->release(block);
      if (!got) return fail(got.error());
      break;
    }
    block->size = *got;
    hasher_->submit(block);
    size_ += static_cast<std::int64_t>(*got);
  }
  return {};  // the offset now stands at the end, where the rest goes
}

Status HashedPart::create(const std::string& path) {
  closeQuietly();
  if (held_.isHeld() && made_ && path_ == path && size_ == 0 && file_().isOpen()) {
    return startHash();  // the empty file this run made for it
  }
  if (held_.isHeld() && path_ == path) {
    if (auto removed = held_.remove(); !removed) return removed;
  }
  release();
  path_ = path;
  for (int attempt = 0; attempt < kCreateTries; ++attempt) {
    auto made = platform::lockFile(path, platform::LockOpen::CreateNew, 0644);
    if (made) {
      held_ = std::move(*made);
      made_ = true;
      return startHash();
    }
    // Busy: another run took the new file before this one held it.
    if (platform::isBusy(made.error())) return fail(inUse(path));
    if (!platform::isExist(made.error())) return fail(made.error());
    // Something is there: a stale part is removed only once it is held, so never while another
    // run writes it; what is no regular file this user can open is no run's part.
    auto stale = platform::lockFile(path, platform::LockOpen::OpenExisting, 0);
    if (stale) {
      if (auto removed = stale->remove(); !removed) return removed;
    } else if (platform::isBusy(stale.error())) {
      return fail(inUse(path));
    } else if (!platform::isNotExist(stale.error())) {
      if (auto removed = platform::removeFile(path);
          !removed && !platform::isNotExist(removed.error())) {
        return removed;
      }
    }
  }
  return fail(inUse(path));
}

void HashedPart::keepUnhashed() {
  closeQuietly();
  size_ = 0;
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

Status HashedPart::close(bool durable) {
  if (auto written = writeBlock(); !written) return written;
  if (durable) {
    if (auto synced = file_().sync(); !synced) return synced;
  }
  return file_().close();
}

Result<std::string> HashedPart::digest() {
  if (auto drained = hasher_->drain(); !drained) return fail(drained.error());
  return hash_->finish();
}

Status HashedPart::renameTo(const std::string& target) {
  if (auto renamed = held_.renameTo(target); !renamed) return renamed;
  release();
  return {};
}

void HashedPart::discard() {
  closeQuietly();
  // A path that no longer names the held file is left alone: it is someone else's now.
  if (held_.isHeld()) (void)held_.remove();
  release();
}

void HashedPart::release() {
  closeQuietly();
  held_.release();
  path_.clear();
  size_ = 0;
  made_ = false;
}

Status HashedPart::startHash() {
  hasher_.reset();
  auto hash = platform::Sha256::create();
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
  if (block_ == nullptr || !isOpen()) return {};
  Block* block = std::exchange(block_, nullptr);
  if (auto written = file_().writeAll(block->bytes()); !written) {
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

// Stops the hash side; the file stays open and held.
void HashedPart::closeQuietly() {
  if (block_ != nullptr) hasher_->release(std::exchange(block_, nullptr));
  hasher_.reset();
}

}  // namespace brelvix::download
