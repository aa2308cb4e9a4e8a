/*
 * Reads a variable through environmentVariable and trims surrounding white space; an unset
 * variable gives empty text.
 */
#include "platform/environment.h"

#include "util/strings.h"

namespace brelvix::platform {

std::string trimmedEnvironment(const char* name) {
  const auto value = environmentVariable(name);
  return value ? std::string(util::trimSpace(*value)) : std::string();
}

}  // namespace brelvix::platform
