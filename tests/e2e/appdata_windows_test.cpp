// Where the Windows program keeps its configuration: %AppData%\brelvix\config.json, replaced
// whole by each login.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "support/process.h"
#include "support/sandbox.h"
#include "support/temp_dir.h"

namespace brelvix {
namespace {

using support::Sandbox;

TEST(AppDataWindowsTest, LoginStoresUnderAppDataAndASecondLoginReplacesTheFile) {
  auto started = Sandbox::start();
  ASSERT_TRUE(started) << started.error().message;
  support::TempDir home;
  const std::string appData = home.path() + "\\Roaming";
  const std::string config = appData + "\\brelvix\\config.json";
  auto login = [&](const std::string& profile) {
    support::ProcessOptions options;
    options.args = {"login",   "--profile",    profile, "--portal", started->baseURL(),
                    "--email", Sandbox::kEmail};
    options.setEnv = {
        {"AppData", appData}, {"BRELVIX_PASSWORD", Sandbox::kPassword}, {"NO_COLOR", "1"}};
    options.unsetEnv = {"BRELVIX_CONFIG", "BRELVIX_PORTAL"};
    return support::runBrelvix(options);
  };

  const auto first = login("default");
  ASSERT_EQ(first.exitCode, 0) << first.err;
  const auto saved = nlohmann::json::parse(support::readFile(config));
  EXPECT_EQ(saved["currentProfile"], "default");

  const auto second = login("work");
  ASSERT_EQ(second.exitCode, 0) << second.err;
  const auto replaced = nlohmann::json::parse(support::readFile(config));
  EXPECT_EQ(replaced["currentProfile"], "work");
  EXPECT_TRUE(replaced["profiles"].contains("default"));
  EXPECT_TRUE(replaced["profiles"].contains("work"));
  // The replacement went through a temporary beside the file, which is gone; the lock file of
  // the writers stays.
  std::vector<std::string> entries;
  for (const auto& entry : std::filesystem::directory_iterator(appData + "\\brelvix")) {
    entries.push_back(entry.path().filename().string());
  }
  std::sort(entries.begin(), entries.end());
  EXPECT_EQ(entries, (std::vector<std::string>{"config.json", "config.json.lock"}));
}

TEST(AppDataWindowsTest, WithoutAppDataTheCommandSaysSo) {
  support::ProcessOptions options;
  options.args = {"profiles"};
  options.unsetEnv = {"AppData", "BRELVIX_CONFIG"};
  const auto r = support::runBrelvix(options);
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_EQ(r.err, "brelvix: %AppData% is not defined\n");
}

}  // namespace
}  // namespace brelvix
