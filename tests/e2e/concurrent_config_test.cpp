// Several runs of the built program at once changing one configuration file: every change a
// run reports is in the file afterwards.

#include <gtest/gtest.h>

#include <filesystem>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "support/command_env.h"
#include "support/test_server.h"
#include "support/together.h"

namespace brelvix {
namespace {

using json = nlohmann::json;

// The bootstrap lists a single product, "first", which the `use first` run in the second test
// selects.
constexpr const char* kBootstrap = R"({"mode":"client","products":[{"id":"first"}]})";

// A portal that lets anyone log in: the token names the address that logged in.
class ConcurrentConfigTest : public ::testing::Test, public support::CommandEnv {
 protected:
  void SetUp() override {
    // Every login succeeds. The handler reads the email from the JSON body and returns the token
    // "tok-" plus that email, so each saved token shows which run wrote it. A body that is not
    // JSON makes json::parse throw inside the handler.
    server.on("POST", "/api/auth/login", [](const httplib::Request& req, httplib::Response& res) {
      const json credentials = json::parse(req.body);
      const std::string email = credentials["email"];
      res.set_content(json{{"ok", true},
                           {"mode", "client"},
                           {"actor", {{"email", email}, {"scope", "client"}}},
                           {"token", "tok-" + email}}
                          .dump(),
                      "application/json");
    });
    server.on("GET", "/api/bootstrap", [](const httplib::Request&, httplib::Response& res) {
      res.set_content(kBootstrap, "application/json");
    });
  }

  support::ProcessResult login(const std::string& profile) const {
    return run({{"login", "--portal", server.url(), "--email", profile + "@example.com",
                 "--profile", profile},
                "",
                {{"BRELVIX_PASSWORD", "pw"}}});
  }

  // The file is re-read after the runs have ended, so the checks see only what was finally written
  // to disk.
  json saved() const { return json::parse(file()); }

  brelvix::testing::TestServer server;
};

TEST_F(ConcurrentConfigTest, EveryConcurrentLoginStaysInTheFile) {
  constexpr int kLogins = 50;
  std::vector<support::ProcessResult> results(kLogins);
  std::vector<std::function<void()>> jobs;
  for (int i = 0; i < kLogins; ++i) {
    // The lambda captures i by value, so each job writes only its own slot of results. The vector
    // is sized before the jobs start, so no job can cause it to reallocate.
    jobs.push_back([&, i] { results[i] = login("p" + std::to_string(i)); });
  }
  support::runTogether(jobs);
  const json profiles = saved()["profiles"];
  for (int i = 0; i < kLogins; ++i) {
    const std::string name = "p" + std::to_string(i);
    SCOPED_TRACE(name);
    ASSERT_EQ(results[i].exitCode, 0) << results[i].err;
    ASSERT_TRUE(profiles.contains(name));
    EXPECT_EQ(profiles[name]["token"], "tok-" + name + "@example.com");
  }
  // The runs coordinate through a lock file beside the configuration, and the lock file stays in
  // place once they have finished.
  EXPECT_TRUE(std::filesystem::exists(config + ".lock"));
}

TEST_F(ConcurrentConfigTest, EveryReportedChangeBesideALoginStays) {
  for (int round = 0; round < 10; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    // Each round resets the file to three profiles, so that all four concurrent changes start from
    // the same state.
    seed(json{{"currentProfile", "a"},
              {"profiles",
               {{"a", {{"name", "a"}, {"portal", server.url()}, {"token", "ta"}}},
                {"b", {{"name", "b"}, {"portal", server.url()}, {"token", "tb"}}},
                {"d", {{"name", "d"}, {"portal", server.url()}, {"token", "td"}}}}}}
             .dump());
    support::ProcessResult logged, removed, used, loggedOut;
    // Four different changes to one file run at once: a new profile c, removal of b, a product for
    // a, and logout of d. A run that rewrites the whole file from a stale copy would drop one of
    // the others' changes.
    support::runTogether({[&] { logged = login("c"); },
              [&] { removed = run({"profiles", "remove", "b"}); },
              [&] { used = run({"--profile", "a", "use", "first"}); },
              [&] { loggedOut = run({"--profile", "d", "logout"}); }});
    const json profiles = saved()["profiles"];
    ASSERT_EQ(logged.exitCode, 0) << logged.err;
    EXPECT_EQ(profiles["c"]["token"], "tok-c@example.com");
    ASSERT_EQ(removed.exitCode, 0) << removed.err;
    EXPECT_FALSE(profiles.contains("b"));
    ASSERT_EQ(used.exitCode, 0) << used.err;
    EXPECT_EQ(profiles["a"]["product"], "first");
    // Choosing a product must not touch the token saved in the same profile.
    EXPECT_EQ(profiles["a"]["token"], "ta");
    ASSERT_EQ(loggedOut.exitCode, 0) << loggedOut.err;
    // Logging out keeps the profile and leaves its token empty.
    EXPECT_EQ(profiles["d"]["token"], "");
  }
}

}  // namespace
}  // namespace brelvix
