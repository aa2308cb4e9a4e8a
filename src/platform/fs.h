#pragma once

// The one file layer: every file and directory the program reads or writes goes through here.
// Paths are UTF-8 text; modes are POSIX permission bits, ignored where the file system has none.
// Failures come back as Errors of kind File in Go's wording ("open PATH: permission denied"),
// with the system's error code in `detail`.

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>

#include "util/result.h"

namespace brelvix::platform {

// Permission bits such as 0600; the Windows build ignores them.
using FileMode = unsigned;

// The system's handle of an open file, kept opaque: a descriptor on POSIX, a HANDLE on Windows.
using NativeHandle = std::intptr_t;
inline constexpr NativeHandle kInvalidHandle = -1;

// The system's reason for an error code (errno on POSIX, GetLastError or a socket error on
// Windows) as Go words it: "no such file or directory", "connection refused".
std::string systemErrorText(long code);

// Go's *PathError: "OPERATION PATH: reason", kind File, the code in `detail`.
Error pathError(std::string_view operation, std::string_view path, long code);

// True when the error is one of this layer's and says the file or directory does not exist.
bool isNotExist(const Error& error);

// An open file, owned: move-only, closed when it goes. Close it with close() wherever the data
// matters, since some file systems report a failed write only there.
class File {
 public:
  File() = default;
  // Takes ownership of an open handle; `path` names the file in error messages.
  File(NativeHandle handle, std::string path) : handle_(handle), path_(std::move(path)) {}
  File(const File&) = delete;
  File& operator=(const File&) = delete;
  File(File&& other) noexcept
      : handle_(std::exchange(other.handle_, kInvalidHandle)), path_(std::move(other.path_)) {}
  File& operator=(File&& other) noexcept {
    if (this != &other) {
      discard();
      handle_ = std::exchange(other.handle_, kInvalidHandle);
      path_ = std::move(other.path_);
    }
    return *this;
  }
  // Closes the file if it is still open, ignoring any failure.
  ~File() { discard(); }

  bool isOpen() const { return handle_ != kInvalidHandle; }
  const std::string& path() const { return path_; }
  NativeHandle handle() const { return handle_; }

  // Reads up to `size` bytes into `buffer` from the current position; 0 at the end of the file.
  // Fails with "read PATH: ...".
  Result<std::size_t> read(char* buffer, std::size_t size);
  // Writes every byte, resuming after short writes and interruptions; fails with "write PATH: ..".
  Status writeAll(std::string_view bytes);
  // Writes every byte at `offset`, leaving the current position alone; several threads may
  // write at once to parts of the file that do not overlap. Fails with "write PATH: ...".
  Status writeAt(std::int64_t offset, std::string_view bytes);
  // Reads up to `size` bytes at `offset`; 0 at the end of the file. Fails with "read PATH: ...".
  Result<std::size_t> readAt(std::int64_t offset, char* buffer, std::size_t size);
  // Flushes the file's data to the storage device; fails with "sync PATH: ...".
  Status sync();
  // Closes the file and reports the failure ("close PATH: ..."); the handle is gone either way.
  Status close();

 private:
  void discard();

  NativeHandle handle_ = kInvalidHandle;
  std::string path_;
};

// The whole content of a file. A missing file fails with an error for which isNotExist is true.
Result<std::string> readFile(const std::string& path);

// Creates a new file for writing with `mode`, failing if anything exists at the path, a
// symbolic link included (which is therefore never followed).
Result<File> createExclusive(const std::string& path, FileMode mode);

// Opens an existing regular file for reading and then writing on from where reading ended, never
// through a symbolic link: a link, a directory or any other kind of file fails ("open PATH: ..."),
// and a missing one fails with an error for which isNotExist is true.
Result<File> openExistingRegular(const std::string& path);

enum class WriteMode {
  Truncate,  // an existing file is emptied first
  Append,    // writes go to the end of an existing file
};

// Opens a file for writing, creating it with `mode` when missing (an existing file keeps its
// mode). The path is used as given: a symbolic link is followed.
Result<File> openForWriting(const std::string& path, WriteMode writeMode, FileMode mode);

struct ReplaceOptions {
  FileMode fileMode = 0600;       // for a new file; an existing one keeps its own mode
  FileMode directoryMode = 0700;  // for each missing directory above the file
};

// Replaces the file at `path` with `content` atomically: missing directories are made, a
// temporary file beside the target is written, flushed and closed, then renamed over it and the
// directory flushed. On failure the old file is as it was and no temporary is left. When `path`
// is a symbolic link, the file it finally points to is replaced and the link kept. Errors name
// the temporary file for writes and the target for the rename ("rename PATH: ...").
Status replaceFile(const std::string& path, std::string_view content,
                   const ReplaceOptions& options = {});

// Creates `path` and every missing directory above it, each with `mode` (less the umask, as
// mkdir does); existing directories are left as they are. A component that exists but is not a
// directory fails with "mkdir COMPONENT: not a directory".
Status makeDirectories(const std::string& path, FileMode mode);

// Removes a file (or an empty directory); fails with "remove PATH: ...".
Status removeFile(const std::string& path);

// Renames `from` to `to`, replacing a file at `to`; fails with "rename FROM TO: ...".
Status renameFile(const std::string& from, const std::string& to);

// True when `path` names a directory (following symbolic links).
bool isDirectory(const std::string& path);

// What is at a path, the last element not followed when it is a symbolic link.
struct FileStatus {
  bool exists = false;
  bool regular = false;        // a plain file: no directory, link or device
  std::int64_t size = 0;       // bytes, for a regular file
  std::int64_t modified = 0;   // last write, in nanoseconds since 1970 (as fine as the system keeps)
};

// The status of `path`; a missing path is no error (exists false). Fails with "lstat PATH: ...".
Result<FileStatus> statFile(const std::string& path);

// Opens an existing regular file for reading only, never through a link at its last element: a
// link, a directory or a device fails ("open PATH: ..."), a missing file with an error for which
// isNotExist is true.
Result<File> openForReading(const std::string& path);

// The absolute path with every symbolic link (and on Windows every junction) resolved, of an
// existing file or directory. Fails with "realpath PATH: ...".
Result<std::string> realPath(const std::string& path);

// Flushes a directory's entries (the names created, renamed or removed in it) to the disk. Best
// effort, as some file systems refuse it; nothing to do on Windows, whose renames write through.
void syncDirectory(const std::string& path);

// The lexically shortest equivalent path, as Go's filepath.Clean: doubled separators and "."
// elements removed, ".." resolved against the element before it; "" gives ".".
std::string cleanPath(std::string_view path);

// Everything but the last element, cleaned, as Go's filepath.Dir: "a/b" gives "a", "b" gives
// ".", "/b" gives "/".
std::string parentDirectory(std::string_view path);

// `directory` and `name` joined by one separator (no cleaning); an empty directory gives `name`.
std::string joinPath(std::string_view directory, std::string_view name);

// The path made absolute against the working directory and cleaned, as Go's filepath.Abs.
// Fails when the working directory cannot be found ("getwd: ...").
Result<std::string> absolutePath(std::string_view path);

}  // namespace brelvix::platform
