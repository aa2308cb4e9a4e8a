#include <windows.h>
#include <aclapi.h>

#include <chrono>
#include <random>
#include <thread>
#include <vector>

#include "platform/fs.h"
#include "platform/fs_system.h"
#include "platform/plain_file_windows.h"
#include "platform/wide_windows.h"

// Windows file layer: UTF-8 paths at our interface, UTF-16 at the system's, no C library file
// calls (they go through the ANSI code page and translate line ends). Errors carry the system's
// own wording from FormatMessageW, as Go prints them there.

namespace brelvix::platform {

using sys::hasNul;
using sys::isSeparator;
using sys::linkError;
using sys::volumeLength;

namespace {

HANDLE handleOf(NativeHandle handle) { return reinterpret_cast<HANDLE>(handle); }
NativeHandle nativeOf(HANDLE handle) { return reinterpret_cast<NativeHandle>(handle); }

// Go's syscall package on Windows reports two failures with errno values of its own, outside
// the system's codes (in the application range), each with its POSIX text.
constexpr long kNotDirectory = (1L << 29) + 0x100;  // syscall.ENOTDIR
constexpr long kIsDirectory = (1L << 29) + 0x101;   // syscall.EISDIR

// Moves `from` over `to`, replacing a file there and writing through to the disk. Another
// program (a virus scanner, an indexer) that holds the target open without delete sharing makes
// the move fail with access denied for a moment: it is retried briefly before that is reported.
constexpr int kMoveAttempts = 20;
constexpr std::chrono::milliseconds kMovePause{50};

DWORD moveReplacing(const std::wstring& from, const std::wstring& to) {
  DWORD code = 0;
  for (int attempt = 0; attempt < kMoveAttempts; ++attempt) {
    if (::MoveFileExW(from.c_str(), to.c_str(),
                      MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH) != 0) {
      return 0;
    }
    code = ::GetLastError();
    if (code != ERROR_ACCESS_DENIED && code != ERROR_SHARING_VIOLATION) break;
    std::this_thread::sleep_for(kMovePause);
  }
  return code;
}

// The attributes a replaced file passes on; read-only is left out, as the move would then be
// refused for good, and so is everything the system keeps for itself. The archive bit is set
// whatever the old file had: the content is new, and backups look for it.
constexpr DWORD kCarriedAttributes =
    FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM | FILE_ATTRIBUTE_NOT_CONTENT_INDEXED;

// Gives the new file `from` what the existing file `to` carries besides its bytes: its permission
// list (a list the user tightened stays tight), attributes and creation time. Copied before the
// move rather than left to ReplaceFileW, which replaces in several steps: a run reading the file
// meanwhile (without the lock, as every reader does) could find no file at all. A file system
// without permission lists has none to pass on.
DWORD carryOver(const std::wstring& from, const std::wstring& to) {
  WIN32_FILE_ATTRIBUTE_DATA old{};
  if (::GetFileAttributesExW(to.c_str(), GetFileExInfoStandard, &old) == 0) {
    return ::GetLastError();
  }
  PACL dacl = nullptr;
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  DWORD code = ::GetNamedSecurityInfoW(to.c_str(), SE_FILE_OBJECT, DACL_SECURITY_INFORMATION,
                                       nullptr, nullptr, &dacl, nullptr, &descriptor);
  if (code == ERROR_NOT_SUPPORTED || code == ERROR_INVALID_FUNCTION) {
    code = ERROR_SUCCESS;
  } else if (code != ERROR_SUCCESS) {
    return code;
  }
  const HANDLE handle =
      ::CreateFileW(from.c_str(), FILE_WRITE_ATTRIBUTES | READ_CONTROL | WRITE_DAC,
                    FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                    FILE_ATTRIBUTE_NORMAL, nullptr);
  if (handle == INVALID_HANDLE_VALUE) {
    code = ::GetLastError();
  } else {
    FILE_BASIC_INFO basic{};
    basic.CreationTime.LowPart = old.ftCreationTime.dwLowDateTime;
    basic.CreationTime.HighPart = static_cast<LONG>(old.ftCreationTime.dwHighDateTime);
    basic.FileAttributes = (old.dwFileAttributes & kCarriedAttributes) | FILE_ATTRIBUTE_ARCHIVE;
    if (::SetFileInformationByHandle(handle, FileBasicInfo, &basic, sizeof basic) == 0) {
      code = ::GetLastError();
    }
    // Access is checked when the handle is opened: a list that leaves this user little is still
    // set after the attributes.
    if (code == ERROR_SUCCESS && descriptor != nullptr && dacl != nullptr) {
      SECURITY_DESCRIPTOR_CONTROL control = 0;
      DWORD revision = 0;
      ::GetSecurityDescriptorControl(descriptor, &control, &revision);
      const SECURITY_INFORMATION what =
          DACL_SECURITY_INFORMATION | ((control & SE_DACL_PROTECTED) != 0
                                           ? PROTECTED_DACL_SECURITY_INFORMATION
                                           : UNPROTECTED_DACL_SECURITY_INFORMATION);
      code = ::SetSecurityInfo(handle, SE_FILE_OBJECT, what, nullptr, nullptr, dacl, nullptr);
      if (code == ERROR_NOT_SUPPORTED || code == ERROR_INVALID_FUNCTION) code = ERROR_SUCCESS;
    }
    ::CloseHandle(handle);
  }
  if (descriptor != nullptr) ::LocalFree(descriptor);
  return code;
}

DWORD attributesOf(const std::string& path) { return ::GetFileAttributesW(toWide(path).c_str()); }

bool isDirectoryAttributes(DWORD attributes) {
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
}

// The error of a failed open, as Go's syscall.Open words it: a directory opened for writing
// is refused with access denied, which Go reports as EISDIR.
Error openError(const std::string& path, DWORD access, DWORD code) {
  const DWORD writing = GENERIC_WRITE | FILE_WRITE_DATA | FILE_APPEND_DATA;
  if (code == ERROR_ACCESS_DENIED && (access & writing) != 0 &&
      isDirectoryAttributes(attributesOf(path))) {
    return pathError("open", path, kIsDirectory);
  }
  return pathError("open", path, static_cast<long>(code));
}

Result<File> create(const std::string& path, DWORD access, DWORD disposition) {
  if (hasNul(path)) return fail(pathError("open", path, ERROR_INVALID_NAME));
  // As Go opens for reading only an existing file: with backup semantics, which opens a
  // directory too, so that reading it is what fails.
  const DWORD flags = access == GENERIC_READ && disposition == OPEN_EXISTING
                          ? FILE_ATTRIBUTE_NORMAL | FILE_FLAG_BACKUP_SEMANTICS
                          : FILE_ATTRIBUTE_NORMAL;
  const HANDLE handle = ::CreateFileW(toWide(path).c_str(), access,
                                      FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                      nullptr, disposition, flags, nullptr);
  if (handle == INVALID_HANDLE_VALUE) return fail(openError(path, access, ::GetLastError()));
  return File(nativeOf(handle), path);
}

}  // namespace

namespace sys {

char separator() { return '\\'; }
bool isSeparator(char c) { return c == '\\' || c == '/'; }

std::size_t volumeLength(std::string_view path) {
  // "C:" for a drive letter, "\\host\share" for a UNC path, nothing for any other path.
  if (path.size() >= 2 && path[1] == ':' &&
      ((path[0] >= 'a' && path[0] <= 'z') || (path[0] >= 'A' && path[0] <= 'Z'))) {
    return 2;
  }
  if (path.size() >= 5 && isSeparator(path[0]) && isSeparator(path[1]) && !isSeparator(path[2]) &&
      path[2] != '.') {
    // \\host\share: the host, then the share, each ending at a separator.
    std::size_t n = 3;
    while (n < path.size() && !isSeparator(path[n])) ++n;
    if (n >= path.size()) return 0;
    ++n;
    if (n >= path.size() || isSeparator(path[n])) return 0;
    while (n < path.size() && !isSeparator(path[n])) ++n;
    return n;
  }
  return 0;
}

long invalidNameCode() { return ERROR_INVALID_NAME; }
long notDirectoryCode() { return kNotDirectory; }

Entry probe(const std::string& path, long& code) {
  const DWORD attributes = attributesOf(path);
  if (attributes != INVALID_FILE_ATTRIBUTES) {
    return isDirectoryAttributes(attributes) ? Entry::Directory : Entry::Other;
  }
  const DWORD error = ::GetLastError();
  if (error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND) return Entry::Missing;
  code = static_cast<long>(error);
  return Entry::Unknown;
}

long makeDirectory(const std::string& path, FileMode) {
  if (::CreateDirectoryW(toWide(path).c_str(), nullptr) != 0) return 0;
  return static_cast<long>(::GetLastError());
}

Result<std::string> replacementTarget(const std::string& path) { return path; }

Result<File> createTemporary(const std::string& prefix, const std::string&, FileMode mode) {
  std::random_device seed;
  std::mt19937 random(seed());
  for (int attempt = 0;; ++attempt) {
    static constexpr char kLetters[] = "abcdefghijklmnopqrstuvwxyz0123456789";
    std::string name = prefix;
    for (int i = 0; i < 6; ++i) name += kLetters[random() % 36];
    auto file = createExclusive(name, mode);
    if (file || file.error().detail != ERROR_FILE_EXISTS || attempt >= 100) return file;
  }
}

long replaceWith(const std::string& temporary, const std::string& target, const std::string&) {
  const std::wstring from = toWide(temporary), to = toWide(target);
  // A plain file that is there keeps its protection; anything else (nothing yet, a directory, a
  // link, which is replaced itself) is the rename's to take or refuse.
  const DWORD attributes = ::GetFileAttributesW(to.c_str());
  if (attributes != INVALID_FILE_ATTRIBUTES &&
      (attributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT)) == 0) {
    const DWORD code = carryOver(from, to);
    // Removed meanwhile: the file is new after all.
    if (code != ERROR_SUCCESS && code != ERROR_FILE_NOT_FOUND) return static_cast<long>(code);
  }
  return static_cast<long>(moveReplacing(from, to));
}

}  // namespace sys

std::string systemErrorText(long code) {
  if (code == kNotDirectory) return "not a directory";
  if (code == kIsDirectory) return "is a directory";
  return systemMessage(static_cast<unsigned long>(code));
}

bool isNotExist(const Error& error) {
  return error.kind == ErrorKind::File &&
         (error.detail == ERROR_FILE_NOT_FOUND || error.detail == ERROR_PATH_NOT_FOUND);
}

void File::discard() {
  if (handle_ != kInvalidHandle) ::CloseHandle(handleOf(std::exchange(handle_, kInvalidHandle)));
}

Status File::writeAll(std::string_view bytes) {
  while (!bytes.empty()) {
    const DWORD chunk = static_cast<DWORD>(std::min<std::size_t>(bytes.size(), 1u << 30));
    DWORD wrote = 0;
    if (::WriteFile(handleOf(handle_), bytes.data(), chunk, &wrote, nullptr) == 0) {
      return fail(pathError("write", path_, ::GetLastError()));
    }
    if (wrote == 0) return fail(pathError("write", path_, ERROR_WRITE_FAULT));
    bytes.remove_prefix(wrote);
  }
  return {};
}

Status File::writeAt(std::int64_t offset, std::string_view bytes) {
  while (!bytes.empty()) {
    const DWORD chunk = static_cast<DWORD>(std::min<std::size_t>(bytes.size(), 1u << 30));
    // On a handle opened for synchronous use, an offset in OVERLAPPED makes the write positional.
    OVERLAPPED at{};
    at.Offset = static_cast<DWORD>(static_cast<std::uint64_t>(offset) & 0xffffffffu);
    at.OffsetHigh = static_cast<DWORD>(static_cast<std::uint64_t>(offset) >> 32);
    DWORD wrote = 0;
    if (::WriteFile(handleOf(handle_), bytes.data(), chunk, &wrote, &at) == 0) {
      return fail(pathError("write", path_, ::GetLastError()));
    }
    if (wrote == 0) return fail(pathError("write", path_, ERROR_WRITE_FAULT));
    bytes.remove_prefix(wrote);
    offset += wrote;
  }
  return {};
}

Result<std::size_t> File::readAt(std::int64_t offset, char* buffer, std::size_t size) {
  const DWORD chunk = static_cast<DWORD>(std::min<std::size_t>(size, 1u << 30));
  OVERLAPPED at{};
  at.Offset = static_cast<DWORD>(static_cast<std::uint64_t>(offset) & 0xffffffffu);
  at.OffsetHigh = static_cast<DWORD>(static_cast<std::uint64_t>(offset) >> 32);
  DWORD got = 0;
  if (::ReadFile(handleOf(handle_), buffer, chunk, &got, &at) == 0) {
    const DWORD error = ::GetLastError();
    if (error == ERROR_HANDLE_EOF) return std::size_t{0};
    return fail(pathError("read", path_, error));
  }
  return static_cast<std::size_t>(got);
}

Status File::sync() {
  if (::FlushFileBuffers(handleOf(handle_)) == 0) {
    return fail(pathError("sync", path_, ::GetLastError()));
  }
  return {};
}

Status File::close() {
  if (handle_ == kInvalidHandle) return fail(pathError("close", path_, ERROR_INVALID_HANDLE));
  if (::CloseHandle(handleOf(std::exchange(handle_, kInvalidHandle))) == 0) {
    return fail(pathError("close", path_, ::GetLastError()));
  }
  return {};
}

Result<std::size_t> File::read(char* buffer, std::size_t size) {
  const DWORD chunk = static_cast<DWORD>(std::min<std::size_t>(size, 1u << 30));
  DWORD got = 0;
  if (::ReadFile(handleOf(handle_), buffer, chunk, &got, nullptr) == 0) {
    return fail(pathError("read", path_, ::GetLastError()));
  }
  return static_cast<std::size_t>(got);
}

Result<File> openExistingRegular(const std::string& path) {
  if (hasNul(path)) return fail(pathError("open", path, ERROR_INVALID_NAME));
  // FILE_FLAG_OPEN_REPARSE_POINT opens a link itself instead of what it points to; it is then
  // refused below like any other file that is not a plain one.
  const HANDLE handle =
      ::CreateFileW(toWide(path).c_str(), GENERIC_READ | GENERIC_WRITE,
                    FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                    FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  if (handle == INVALID_HANDLE_VALUE) {
    return fail(openError(path, GENERIC_READ | GENERIC_WRITE, ::GetLastError()));
  }
  File file(nativeOf(handle), path);
  if (auto plain = checkPlainFile(handle, path); !plain) return fail(plain.error());
  return file;
}

Result<std::string> readFile(const std::string& path) {
  auto file = create(path, GENERIC_READ, OPEN_EXISTING);
  if (!file) return fail(file.error());
  std::string content;
  LARGE_INTEGER size{};
  if (::GetFileSizeEx(handleOf(file->handle()), &size) != 0 && size.QuadPart > 0) {
    content.reserve(static_cast<std::size_t>(size.QuadPart));
  }
  char buffer[64 * 1024];
  for (;;) {
    DWORD got = 0;
    if (::ReadFile(handleOf(file->handle()), buffer, sizeof buffer, &got, nullptr) == 0) {
      const DWORD code = ::GetLastError();
      if (code == ERROR_BROKEN_PIPE || code == ERROR_HANDLE_EOF) break;
      return fail(pathError("read", path, code));
    }
    if (got == 0) break;
    content.append(buffer, got);
  }
  return content;
}

Result<File> createExclusive(const std::string& path, FileMode) {
  // CREATE_NEW fails on anything already at the path, a link included.
  return create(path, GENERIC_WRITE, CREATE_NEW);
}

Result<File> openForWriting(const std::string& path, WriteMode writeMode, FileMode) {
  if (writeMode == WriteMode::Append) {
    return create(path, FILE_APPEND_DATA | SYNCHRONIZE, OPEN_ALWAYS);
  }
  return create(path, GENERIC_WRITE, CREATE_ALWAYS);
}

Status removeFile(const std::string& path) {
  if (hasNul(path)) return fail(pathError("remove", path, ERROR_INVALID_NAME));
  const std::wstring wide = toWide(path);
  if (::DeleteFileW(wide.c_str()) != 0) return {};
  const DWORD code = ::GetLastError();
  // As Go's os.Remove: an empty directory goes too; the file's error is the one to report.
  if (isDirectoryAttributes(::GetFileAttributesW(wide.c_str())) &&
      ::RemoveDirectoryW(wide.c_str()) != 0) {
    return {};
  }
  return fail(pathError("remove", path, code));
}

Status renameFile(const std::string& from, const std::string& to) {
  if (hasNul(from) || hasNul(to)) return fail(linkError("rename", from, to, ERROR_INVALID_NAME));
  if (const DWORD code = moveReplacing(toWide(from), toWide(to)); code != 0) {
    return fail(linkError("rename", from, to, code));
  }
  return {};
}

void syncDirectory(const std::string&) {
  // MoveFileExW with MOVEFILE_WRITE_THROUGH has already written the rename to the disk.
}

Result<FileStatus> statFile(const std::string& path) {
  if (hasNul(path)) return fail(pathError("lstat", path, ERROR_INVALID_NAME));
  WIN32_FILE_ATTRIBUTE_DATA data{};
  // The attributes of a link itself: GetFileAttributesExW does not follow reparse points.
  if (::GetFileAttributesExW(toWide(path).c_str(), GetFileExInfoStandard, &data) == 0) {
    const DWORD code = ::GetLastError();
    if (code == ERROR_FILE_NOT_FOUND || code == ERROR_PATH_NOT_FOUND) return FileStatus{};
    return fail(pathError("lstat", path, static_cast<long>(code)));
  }
  FileStatus status;
  status.exists = true;
  status.regular =
      (data.dwFileAttributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT |
                                FILE_ATTRIBUTE_DEVICE)) == 0;
  status.size = static_cast<std::int64_t>((static_cast<std::uint64_t>(data.nFileSizeHigh) << 32) |
                                          data.nFileSizeLow);
  // 100-nanosecond steps since 1601.
  const std::uint64_t ticks =
      (static_cast<std::uint64_t>(data.ftLastWriteTime.dwHighDateTime) << 32) |
      data.ftLastWriteTime.dwLowDateTime;
  constexpr std::uint64_t kEpochTicks = 116444736000000000ULL;
  status.modified = (static_cast<std::int64_t>(ticks) - static_cast<std::int64_t>(kEpochTicks)) * 100;
  return status;
}

Result<File> openForReading(const std::string& path) {
  if (hasNul(path)) return fail(pathError("open", path, ERROR_INVALID_NAME));
  const HANDLE handle =
      ::CreateFileW(toWide(path).c_str(), GENERIC_READ,
                    FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                    FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  if (handle == INVALID_HANDLE_VALUE) {
    return fail(openError(path, GENERIC_READ, ::GetLastError()));
  }
  File file(nativeOf(handle), path);
  if (auto plain = checkPlainFile(handle, path); !plain) return fail(plain.error());
  return file;
}

Result<std::string> realPath(const std::string& path) {
  if (hasNul(path)) return fail(pathError("realpath", path, ERROR_INVALID_NAME));
  // Backup semantics open a directory too; links and junctions on the way are followed.
  const HANDLE handle = ::CreateFileW(toWide(path).c_str(), 0,
                                      FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                      nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (handle == INVALID_HANDLE_VALUE) {
    return fail(pathError("realpath", path, static_cast<long>(::GetLastError())));
  }
  File owner(nativeOf(handle), path);
  std::wstring buffer(MAX_PATH, L'\0');
  for (;;) {
    const DWORD got = ::GetFinalPathNameByHandleW(handle, buffer.data(),
                                                  static_cast<DWORD>(buffer.size()),
                                                  FILE_NAME_NORMALIZED | VOLUME_NAME_DOS);
    if (got == 0) return fail(pathError("realpath", path, static_cast<long>(::GetLastError())));
    if (got < buffer.size()) {
      buffer.resize(got);
      break;
    }
    buffer.resize(got);
  }
  std::string out = toUTF8(buffer);
  // The final path comes as \\?\C:\... or \\?\UNC\host\share\...
  if (out.starts_with("\\\\?\\UNC\\")) {
    out = "\\\\" + out.substr(8);
  } else if (out.starts_with("\\\\?\\")) {
    out = out.substr(4);
  }
  return out;
}

bool isDirectory(const std::string& path) {
  return !hasNul(path) && isDirectoryAttributes(attributesOf(path));
}

Result<std::string> absolutePath(std::string_view path) {
  const std::size_t volume = volumeLength(path);
  if (volume > 0 && path.size() > volume && isSeparator(path[volume])) return cleanPath(path);
  // GetFullPathNameW resolves against the working directory (of that drive, for "C:name").
  const std::wstring wide = toWide(path.empty() ? "." : path);
  std::wstring buffer(MAX_PATH, L'\0');
  for (;;) {
    const DWORD got =
        ::GetFullPathNameW(wide.c_str(), static_cast<DWORD>(buffer.size()), buffer.data(), nullptr);
    if (got == 0) {
      const DWORD code = ::GetLastError();
      return fail(Error{"getwd: " + systemErrorText(static_cast<long>(code)), ErrorKind::File,
                        static_cast<long>(code)});
    }
    if (got < buffer.size()) {
      buffer.resize(got);
      break;
    }
    buffer.resize(got);
  }
  return cleanPath(toUTF8(buffer));
}

}  // namespace brelvix::platform
