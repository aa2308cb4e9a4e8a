#include <windows.h>
#include <aclapi.h>

#include <algorithm>
#include <memory>
#include <vector>

#include "platform/locked_file.h"
#include "platform/plain_file_windows.h"
#include "platform/wide_windows.h"

namespace brelvix::platform {
namespace {

HANDLE handleOf(const File& file) { return reinterpret_cast<HANDLE>(file.handle()); }

// A piece of the running process's token (its user, or the owner it gives new objects), held
// in the buffer the system filled; empty when the token cannot be read.
std::vector<unsigned char> tokenPart(TOKEN_INFORMATION_CLASS what) {
  HANDLE token = nullptr;
  if (::OpenProcessToken(::GetCurrentProcess(), TOKEN_QUERY, &token) == 0) return {};
  DWORD size = 0;
  ::GetTokenInformation(token, what, nullptr, 0, &size);
  std::vector<unsigned char> buffer(size);
  if (size == 0 || ::GetTokenInformation(token, what, buffer.data(), size, &size) == 0) {
    buffer.clear();
  }
  ::CloseHandle(token);
  return buffer;
}

bool ownedByUser(HANDLE handle) {
  PSID owner = nullptr;
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  if (::GetSecurityInfo(handle, SE_FILE_OBJECT, OWNER_SECURITY_INFORMATION, &owner, nullptr,
                        nullptr, nullptr, &descriptor) != ERROR_SUCCESS) {
    return false;
  }
  bool mine = false;
  const auto user = tokenPart(TokenUser);
  if (!user.empty()) {
    mine = ::EqualSid(owner, reinterpret_cast<const TOKEN_USER*>(user.data())->User.Sid) != 0;
  }
  const auto defaultOwner = tokenPart(TokenOwner);
  if (!mine && !defaultOwner.empty()) {
    mine = ::EqualSid(owner, reinterpret_cast<const TOKEN_OWNER*>(defaultOwner.data())->Owner) != 0;
  }
  ::LocalFree(descriptor);
  return mine;
}

}  // namespace

Result<FileFacts> factsOf(const File& file) {
  BY_HANDLE_FILE_INFORMATION info{};
  if (::GetFileInformationByHandle(handleOf(file), &info) == 0) {
    return fail(pathError("stat", file.path(), ::GetLastError()));
  }
  FileFacts facts;
  facts.size = static_cast<std::int64_t>((static_cast<std::uint64_t>(info.nFileSizeHigh) << 32) |
                                         info.nFileSizeLow);
  facts.links = info.nNumberOfLinks;
  facts.ownedByUser = ownedByUser(handleOf(file));
  facts.identity = std::to_string(info.dwVolumeSerialNumber) + ":" +
                   std::to_string((static_cast<std::uint64_t>(info.nFileIndexHigh) << 32) |
                                  info.nFileIndexLow);
  return facts;
}

Result<LockedFile> lockFile(const std::string& path, LockOpen how, FileMode) {
  if (path.find('\0') != std::string::npos) return fail(pathError("open", path, ERROR_INVALID_NAME));
  const DWORD disposition = how == LockOpen::CreateNew      ? CREATE_NEW
                            : how == LockOpen::OpenExisting ? OPEN_EXISTING
                                                            : OPEN_ALWAYS;
  // Readers may look on; nobody else may write, rename or remove the file while it is held.
  // DELETE lets the holder rename and remove it through its own handle; the link itself is
  // opened, never what it points to.
  const DWORD access = GENERIC_READ | GENERIC_WRITE | DELETE | READ_CONTROL;
  const HANDLE handle =
      ::CreateFileW(toWide(path).c_str(), access, FILE_SHARE_READ, nullptr, disposition,
                    FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  if (handle == INVALID_HANDLE_VALUE) {
    const DWORD code = ::GetLastError();
    return fail(pathError(code == ERROR_SHARING_VIOLATION ? "lock" : "open", path, code));
  }
  File file(reinterpret_cast<NativeHandle>(handle), path);
  if (auto plain = checkPlainFile(handle, path); !plain) return fail(plain.error());
  // The sharing rule belongs to the open file, which the duplicate shares: closing the handle
  // that wrote the data keeps the file held until the hold goes too.
  HANDLE hold = nullptr;
  if (::DuplicateHandle(::GetCurrentProcess(), handle, ::GetCurrentProcess(), &hold, 0, FALSE,
                        DUPLICATE_SAME_ACCESS) == 0) {
    return fail(pathError("open", path, ::GetLastError()));
  }
  return LockedFile(std::move(file), File(reinterpret_cast<NativeHandle>(hold), path));
}

Status LockedFile::renameTo(const std::string& to) {
  // Through the handle, since the path cannot be opened again while it is held; the system
  // wants the new name in its own form, fully qualified.
  std::wstring full(MAX_PATH, L'\0');
  const std::wstring wide = toWide(to);
  for (;;) {
    const DWORD got = ::GetFullPathNameW(wide.c_str(), static_cast<DWORD>(full.size()),
                                         full.data(), nullptr);
    if (got == 0) return fail(pathError("rename", path_ + " " + to, ::GetLastError()));
    if (got < full.size()) {
      full.resize(got);
      break;
    }
    full.resize(got);
  }
  std::wstring name;
  if (full.starts_with(L"\\\\?\\")) {
    name = L"\\??\\" + full.substr(4);
  } else if (full.starts_with(L"\\\\")) {
    name = L"\\??\\UNC\\" + full.substr(2);
  } else {
    name = L"\\??\\" + full;
  }
  const std::size_t size = sizeof(FILE_RENAME_INFO) + name.size() * sizeof(wchar_t);
  auto buffer = std::make_unique<unsigned char[]>(size);
  auto* info = reinterpret_cast<FILE_RENAME_INFO*>(buffer.get());
  info->ReplaceIfExists = TRUE;
  info->RootDirectory = nullptr;
  info->FileNameLength = static_cast<DWORD>(name.size() * sizeof(wchar_t));
  std::copy(name.begin(), name.end(), info->FileName);
  // Another program (a virus scanner, an indexer) that holds the target open without delete
  // sharing makes the rename fail for a moment: it is retried briefly before that is reported.
  DWORD code = 0;
  for (int attempt = 0; attempt < 20; ++attempt) {
    if (::SetFileInformationByHandle(handleOf(hold_), FileRenameInfo, info,
                                     static_cast<DWORD>(size)) != 0) {
      path_ = to;
      return {};
    }
    code = ::GetLastError();
    if (code != ERROR_ACCESS_DENIED && code != ERROR_SHARING_VIOLATION) break;
    ::Sleep(50);
  }
  return fail(pathError("rename", path_ + " " + to, code));
}

Status LockedFile::remove() {
  FILE_DISPOSITION_INFO info{};
  info.DeleteFile = TRUE;
  if (::SetFileInformationByHandle(handleOf(hold_), FileDispositionInfo, &info, sizeof info) ==
      0) {
    return fail(pathError("remove", path_, ::GetLastError()));
  }
  // The name goes when the last handle closes.
  release();
  return {};
}

bool isBusy(const Error& error) {
  return error.kind == ErrorKind::File &&
         (error.detail == ERROR_SHARING_VIOLATION || error.detail == ERROR_LOCK_VIOLATION);
}

bool isExist(const Error& error) {
  return error.kind == ErrorKind::File &&
         (error.detail == ERROR_FILE_EXISTS || error.detail == ERROR_ALREADY_EXISTS);
}

}  // namespace brelvix::platform
