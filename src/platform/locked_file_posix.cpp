#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "platform/locked_file.h"

namespace brelvix::platform {
namespace {

int fdOf(const File& file) { return static_cast<int>(file.handle()); }

bool sameFile(const struct stat& a, const struct stat& b) {
  return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

// Whether `path` still names the open file: another run may have removed or replaced the
// path between our open and our lock, or a foreign program since.
bool pathNamesFile(const std::string& path, const File& file) {
  struct stat atPath {}, open {};
  return ::lstat(path.c_str(), &atPath) == 0 && ::fstat(fdOf(file), &open) == 0 &&
         sameFile(atPath, open);
}

Error replacedError(const std::string& path) {
  return Error{path + " was replaced by another program", ErrorKind::File, ESTALE};
}

}  // namespace

Result<FileFacts> factsOf(const File& file) {
  struct stat info {};
  if (::fstat(fdOf(file), &info) != 0) return fail(pathError("stat", file.path(), errno));
  FileFacts facts;
  facts.size = static_cast<std::int64_t>(info.st_size);
  facts.links = static_cast<std::uint64_t>(info.st_nlink);
  facts.ownedByUser = info.st_uid == ::geteuid();
  facts.writableByOthers = (info.st_mode & (S_IWGRP | S_IWOTH)) != 0;
  facts.identity = std::to_string(static_cast<unsigned long long>(info.st_dev)) + ":" +
                   std::to_string(static_cast<unsigned long long>(info.st_ino));
  return facts;
}

namespace {

// The file to lock, opened as `how` says by the file layer's own calls, which never follow a
// link and take only a regular file.
Result<File> openToLock(const std::string& path, LockOpen how, FileMode mode) {
  if (how == LockOpen::CreateNew) return createExclusive(path, mode);
  auto existing = openExistingRegular(path);
  if (existing || how == LockOpen::OpenExisting || !isNotExist(existing.error())) return existing;
  auto made = createExclusive(path, mode);
  if (made || !isExist(made.error())) return made;
  return openExistingRegular(path);  // another run made it meanwhile
}

}  // namespace

Result<LockedFile> lockFile(const std::string& path, LockOpen how, FileMode mode) {
  auto file = openToLock(path, how, mode);
  if (!file) return fail(file.error());
  const int fd = fdOf(*file);

  // The lock belongs to the open file description, which the duplicate shares: closing the
  // descriptor that wrote the data keeps the lock until the hold goes too.
  const int holdFd = ::fcntl(fd, F_DUPFD_CLOEXEC, 0);
  if (holdFd < 0) return fail(pathError("open", path, errno));
  File hold(holdFd, path);
  int locked = -1;
  do {
    locked = ::flock(holdFd, LOCK_EX | LOCK_NB);
  } while (locked != 0 && errno == EINTR);
  if (locked != 0) return fail(pathError("lock", path, errno));
  // A file that left the path before we held it is someone else's business now.
  if (!pathNamesFile(path, hold)) return fail(pathError("lock", path, EWOULDBLOCK));
  return LockedFile(std::move(*file), std::move(hold));
}

Status LockedFile::renameTo(const std::string& to) {
  const std::string from = path();
  if (!pathNamesFile(from, hold_)) return fail(replacedError(from));
  if (::rename(from.c_str(), to.c_str()) != 0) {
    return fail(pathError("rename", from + " " + to, errno));
  }
  path_ = to;
  return {};
}

Status LockedFile::remove() {
  const std::string at = path();
  if (!pathNamesFile(at, hold_)) return fail(replacedError(at));
  if (::unlink(at.c_str()) != 0) return fail(pathError("remove", at, errno));
  release();
  return {};
}

bool isBusy(const Error& error) {
  return error.kind == ErrorKind::File && (error.detail == EWOULDBLOCK || error.detail == EAGAIN);
}

bool isExist(const Error& error) { return error.kind == ErrorKind::File && error.detail == EEXIST; }

}  // namespace brelvix::platform
