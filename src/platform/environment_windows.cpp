#include "platform/environment.h"
#include "platform/wide_windows.h"

namespace brelvix::platform {

// The wide environment, not the C runtime's copy in the ANSI code page, which cannot hold every
// name a user's folders may have.
std::optional<std::string> environmentVariable(const char* name) {
  const std::wstring wideName = toWide(name);
  std::wstring value(256, L'\0');
  for (;;) {
    ::SetLastError(ERROR_SUCCESS);
    const DWORD got =
        ::GetEnvironmentVariableW(wideName.c_str(), value.data(), static_cast<DWORD>(value.size()));
    if (got == 0) {
      if (::GetLastError() == ERROR_ENVVAR_NOT_FOUND) return std::nullopt;
      return std::string();
    }
    if (got < value.size()) {
      value.resize(got);
      return toUTF8(value);
    }
    value.resize(got);
  }
}

}  // namespace brelvix::platform
