#include "platform/config_dir.h"
#include "platform/environment.h"

namespace brelvix::platform {

Result<std::string> userConfigDir() {
  // The roaming application data folder, as the environment names it.
  std::string appData = environmentVariable("AppData").value_or("");
  if (appData.empty()) return fail("%AppData% is not defined", ErrorKind::Config);
  return appData;
}

}  // namespace brelvix::platform
