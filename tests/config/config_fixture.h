#pragma once

// What the configuration tests of both builds share: a save fixture and small helpers.

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "config/config.h"
#include "support/temp_dir.h"

namespace brelvix::config {

// Names in a directory other than the ones given: what a failed save may have left behind.
inline std::vector<std::string> entries(const std::string& dir) {
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(dir)) {
    names.push_back(entry.path().filename().string());
  }
  std::sort(names.begin(), names.end());
  return names;
}

inline Profile profileNamed(const std::string& name, const std::string& token = "tok") {
  return Profile{name, "https://portal.example", token, name + "@example.com", "prod-" + name};
}

class ConfigSaveTest : public ::testing::Test {
 protected:
  support::TempDir dir;
  Config config = [] {
    Config c;
    c.putProfile(profileNamed("default"));
    return c;
  }();
};

}  // namespace brelvix::config
