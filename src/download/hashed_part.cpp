#include "download/hashed_part.h"

#include <system_error>
#include <utility>
#include <vector>

namespace brelvix::download {

namespace {
// What may be gathered, written and waiting for the hash at once: the memory is the same for
// any size of file.
constexpr std::int64_t kPartHashWindow = 1 << 20;
}  // namespace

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
  {
    // The earlier bytes go to the hash only: they are in the file already.
    OrderedHash::Feeder earlier(*hasher_, 0);
    std::vector<char> buffer(OrderedHash::kBlockSize);
    while (true) {
      auto got = file_().read(buffer.data(), buffer.size());
      if (!got) return fail(got.error());
      if (*got == 0) break;
      if (auto added = earlier.add({buffer.data(), *got}); !added) return added;
      size_ += static_cast<std::int64_t>(*got);
    }
    if (auto flushed = earlier.flush(); !flushed) return flushed;
  }
  startAppending();
  return {};  // the offset now stands at the end, where the rest goes
}

Status HashedPart::create(const std::string& path) {
  closeQuietly();
  if (held_.isHeld() && made_ && path_ == path && size_ == 0 && file_().isOpen()) {
    return startFresh();  // the empty file this run made for it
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
      return startFresh();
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
  Status added = feeder_->add(bytes);
  size_ = feeder_->offset();
  return stopOnFailure(std::move(added));
}

Status HashedPart::close(bool durable) {
  if (feeder_ && isOpen()) {
    if (auto flushed = stopOnFailure(feeder_->flush()); !flushed) return flushed;
  }
  if (durable) {
    if (auto synced = file_().sync(); !synced) return synced;
  }
  return file_().close();
}

Result<std::string> HashedPart::digest() { return hasher_->finish(size_); }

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
  closeQuietly();
  try {
    hasher_ = std::make_unique<OrderedHash>(kPartHashWindow, beforeHash_, OrderedHash::Advanced{});
  } catch (const std::system_error& e) {
    return fail(std::string("sha256: cannot start the hashing thread: ") + e.what());
  }
  return {};
}

Status HashedPart::startFresh() {
  if (auto started = startHash(); !started) return started;
  startAppending();
  return {};
}

void HashedPart::startAppending() {
  // Each block is written at the end, where the file's offset stands, then hashed.
  feeder_.emplace(*hasher_, size_, [this](std::int64_t, std::string_view bytes) {
    return file_().writeAll(bytes);
  });
}

// A block that failed to be written never reaches the hash: the hash side is stopped, so that
// the digest fails rather than waits for it.
Status HashedPart::stopOnFailure(Status status) {
  if (!status) hasher_->stop();
  return status;
}

// Stops the hash side; the file stays open and held.
void HashedPart::closeQuietly() {
  feeder_.reset();
  hasher_.reset();
}

}  // namespace brelvix::download
