#pragma once

// The process environment, read as UTF-8 on every system.

#include <optional>
#include <string>

namespace brelvix::platform {

// The value of the variable `name`; nullopt when it is not set (an empty value is "").
std::optional<std::string> environmentVariable(const char* name);

// The value without leading and trailing white space; empty when the variable is not set.
std::string trimmedEnvironment(const char* name);

}  // namespace brelvix::platform
