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

using support::entries;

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
