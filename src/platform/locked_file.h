#pragma once

// Files that one run holds for itself: the partial file of a download while it is written, the
// lock file of the configuration while it is changed. Another process asking for a file that is
// held is refused at once (isBusy), so the caller decides whether and how long to try again.
// POSIX: an flock(2) lock on the open file; Windows: the file opened without write or delete
// sharing. Either way the system lets go when the process ends, however it ends.

#include <cstdint>
#include <string>

#include "platform/fs.h"
#include "util/result.h"

namespace brelvix::platform {

// What decides whether a file found on disk may be taken as one's own.
struct FileFacts {
  std::int64_t size = 0;
  std::uint64_t links = 0;
  // Owned by the running user (Windows: by the user's SID, or by the owner the user's token
  // gives to what it creates, such as the Administrators group of an elevated run).
  bool ownedByUser = false;
  // Writable by another user through a group or other write bit (POSIX only; false on Windows,
  // where the owner decides the permission list).
  bool writableByOthers = false;
  // The device (volume) and file number: the same text for the same file.
  std::string identity;
};

// The facts of an open file. Fails with "stat PATH: ...".
Result<FileFacts> factsOf(const File& file);

enum class LockOpen {
  CreateNew,     // a new file; fails when anything is at the path, a link included
  OpenExisting,  // an existing regular file, never through a link
  OpenAlways,    // an existing regular file, or a new one when there is none
};

// A file held by this process until release() or destruction.
class LockedFile {
 public:
  LockedFile() = default;
  LockedFile(File file, File hold)
      : file_(std::move(file)), hold_(std::move(hold)), path_(hold_.path()) {}
  LockedFile(LockedFile&&) noexcept = default;
  LockedFile& operator=(LockedFile&&) noexcept = default;
  ~LockedFile() = default;

  bool isHeld() const { return hold_.isOpen(); }
  const std::string& path() const { return path_; }
  // The file, open for reading and writing from its start. Closing it (checked, as the data
  // needs) keeps the file held.
  File& file() { return file_; }
  const File& file() const { return file_; }
  Result<FileFacts> facts() const { return factsOf(hold_); }

  // Gives the held file the name `to` in the same directory, replacing a file there; it stays
  // held under its new name. Fails, renaming nothing, when the path no longer names the held
  // file ("rename FROM TO: ...").
  Status renameTo(const std::string& to);
  // Removes the held file and lets go of it. Fails, removing nothing, when the path no longer
  // names the held file ("remove PATH: ...").
  Status remove();
  // Closes the file and lets go of it.
  void release() {
    file_ = File();
    hold_ = File();
  }

 private:
  File file_;
  File hold_;          // the same open file, which carries the hold
  std::string path_;  // where the held file is now
};

// Opens the file at `path` as `how` says (a new file gets `mode`) and holds it. A file that
// another process holds fails with an error for which isBusy is true ("lock PATH: ...").
Result<LockedFile> lockFile(const std::string& path, LockOpen how, FileMode mode);

// True when the error says that another process holds the file.
bool isBusy(const Error& error);

// True when the error says that something was already at the path of a new file.
bool isExist(const Error& error);

}  // namespace brelvix::platform
