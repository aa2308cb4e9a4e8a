#pragma once

// What the end-to-end tests of the download, licence, feed, report and manifest commands share:
// a logged-in profile in a temp dir, a working directory for the files, the bundled sandbox
// portal (or one over a changed copy of its data), and checks on what a run left behind.

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "support/process.h"
#include "support/sandbox.h"
#include "support/sha256.h"
#include "support/temp_dir.h"

namespace brelvix::e2e {

using support::sha256Hex;

class PortalCommandTest : public ::testing::Test {
 protected:
  PortalCommandTest() { std::filesystem::create_directory(work); }

  // Starts the sandbox over its bundled tenant, or over a copy that `change` edits first, with
  // `args` as further options.
  void startSandbox(const std::function<void(nlohmann::json&)>& change = {},
                    std::vector<std::string> args = {}) {
    if (change) {
      nlohmann::json data =
          nlohmann::json::parse(support::readFile(support::Sandbox::defaultDataPath()));
      change(data);
      const std::string path = dir.file("tenant.json");
      support::writeFile(path, data.dump());
      args.insert(args.end(), {"--data", path});
    }
    auto started = support::Sandbox::start(args);
    ASSERT_TRUE(started.has_value()) << started.error().message;
    sandbox.emplace(std::move(*started));
  }

  // The products of the bundled tenant, for changing the data given to startSandbox.
  static nlohmann::json& product(nlohmann::json& data, const std::string& id) {
    for (nlohmann::json& p : data["products"]) {
      if (p["id"] == id) return p;
    }
    throw std::runtime_error("no product " + id);
  }

  // Writes a configuration whose current profile is logged in to `portal` (the sandbox when
  // empty) with `token`, with `productID` as its current product.
  void login(const std::string& productID, std::string portal = "",
             const std::string& token = support::Sandbox::kToken) {
    if (portal.empty()) portal = sandbox->baseURL();
    nlohmann::json profile = {{"name", "default"},
                              {"portal", portal},
                              {"token", token},
                              {"email", support::Sandbox::kEmail},
                              {"product", productID}};
    nlohmann::json config = {{"currentProfile", "default"}, {"profiles", {{"default", profile}}}};
    support::writeFile(configPath, config.dump(2));
  }

  // Runs the binary in `work` with the test's configuration and colour off.
  support::ProcessResult run(std::vector<std::string> args,
                             const std::map<std::string, std::string>& env = {},
                             std::chrono::milliseconds timeout = std::chrono::minutes(1)) {
    support::ProcessOptions options;
    options.args = std::move(args);
    options.timeout = timeout;
    options.setEnv = {{"BRELVIX_CONFIG", configPath}, {"HOME", dir.path()}, {"NO_COLOR", "1"}};
    for (const auto& [name, value] : env) options.setEnv[name] = value;
    options.unsetEnv = {"XDG_CONFIG_HOME", "BRELVIX_PORTAL", "BRELVIX_PASSWORD"};
    options.workingDir = work;
    return support::runBrelvix(options);
  }

  // Every file below `work`, as paths relative to it, sorted.
  std::vector<std::string> filesInWork() const {
    std::vector<std::string> files;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(work)) {
      // With "/" on every system, so that one expectation serves both.
      files.push_back(std::filesystem::relative(entry.path(), work).generic_string());
    }
    std::sort(files.begin(), files.end());
    return files;
  }

  // A failed run: status 1, the message alone on stderr, nothing on stdout.
  static void expectFailure(const support::ProcessResult& r, const std::string& message) {
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "brelvix: " + message + "\n");
  }

  support::TempDir dir;
  std::string work = dir.file("work");
  std::string configPath = dir.file("config.json");
  std::optional<support::Sandbox> sandbox;
};

}  // namespace brelvix::e2e
