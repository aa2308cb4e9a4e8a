#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "support/command_env.h"
#include "support/sandbox.h"

namespace brelvix::support {

// A test suite over the bundled sandbox portal: the sandbox is started once before the suite's
// first test and stopped after its last, and each test gets its own command surroundings (a temp
// directory with the configuration file; see CommandEnv). A suite whose sandbox does not start
// fails each of its tests with the reason.
//
//   class CatalogueTest : public support::SandboxSuite {};
//   TEST_F(CatalogueTest, ...) { loggedIn("edge"); ProcessResult r = run({"products"}); ... }
class SandboxSuite : public ::testing::Test, public CommandEnv {
 protected:
  static void SetUpTestSuite() {
    auto started = Sandbox::start();
    if (started) {
      held() = std::make_unique<Sandbox>(std::move(*started));
    } else {
      startError() = started.error().message;
    }
  }
  static void TearDownTestSuite() {
    held().reset();
    startError().clear();
  }
  void SetUp() override { ASSERT_NE(held(), nullptr) << "sandbox: " << startError(); }

  static Sandbox& sandbox() { return *held(); }

  // Writes a configuration whose profile `name` is logged in to the sandbox with its seeded
  // token, current product `product`, and made current.
  void loggedIn(const std::string& product = "", const std::string& name = "default") const {
    seed(oneProfile(name, sandbox().baseURL(), Sandbox::kToken, product));
  }

 private:
  static std::unique_ptr<Sandbox>& held() {
    static std::unique_ptr<Sandbox> sandbox;
    return sandbox;
  }
  static std::string& startError() {
    static std::string error;
    return error;
  }
};

}  // namespace brelvix::support
