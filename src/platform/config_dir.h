#pragma once

#include <string>

#include "util/result.h"

namespace brelvix::platform {

// The per-user configuration directory: $XDG_CONFIG_HOME when set, else $HOME/.config
// ($HOME/Library/Application Support on macOS, %AppData% on Windows). Fails when the variables
// it needs are not defined.
Result<std::string> userConfigDir();

}  // namespace brelvix::platform
