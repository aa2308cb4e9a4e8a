#include <cstdlib>

#include "platform/environment.h"
#include "platform/wide_windows.h"

namespace brelvix::platform {

// The C runtime's wide copy of the environment: the same table (and the same rules for names)
// as getenv, which _putenv updates too, but without the ANSI code page, which cannot hold every
// name a user's folders may have.
std::optional<std::string> environmentVariable(const char* name) {
  const wchar_t* value = ::_wgetenv(toWide(name).c_str());
  if (value == nullptr) return std::nullopt;
  return toUTF8(value);
}

}  // namespace brelvix::platform
