/*
 * Finds the per-user configuration directory from the environment: on macOS always under $HOME,
 * elsewhere $XDG_CONFIG_HOME first, with $HOME/.config as the fallback.
 */
#include "platform/config_dir.h"
#include "platform/environment.h"

namespace brelvix::platform {

Result<std::string> userConfigDir() {
#if defined(__APPLE__)
  const std::string home = environmentVariable("HOME").value_or("");
  if (home.empty()) return fail("$HOME is not defined", ErrorKind::Config);
  return home + "/Library/Application Support";
#else
  // An XDG_CONFIG_HOME that is set but empty counts as unset, so the lookup falls through to
  // $HOME.
  if (auto xdg = environmentVariable("XDG_CONFIG_HOME"); xdg && !xdg->empty()) return *xdg;
  const std::string home = environmentVariable("HOME").value_or("");
  if (home.empty()) {
    return fail("neither $XDG_CONFIG_HOME nor $HOME is defined", ErrorKind::Config);
  }
  return home + "/.config";
#endif
}

}  // namespace brelvix::platform
