#pragma once

// The ".part" file of a download with the digest of every byte written to it, computed on a
// thread of its own beside receiving and writing.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "platform/fs.h"
#include "util/result.h"
#include "util/sha256.h"

namespace brelvix::download {

class BackgroundHash;  // hashed_part.cpp
struct Block;          // hashed_part.cpp

// Bytes are gathered into blocks, each written here and then hashed on the background thread;
// the memory is the same for any size of file. The engine removes the file on every way out
// unless it was renamed to the target or is kept for a resume.
class HashedPart {
 public:
  using BeforeHash = std::function<Status(std::string_view)>;

  // `beforeHash`, when set, runs on the hash side before each block (tests make it fail).
  explicit HashedPart(BeforeHash beforeHash);
  HashedPart(const HashedPart&) = delete;
  HashedPart& operator=(const HashedPart&) = delete;
  // Closes the file and stops the hash side; the file stays where it is.
  ~HashedPart();

  // Removes a file left by an earlier run and creates a fresh one. O_EXCL makes the creation
  // fail rather than follow a link planted at the path after the removal.
  Status create(const std::string& path);

  // Takes over the partial file of an earlier run, a regular file (a link is never followed),
  // and hashes what it holds, leaving the offset at its end; false when there is no such file
  // with bytes in it.
  Result<bool> adopt(const std::string& path);

  // Adds bytes at the end; a failure of the disk or of the hash side is returned.
  Status append(std::string_view bytes);

  // Writes what is gathered and closes the file, checked: a failed close may mean lost bytes.
  Status close();

  // The digest of every byte, once the hash side has caught up; its failure, if it had one.
  Result<std::string> digest();

  // Gives the file the target's name; the part is no longer this object's to remove.
  Status renameTo(const std::string& target);

  // Closes and removes the file.
  void discard();

  // Writes what is gathered, closes the file and leaves it where it is; the bytes it holds, or
  // nullopt (and the file removed) when they could not all be written.
  std::optional<std::int64_t> keep();

  bool isOpen() const { return file_.isOpen(); }
  const std::string& path() const { return path_; }
  // Every byte appended, written or still gathered.
  std::int64_t size() const { return size_; }

 private:
  Status startHash();
  Status writeBlock();
  Error failed();
  void closeQuietly();

  BeforeHash beforeHash_;
  platform::File file_;
  std::string path_;
  std::int64_t size_ = 0;
  std::optional<util::Sha256> hash_;
  // After hash_, so that the thread that updates it ends first.
  std::unique_ptr<BackgroundHash> hasher_;
  Block* block_ = nullptr;  // the block being filled
};

}  // namespace brelvix::download
