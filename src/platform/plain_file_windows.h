#pragma once

#include <windows.h>

#include <string>

#include "platform/fs.h"
#include "util/result.h"

namespace brelvix::platform {

// Refuses an open handle that is no plain file on a disk: a directory, a link opened as itself
// (FILE_FLAG_OPEN_REPARSE_POINT) or a device, as "open PATH: " and the system's text for an
// invalid parameter.
inline Status checkPlainFile(HANDLE handle, const std::string& path) {
  BY_HANDLE_FILE_INFORMATION info{};
  if (::GetFileInformationByHandle(handle, &info) == 0) {
    return fail(pathError("open", path, ::GetLastError()));
  }
  if ((info.dwFileAttributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT)) != 0 ||
      ::GetFileType(handle) != FILE_TYPE_DISK) {
    return fail(pathError("open", path, ERROR_INVALID_PARAMETER));
  }
  return {};
}

}  // namespace brelvix::platform
