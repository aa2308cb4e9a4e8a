#include <cstdlib>
#include <string_view>

#include "platform/config_dir.h"

namespace brelvix::platform {
namespace {

std::string_view environment(const char* name) {
  const char* value = std::getenv(name);
  return value == nullptr ? std::string_view() : std::string_view(value);
}

}  // namespace

Result<std::string> userConfigDir() {
#if defined(__APPLE__)
  auto home = environment("HOME");
  if (home.empty()) return fail("$HOME is not defined", ErrorKind::Config);
  return std::string(home) + "/Library/Application Support";
#else
  if (auto xdg = environment("XDG_CONFIG_HOME"); !xdg.empty()) return std::string(xdg);
  auto home = environment("HOME");
  if (home.empty()) {
    return fail("neither $XDG_CONFIG_HOME nor $HOME is defined", ErrorKind::Config);
  }
  return std::string(home) + "/.config";
#endif
}

}  // namespace brelvix::platform
