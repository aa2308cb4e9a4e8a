#pragma once

#include <cstdlib>
#include <initializer_list>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace brelvix::support {

// Changes environment variables for the life of the object and then puts back what was there
// before, set or unset. Every test that changes the environment of its own process goes through
// one, so that no change outlives the test.
//
//   support::EnvGuard env{{"NO_COLOR", "1"}, {"BRELVIX_PORTAL", nullptr}};  // nullptr: unset
//   env.set("HTTP_PROXY", proxy.url());
//   env.set("HOME", std::nullopt);  // unset as well
class EnvGuard {
 public:
  EnvGuard() = default;
  EnvGuard(std::initializer_list<std::pair<const char*, const char*>> changes) {
    for (const auto& [name, value] : changes) {
      set(name, value != nullptr ? std::optional<std::string>(value) : std::nullopt);
    }
  }
  EnvGuard(const EnvGuard&) = delete;
  EnvGuard& operator=(const EnvGuard&) = delete;
  ~EnvGuard() {
    // Newest first, so that a variable changed twice ends as it was before the first change.
    for (auto it = saved_.rbegin(); it != saved_.rend(); ++it) {
      if (it->second) {
        ::setenv(it->first.c_str(), it->second->c_str(), 1);
      } else {
        ::unsetenv(it->first.c_str());
      }
    }
  }

  // Sets the variable, or unsets it given nullopt.
  EnvGuard& set(const std::string& name, const std::optional<std::string>& value) {
    remember(name);
    if (value) {
      ::setenv(name.c_str(), value->c_str(), 1);
    } else {
      ::unsetenv(name.c_str());
    }
    return *this;
  }
  EnvGuard& unset(const std::string& name) { return set(name, std::nullopt); }

 private:
  void remember(const std::string& name) {
    const char* old = std::getenv(name.c_str());
    saved_.emplace_back(name, old != nullptr ? std::optional<std::string>(old) : std::nullopt);
  }

  std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
};

}  // namespace brelvix::support
