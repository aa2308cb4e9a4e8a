#pragma once

// The ".part" file of a download with the digest of every byte written to it, computed on a
// thread of its own beside receiving and writing. The file is held (platform/locked_file.h)
// from the moment this run creates or takes it until it is renamed, kept or removed, so no two
// runs ever write, continue or rename the same part.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "download/ordered_hash.h"
#include "platform/fs.h"
#include "platform/locked_file.h"
#include "util/result.h"

namespace brelvix::download {

// Bytes are gathered into blocks, each written here and then hashed on the background thread
// (an OrderedHash fed in file order by one feeder); the memory is the same for any size of file. The engine removes the file on every way out
// unless it was renamed to the target or is kept for a resume.
class HashedPart {
 public:
  using BeforeHash = OrderedHash::BeforeHash;

  // `beforeHash`, when set, runs on the hash side before each block (tests make it fail).
  explicit HashedPart(BeforeHash beforeHash);
  HashedPart(const HashedPart&) = delete;
  HashedPart& operator=(const HashedPart&) = delete;
  // Closes the file and stops the hash side; the file stays where it is.
  ~HashedPart();

  // What an earlier run left at the path of a part.
  struct Earlier {
    bool present = false;  // anything at all is there
    // The facts of the regular file held now, or nullopt when it is none that this user can
    // open (a link, a directory, another user's file).
    std::optional<platform::FileFacts> held;
  };

  // Holds the file that an earlier run left at `path`, so that no other run writes, continues or
  // removes it while this one decides. A part that another run holds fails with "PATH is in use
  // by another download", and nothing is changed.
  Result<Earlier> holdEarlier(const std::string& path);

  // Hashes the bytes of the earlier file that holdEarlier holds and leaves the offset at their
  // end, where the rest goes.
  Status continueEarlier();

  // A fresh, empty part at `path`, created exclusively (never through a link) and held from its
  // creation until it is renamed, kept or discarded. Whatever was at the path is removed first:
  // a part this run holds, a stale one it takes hold of, or anything that is no regular file. A
  // part that another run holds fails as holdEarlier does, removing nothing.
  Status create(const std::string& path);

  // Stops hashing here and keeps the held file (fresh, or the earlier one holdEarlier holds) for
  // a download split over several connections: it writes each piece at its offset through
  // file() and hashes in file order itself. append and digest are then not to be used.
  void keepUnhashed();

  // The held file itself, for a split download that writes each piece at its offset and
  // hashes apart from this object.
  platform::File& file() { return file_(); }

  // Adds bytes at the end; a failure of the disk or of the hash side is returned.
  Status append(std::string_view bytes);

  // Writes what is gathered and closes the file, checked: a failed close may mean lost bytes.
  // With `durable`, the bytes are flushed to the disk first.
  Status close(bool durable = false);

  // The digest of every byte, once the hash side has caught up; its failure, if it had one.
  Result<std::string> digest();

  // Gives the file the target's name and lets go of it; the part is no longer this object's to
  // remove. Fails, renaming nothing, when the part's path no longer names the held file.
  Status renameTo(const std::string& target);

  // Closes and removes the file, if it is still the one this object holds, and lets go of it.
  void discard();

  // Lets go of the file, leaving it where it is (close() first writes what is gathered).
  void release();

  // What the system says of the held file: its size, links, owner and identity.
  Result<platform::FileFacts> facts() const { return held_.facts(); }

  bool isHeld() const { return held_.isHeld(); }
  bool isOpen() const { return held_.isHeld() && file_().isOpen(); }
  const std::string& path() const { return path_; }
  // Every byte appended, written or still gathered.
  std::int64_t size() const { return size_; }

 private:
  Status startHash();
  Status startFresh();
  void startAppending();
  Status stopOnFailure(Status status);
  void closeQuietly();
  platform::File& file_() { return held_.file(); }
  const platform::File& file_() const { return held_.file(); }

  BeforeHash beforeHash_;
  platform::LockedFile held_;
  bool made_ = false;  // this object created the held file
  std::string path_;
  std::int64_t size_ = 0;
  std::unique_ptr<OrderedHash> hasher_;
  // After hasher_, so that it gives its block back before the hash side ends.
  std::optional<OrderedHash::Feeder> feeder_;  // appends at the end of the file
};

}  // namespace brelvix::download
