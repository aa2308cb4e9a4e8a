#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <system_error>
#include <vector>

#include "platform/fs.h"
#include "platform/fs_system.h"

namespace brelvix::platform {

using sys::hasNul;
using sys::linkError;

namespace {

int fdOf(NativeHandle handle) { return static_cast<int>(handle); }

// The file a replacement must write: `path` itself or, when it is a symbolic link (or a chain
// of them), the file it finally points to, so that the rename keeps every link.
Result<std::string> resolveLinks(const std::string& path) {
  std::string current = path;
  for (int depth = 0; depth < 40; ++depth) {
    struct stat info {};
    if (::lstat(current.c_str(), &info) != 0) {
      // A new file, or a link to one not yet made; a parent that is no directory is reported
      // when the directories are made.
      if (errno == ENOENT || errno == ENOTDIR) return current;
      return fail(pathError("lstat", current, errno));
    }
    if (!S_ISLNK(info.st_mode)) return current;
    std::string target(static_cast<std::size_t>(info.st_size > 0 ? info.st_size : 256) + 1, '\0');
    ssize_t n = 0;
    for (;;) {
      n = ::readlink(current.c_str(), target.data(), target.size());
      if (n < 0) return fail(pathError("readlink", current, errno));
      if (static_cast<std::size_t>(n) < target.size()) break;
      target.resize(target.size() * 2);
    }
    target.resize(static_cast<std::size_t>(n));
    current = target.starts_with('/') ? target : joinPath(sys::rawParent(current), target);
  }
  return fail(pathError("stat", path, ELOOP));
}

}  // namespace

namespace sys {

char separator() { return '/'; }
bool isSeparator(char c) { return c == '/'; }
std::size_t volumeLength(std::string_view) { return 0; }
long invalidNameCode() { return EINVAL; }
long notDirectoryCode() { return ENOTDIR; }

Entry probe(const std::string& path, long& code) {
  struct stat info {};
  if (::stat(path.c_str(), &info) == 0) return S_ISDIR(info.st_mode) ? Entry::Directory : Entry::Other;
  // With ENOTDIR a component above is not a directory; the walk finds and names it.
  if (errno == ENOENT || errno == ENOTDIR) return Entry::Missing;
  code = errno;
  return Entry::Unknown;
}

long makeDirectory(const std::string& path, FileMode mode) {
  return ::mkdir(path.c_str(), static_cast<mode_t>(mode)) == 0 ? 0 : errno;
}

Result<std::string> replacementTarget(const std::string& path) { return resolveLinks(path); }

Result<File> createTemporary(const std::string& prefix, const std::string& target,
                             FileMode mode) {
  mode_t keep = static_cast<mode_t>(mode);
  struct stat info {};
  if (::stat(target.c_str(), &info) == 0 && S_ISREG(info.st_mode)) keep = info.st_mode & 07777;
  // mkstemp creates with O_EXCL and mode 0600, so nothing planted under the name is followed
  // and the content is never readable by others before its mode is set.
  std::string pattern = prefix + "XXXXXX";
  const int fd = ::mkostemp(pattern.data(), O_CLOEXEC);
  if (fd < 0) return fail(pathError("open", pattern, errno));
  File file(fd, pattern);
  if (keep != 0600 && ::fchmod(fd, keep) != 0) {
    const int code = errno;
    file = File();
    ::unlink(pattern.c_str());
    return fail(pathError("chmod", pattern, code));
  }
  return file;
}

long replaceWith(const std::string& temporary, const std::string& target, const std::string& dir) {
  if (::rename(temporary.c_str(), target.c_str()) != 0) return errno;
  syncDirectory(dir);
  return 0;
}

}  // namespace sys

std::string systemErrorText(long code) {
  // The generic category gives the C library's text without touching the shared strerror
  // buffer; Go's texts are the same, starting in lower case.
  std::string reason = std::error_code(static_cast<int>(code), std::generic_category()).message();
  if (!reason.empty() && reason[0] >= 'A' && reason[0] <= 'Z') {
    reason[0] = static_cast<char>(reason[0] - 'A' + 'a');
  }
  return reason;
}

bool isNotExist(const Error& error) {
  return error.kind == ErrorKind::File && error.detail == ENOENT;
}

void File::discard() {
  if (handle_ != kInvalidHandle) ::close(fdOf(std::exchange(handle_, kInvalidHandle)));
}

Status File::writeAll(std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t n = ::write(fdOf(handle_), bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return fail(pathError("write", path_, errno));
    }
    // A regular file never takes nothing without an error; looping would never end.
    if (n == 0) return fail(pathError("write", path_, EIO));
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return {};
}

Status File::writeAt(std::int64_t offset, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t n =
        ::pwrite(fdOf(handle_), bytes.data(), bytes.size(), static_cast<off_t>(offset));
    if (n < 0) {
      if (errno == EINTR) continue;
      return fail(pathError("write", path_, errno));
    }
    if (n == 0) return fail(pathError("write", path_, EIO));
    bytes.remove_prefix(static_cast<std::size_t>(n));
    offset += n;
  }
  return {};
}

Result<std::size_t> File::readAt(std::int64_t offset, char* buffer, std::size_t size) {
  for (;;) {
    const ssize_t got = ::pread(fdOf(handle_), buffer, size, static_cast<off_t>(offset));
    if (got >= 0) return static_cast<std::size_t>(got);
    if (errno != EINTR) return fail(pathError("read", path_, errno));
  }
}

Status File::sync() {
  if (::fsync(fdOf(handle_)) != 0) return fail(pathError("sync", path_, errno));
  return {};
}

Status File::close() {
  if (handle_ == kInvalidHandle) return fail(pathError("close", path_, EBADF));
  // The descriptor is released even when close reports an error, so it is never retried.
  if (::close(fdOf(std::exchange(handle_, kInvalidHandle))) != 0) {
    return fail(pathError("close", path_, errno));
  }
  return {};
}

Result<std::string> readFile(const std::string& path) {
  if (hasNul(path)) return fail(pathError("open", path, EINVAL));
  int fd = -1;
  do {
    fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) return fail(pathError("open", path, errno));
  File file(fd, path);

  std::string content;
  struct stat info {};
  if (::fstat(fd, &info) == 0 && S_ISREG(info.st_mode) && info.st_size > 0) {
    content.reserve(static_cast<std::size_t>(info.st_size));
  }
  char buffer[64 * 1024];
  for (;;) {
    const ssize_t got = ::read(fd, buffer, sizeof buffer);
    if (got > 0) {
      content.append(buffer, static_cast<std::size_t>(got));
    } else if (got == 0) {
      break;
    } else if (errno != EINTR) {
      return fail(pathError("read", path, errno));
    }
  }
  // Nothing was written, so a failed close loses nothing; the destructor closes.
  return content;
}

Result<File> openExistingRegular(const std::string& path) {
  if (hasNul(path)) return fail(pathError("open", path, EINVAL));
  int fd = -1;
  do {
    fd = ::open(path.c_str(), O_RDWR | O_CLOEXEC | O_NOFOLLOW);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) return fail(pathError("open", path, errno));
  File file(fd, path);
  struct stat info {};
  if (::fstat(fd, &info) != 0) return fail(pathError("open", path, errno));
  if (!S_ISREG(info.st_mode)) return fail(pathError("open", path, EINVAL));
  return file;
}

Result<std::size_t> File::read(char* buffer, std::size_t size) {
  for (;;) {
    const ssize_t got = ::read(static_cast<int>(handle_), buffer, size);
    if (got >= 0) return static_cast<std::size_t>(got);
    if (errno != EINTR) return fail(pathError("read", path_, errno));
  }
}

Result<File> createExclusive(const std::string& path, FileMode mode) {
  if (hasNul(path)) return fail(pathError("open", path, EINVAL));
  const int fd = ::open(path.c_str(), O_CREAT | O_EXCL | O_WRONLY | O_CLOEXEC | O_NOFOLLOW,
                        static_cast<mode_t>(mode));
  if (fd < 0) return fail(pathError("open", path, errno));
  return File(fd, path);
}

Result<File> openForWriting(const std::string& path, WriteMode writeMode, FileMode mode) {
  if (hasNul(path)) return fail(pathError("open", path, EINVAL));
  const int flags =
      O_CREAT | O_WRONLY | O_CLOEXEC | (writeMode == WriteMode::Append ? O_APPEND : O_TRUNC);
  int fd = -1;
  do {
    fd = ::open(path.c_str(), flags, static_cast<mode_t>(mode));
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) return fail(pathError("open", path, errno));
  return File(fd, path);
}

Status removeFile(const std::string& path) {
  if (hasNul(path)) return fail(pathError("remove", path, EINVAL));
  if (::unlink(path.c_str()) == 0) return {};
  const int code = errno;
  // As Go's os.Remove: an empty directory goes too; the file's error is the one to report.
  if ((code == EISDIR || code == EPERM) && ::rmdir(path.c_str()) == 0) return {};
  return fail(pathError("remove", path, code));
}

Status renameFile(const std::string& from, const std::string& to) {
  if (hasNul(from) || hasNul(to)) return fail(linkError("rename", from, to, EINVAL));
  if (::rename(from.c_str(), to.c_str()) != 0) return fail(linkError("rename", from, to, errno));
  return {};
}

// A rename or creation in a directory survives a crash only once the directory is flushed.
void syncDirectory(const std::string& dir) {
  const int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;
  ::fsync(fd);
  ::close(fd);
}

Result<FileStatus> statFile(const std::string& path) {
  if (hasNul(path)) return fail(pathError("lstat", path, EINVAL));
  struct stat info {};
  if (::lstat(path.c_str(), &info) != 0) {
    if (errno == ENOENT || errno == ENOTDIR) return FileStatus{};
    return fail(pathError("lstat", path, errno));
  }
  FileStatus status;
  status.exists = true;
  status.regular = S_ISREG(info.st_mode);
  status.size = static_cast<std::int64_t>(info.st_size);
  status.modified = static_cast<std::int64_t>(info.st_mtim.tv_sec) * 1000000000 +
                    static_cast<std::int64_t>(info.st_mtim.tv_nsec);
  return status;
}

Result<File> openForReading(const std::string& path) {
  if (hasNul(path)) return fail(pathError("open", path, EINVAL));
  int fd = -1;
  do {
    // O_NONBLOCK keeps a FIFO planted at the path from blocking the open; it is refused below.
    fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) return fail(pathError("open", path, errno == ELOOP ? EINVAL : errno));
  File file(fd, path);
  struct stat info {};
  if (::fstat(fd, &info) != 0) return fail(pathError("open", path, errno));
  if (!S_ISREG(info.st_mode)) return fail(pathError("open", path, EINVAL));
  const int flags = ::fcntl(fd, F_GETFL);
  if (flags >= 0) ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
  return file;
}

Result<std::string> realPath(const std::string& path) {
  if (hasNul(path)) return fail(pathError("realpath", path, EINVAL));
  char* resolved = ::realpath(path.c_str(), nullptr);
  if (resolved == nullptr) return fail(pathError("realpath", path, errno));
  std::string out(resolved);
  std::free(resolved);
  return out;
}

bool isDirectory(const std::string& path) {
  struct stat info {};
  return !hasNul(path) && ::stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

Result<std::string> absolutePath(std::string_view path) {
  if (path.starts_with('/')) return cleanPath(path);
  std::vector<char> buffer(4096);
  while (::getcwd(buffer.data(), buffer.size()) == nullptr) {
    const int code = errno;
    if (code != ERANGE)
      return fail(Error{"getwd: " + systemErrorText(code), ErrorKind::File, code});
    buffer.resize(buffer.size() * 2);
  }
  return cleanPath(joinPath(buffer.data(), path));
}

}  // namespace brelvix::platform
