// The console of the built binary, driven through a pipe against the sandbox portal (and against
// an in-process portal for failures).

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <filesystem>
#include <map>
#include <memory>
#include <string>

#include "support/native.h"
#include "support/process.h"
#include "support/sandbox.h"
#include "support/temp_dir.h"
#include "support/test_server.h"

namespace brelvix {
namespace {

using nlohmann::json;
using support::ProcessResult;

bool contains(const std::string& text, const std::string& part) {
  return text.find(part) != std::string::npos;
}

// Each test gets its own sandbox portal. Because the ASSERT is in SetUp, a sandbox that fails to
// start ends the test before the body runs.
class ConsoleProcessTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto started = support::Sandbox::start();
    ASSERT_TRUE(started) << started.error().message;
    sandbox = std::make_unique<support::Sandbox>(std::move(*started));
  }

  // The given input goes to standard input, and the run's working directory is `work`, where
  // downloads land by default. BRELVIX_PORTAL, BRELVIX_PASSWORD and XDG_CONFIG_HOME are unset, so
  // neither the portal default nor the password can come from the caller's environment.
  ProcessResult run(const std::string& input, std::vector<std::string> args = {}) {
    support::ProcessOptions options;
    options.args = std::move(args);
    options.input = input;
    options.workingDir = work.path();
    options.setEnv = {{"BRELVIX_CONFIG", configPath}, {"HOME", dir.path()}, {"NO_COLOR", "1"}};
    options.unsetEnv = {"XDG_CONFIG_HOME", "BRELVIX_PORTAL", "BRELVIX_PASSWORD"};
    // Entries a test puts in `env` replace the defaults that have the same name.
    for (const auto& [name, value] : env) options.setEnv[name] = value;
    return support::runBrelvix(options);
  }

  // Writes a logged-in "default" profile carrying the sandbox's own token and email, so the
  // console skips the login and goes straight to the menu.
  void seedSession(const std::string& product) {
    support::writeFile(configPath, json{{"currentProfile", "default"},
                                        {"profiles",
                                         {{"default",
                                           {{"name", "default"},
                                            {"portal", sandbox->baseURL()},
                                            {"token", support::Sandbox::kToken},
                                            {"email", support::Sandbox::kEmail},
                                            {"product", product}}}}}}
                                       .dump());
  }
  json stored() { return json::parse(support::readFile(configPath)); }

  std::unique_ptr<support::Sandbox> sandbox;
  support::TempDir dir;
  support::TempDir work;
  // This initialiser depends on `dir` being declared above, because members are constructed in
  // declaration order.
  std::string configPath = dir.file("config.json");
  std::map<std::string, std::string> env;
};

TEST_F(ConsoleProcessTest, LoginAtStartThenProductChoiceThenMenu) {
  // The input answers, in order, the portal, the email (padded with spaces), the password, the
  // product (" 2 ", which picks vault) and then 0 at the menu. `--profile work` names the profile
  // that is created.
  const ProcessResult r =
      run(sandbox->baseURL() + "\n demo@example.com \ndemo\n 2 \n0\n", {"--profile", "work"});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  // Because the answers arrive through a pipe and are not echoed, the prompts run together on one
  // line until the product list starts.
  EXPECT_TRUE(
      r.out.starts_with("Brelvix client login\n"
                        "Portal [http://localhost:8080]: Email []: Password: "
                        "Available products\n"
                        "1. Edge Relay (edge)\n"
                        "2. Keystone Vault (vault)\n"
                        "Product: \n"))
      << r.out;
  EXPECT_TRUE(contains(r.out,
                       "Account: demo@example.com \u00b7 Tenant: Northwind Labs \u00b7 "
                       "Product: vault\n"))
      << r.out;
  EXPECT_EQ(r.err, "");

  const json config = stored();
  EXPECT_EQ(config["currentProfile"], "work");
  EXPECT_EQ(config["profiles"]["work"]["portal"], sandbox->baseURL());
  EXPECT_EQ(config["profiles"]["work"]["email"], "demo@example.com");
  EXPECT_EQ(config["profiles"]["work"]["product"], "vault");
  // Only the token's presence is checked, since its value comes from the sandbox.
  EXPECT_FALSE(config["profiles"]["work"]["token"].get<std::string>().empty());
}

TEST_F(ConsoleProcessTest, StoredSessionRunsTheCommandsOfTheMenu) {
  seedSession("edge");
  const ProcessResult r = run("  3  \n2\n5\n7\n1\nq\n", {"tui"});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  // A stored session with a product the portal still lists skips both the login and the product
  // choice.
  EXPECT_FALSE(contains(r.out, "Brelvix client login"));
  EXPECT_FALSE(contains(r.out, "Available products"));
  // Artifacts, releases, the licence and the feeds, each as the command line shows them.
  for (const char* shown :
       {"edge-2.4.1-windows-amd64", "Fixes a session leak", "enterprise", "ti-2024.06.11-delta"}) {
    EXPECT_TRUE(contains(r.out, shown)) << shown << "\n" << r.out;
  }
  EXPECT_FALSE(contains(r.out, "Unknown choice"));
  EXPECT_EQ(r.err, "");
}

TEST_F(ConsoleProcessTest, DownloadsLandInTheCurrentDirectoryByDefault) {
  seedSession("edge");
  // Empty answers take the default output ".". The last dialogue asks for "none", which matches no
  // artifact, so the menu must come back after the error.
  const ProcessResult r = run("4\n INSTALLER \n\n8\nTHREAT-INTEL\n\n6\n\n4\nnone\nsub/\n0\n");
  ASSERT_EQ(r.exitCode, 0) << r.err;
  // The reported paths are compared with the canonical root, in case the temporary directory sits
  // behind a symlink.
  const std::string root = std::filesystem::canonical(work.path()).string();
  for (const char* name :
       {"edge-relay-2.4.1-windows-amd64.msi", "edge-threat-intel-2024.06.11-full.tar.zst",
        "northwind-labs-edge.lic"}) {
    SCOPED_TRACE(name);
    const std::string path = support::nativeJoin(root, name);
    EXPECT_TRUE(std::filesystem::is_regular_file(path));
    EXPECT_TRUE(contains(r.out, "Downloaded " + path + "\n")) << r.out;
  }
  // Exactly three entries are allowed: no "sub" directory from the failed dialogue and no leftover
  // partial files.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(root), {}), 3);
  // Both dialogues verify; the unknown artifact is reported and the menu comes back.
  EXPECT_TRUE(contains(r.out, "Verified sha256 "));
  EXPECT_TRUE(contains(r.out,
                       "Output directory/file [.]: no artifact matches the requested "
                       "filters\n\n=="))
      << r.out;
  // The progress shows on standard error, while standard output, which is a pipe, must contain no
  // carriage returns.
  EXPECT_TRUE(contains(r.err, "100%")) << r.err;
  EXPECT_FALSE(contains(r.out, "\r"));
}

TEST_F(ConsoleProcessTest, EndOfInputAtEachPrompt) {
  seedSession("edge");
  struct Case {
    std::string input;
    int exitCode;
    std::string err;
  };
  // Input that ends inside a menu dialogue ends the run with code 0. Input that ends at the
  // product choice (after 9) fails with code 1 and an error message.
  const std::vector<Case> cases = {
      {"", 0, ""},
      {"Q\n", 0, ""},
      {"6\n", 0, ""},
      {"4\n", 0, ""},
      {"8\nthreat-intel\n", 0, ""},
      {"9\n", 1, "brelvix: no product was chosen\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.input);
    const ProcessResult r = run(c.input);
    EXPECT_FALSE(r.timedOut);
    EXPECT_EQ(r.exitCode, c.exitCode) << r.err;
    EXPECT_EQ(r.err, c.err);
  }
  // None of these interrupted dialogues may write anything into the working directory.
  EXPECT_TRUE(std::filesystem::is_empty(work.path()));

  // A stored product the portal no longer lists asks again, and the end of input ends there.
  seedSession("retired");
  const ProcessResult r = run("");
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_TRUE(contains(r.out, "Available products\n")) << r.out;
  EXPECT_EQ(r.err, "brelvix: no product was chosen\n");
  // The run that failed at the product choice leaves the stored product as it was.
  EXPECT_EQ(stored()["profiles"]["default"]["product"], "retired");
}

TEST_F(ConsoleProcessTest, RejectedSessionEndsBeforeTheMenu) {
  seedSession("edge");
  json config = stored();
  config["profiles"]["default"]["token"] = "revoked";
  support::writeFile(configPath, config.dump());
  // The revoked token is refused before the menu appears, so nothing at all reaches standard
  // output.
  const ProcessResult r = run("0\n");
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_EQ(r.out, "");
  EXPECT_TRUE(r.err.starts_with("brelvix: ")) << r.err;
}

TEST(ConsoleFailureProcessTest, FeedsFailureIsShownAndReleasesFailureEnds) {
  testing::TestServer server;
  server.on("GET", "/api/bootstrap", [](const httplib::Request&, httplib::Response& res) {
    res.set_content(R"({"actor":{"email":"a@b"},"tenant":{"name":"T"},)"
                    R"("products":[{"id":"edge","name":"Edge"}]})",
                    "application/json");
  });
  // The handler captures `path` by value, because the loop variable is gone by the time a request
  // arrives.
  for (const std::string path : {"feeds", "releases"}) {
    server.on("GET", "/api/client/edge/" + path,
              [path](const httplib::Request&, httplib::Response& res) {
                res.status = 500;
                res.set_content(R"({"error":")" + path + R"( are offline"})", "application/json");
              });
  }
  support::TempDir dir;
  support::writeFile(
      dir.file("config.json"),
      json{{"profiles",
            {{"default", {{"portal", server.url()}, {"token", "t"}, {"product", "edge"}}}}}}
          .dump());
  support::ProcessOptions options;
  // Choice 7 hits the failing feeds, and the menu continues. Choice 2 hits the failing releases,
  // which ends the run with code 1, so the trailing 0 is never read.
  options.input = "7\n2\n0\n";
  options.setEnv = {{"BRELVIX_CONFIG", dir.file("config.json")}, {"HOME", dir.path()}};
  // NO_COLOR is unset, so the feeds error shown in the menu carries the red escape sequences
  // checked below.
  options.unsetEnv = {"NO_COLOR", "XDG_CONFIG_HOME"};
  const ProcessResult r = support::runBrelvix(options);
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_EQ(r.err, "brelvix: releases are offline\n");
  EXPECT_TRUE(contains(r.out, "Select: \x1b[31mfeeds are offline\x1b[0m\n")) << r.out;
}

}  // namespace
}  // namespace brelvix
