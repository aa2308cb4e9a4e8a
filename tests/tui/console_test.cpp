/*
 * Tests the interactive console in two layers: chooseProduct's handling of numbered or id answers
 * on its own, and App::runTUI driven through string streams against a TestServer portal with a
 * temporary configuration file. The fixture registers login, bootstrap and dashboard routes in
 * SetUp. Each test then either seeds a stored profile or answers the login prompts, and asserts on
 * the exact output text, the recorded requests and the saved configuration. Tests may change
 * bootstrap, bootstrapStatus or routes between runs, because the bootstrap handler reads the
 * fixture's members and TestServer lets a later route replace an earlier one.
 */
#include "tui/console.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cstdlib>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "app/app.h"
#include "config/config.h"
#include "support/env_guard.h"
#include "support/temp_dir.h"
#include "support/test_server.h"

namespace brelvix::tui {
namespace {

using testing::TestServer;

// Searching resumes one past each hit, so overlapping hits count: "aa" in "aaa" gives 2.
int count(const std::string& text, const std::string& part) {
  int n = 0;
  for (auto at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
  return n;
}

// Builds products from (id, name) pairs and leaves every other field at its default.
api::List<api::Product> products(const std::vector<std::pair<std::string, std::string>>& list) {
  std::vector<api::Product> out;
  for (const auto& [id, name] : list) {
    api::Product product;
    product.ID = id;
    product.Name = name;
    out.push_back(std::move(product));
  }
  return out;
}

struct Choice {
  Result<std::string> id;
  std::string out;
};

// Input is not echoed, so out holds only the list and the prompts with their messages.
Choice choose(const std::string& input, const api::List<api::Product>& list) {
  std::istringstream in(input);
  std::ostringstream out;
  auto id = chooseProduct(in, out, list);
  return {std::move(id), out.str()};
}

// With three products, "0" and "4" are out of range, and "-1" and "nope" match neither a position
// nor an id. Each of the four prints the prompt and the rejection, then "2" picks beta. The list
// itself is printed once.
TEST(ChooseProductTest, ListsOnceAndAsksUntilAnAnswerFits) {
  const auto list = products({{"alpha", "Alpha"}, {"beta", "Beta Suite"}, {"gamma", "Gamma"}});
  support::EnvGuard env{{"NO_COLOR", "1"}};
  const Choice c = choose("0\n4\n-1\nnope\n2\n", list);
  ASSERT_TRUE(c.id.has_value()) << c.id.error().message;
  EXPECT_EQ(*c.id, "beta");
  const std::string rejected = "Product: Choose a product by number or id\n";
  EXPECT_EQ(c.out,
            "Available products\n1. Alpha (alpha)\n2. Beta Suite (beta)\n3. Gamma (gamma)\n" +
                rejected + rejected + rejected + rejected + "Product: ");
}

// Answers are trimmed and read as positions first, and "+02" and "003" are positions too. An
// answer that is no valid position is compared to the ids in any letter case, which is how the
// 20-digit id is found. Names never match.
TEST(ChooseProductTest, PositionsComeBeforeIdsAndIdsMatchInAnyCase) {
  const auto list = products({{"2", "Two"}, {"Edge-X", "Edge"}, {"99999999999999999999", "Big"}});
  struct Case {
    std::string input;
    std::string want;
  };
  const std::vector<Case> cases = {
      {"2\n", "Edge-X"},  // a position, although a product has the id 2
      {"  1  \n", "2"},
      {"+02\n", "Edge-X"},
      {"003\n", "99999999999999999999"},
      {"edge-x\n", "Edge-X"},
      {"EDGE-X\r\n", "Edge-X"},
      {"99999999999999999999\n", "99999999999999999999"},  // too large for a position
      {"5\n2\n", "Edge-X"},
      {"edge\n1\n", "2"},  // names do not match
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.input);
    const Choice got = choose(c.input, list);
    ASSERT_TRUE(got.id.has_value()) << got.id.error().message;
    EXPECT_EQ(*got.id, c.want);
  }
}

// Empty input, a rejected answer followed by end of input, and a whitespace-only last line all end
// the prompt with the same error.
TEST(ChooseProductTest, FailsInsteadOfAskingForever) {
  const auto list = products({{"alpha", "Alpha"}});
  for (const std::string input : {"", "7\n", "7\n  "}) {
    SCOPED_TRACE(input);
    const Choice got = choose(input, list);
    ASSERT_FALSE(got.id.has_value());
    EXPECT_EQ(got.id.error().message, "no product was chosen");
  }
  // A last answer without a line end still counts.
  const Choice last = choose("1", list);
  ASSERT_TRUE(last.id.has_value());
  EXPECT_EQ(*last.id, "alpha");

  // Both a default-constructed list and one built from no pairs fail before printing anything.
  for (const api::List<api::Product>& none : {api::List<api::Product>{}, products({})}) {
    const Choice got = choose("1\n", none);
    ASSERT_FALSE(got.id.has_value());
    EXPECT_EQ(got.id.error().message, "no products are available for this client");
    EXPECT_EQ(got.out, "");
  }
}

// A portal on 127.0.0.1 with a login, a bootstrap and the product routes the console uses, and
// a configuration file in a temporary directory.
class ConsoleTest : public ::testing::Test {
 protected:
  // NO_COLOR keeps escape codes out of the exact comparisons. Clearing BRELVIX_PORTAL and
  // BRELVIX_PASSWORD keeps the machine's environment out of the login defaults.
  void SetUp() override {
    env.set("BRELVIX_CONFIG", configPath)
        .set("NO_COLOR", "1")
        .unset("BRELVIX_PORTAL")
        .unset("BRELVIX_PASSWORD");
    server.on("POST", "/api/auth/login", [](const httplib::Request&, httplib::Response& res) {
      res.set_content(R"({"ok":true,"token":"tok-new","actor":{"email":"Demo@Example.com",)"
                      R"("scope":"client"}})",
                      "application/json");
    });
    // Captures this so that each test can change the status and body before calling run.
    server.on("GET", "/api/bootstrap", [this](const httplib::Request&, httplib::Response& res) {
      res.status = bootstrapStatus;
      res.set_content(bootstrap, "application/json");
    });
    // Both products get the same body; the tests only count these requests.
    for (const char* product : {"edge", "core"}) {
      server.on("GET", std::string("/api/client/") + product + "/dashboard",
                [](const httplib::Request&, httplib::Response& res) {
                  res.set_content(R"({"product":{"id":"edge"}})", "application/json");
                });
    }
  }

  struct Outcome {
    Status status;
    std::string out;
  };

  // Each call builds a fresh App over new streams; only standard output is kept.
  Outcome run(const std::string& input, app::GlobalOptions global = {}) {
    std::istringstream in(input);
    std::ostringstream out;
    std::ostringstream err;
    app::App app(in, out, err);
    Status status = app.runTUI(global);
    return {std::move(status), out.str()};
  }

  void seed(const config::Config& config) { ASSERT_TRUE(config::saveConfig(configPath, config)); }
  void seedSession(const std::string& product, const std::string& token = "tok-old") {
    config::Config config;
    config.putProfile({"default", server.url(), token, "demo@example.com", product});
    seed(config);
  }
  // When loading fails, the expectation fails and an empty Config is returned.
  config::Config stored() {
    auto loaded = config::loadConfig();
    EXPECT_TRUE(loaded.has_value());
    return loaded ? loaded->config : config::Config{};
  }
  // The last login request's body member `key`, or null.
  nlohmann::json loginField(const std::string& key) {
    // Every login request overwrites field, so the last one wins; it stays null when there was no
    // login or no such key.
    nlohmann::json field;
    for (const auto& request : server.requests()) {
      if (request.target == "/api/auth/login")
        field = nlohmann::json::parse(request.body).value(key, nlohmann::json());
    }
    return field;
  }
  // Matches the whole target exactly, so a target with a query string would not count.
  int requestsTo(const std::string& target) {
    int n = 0;
    for (const auto& request : server.requests()) n += request.target == target ? 1 : 0;
    return n;
  }

  support::EnvGuard env;
  support::TempDir dir;
  std::string configPath = dir.file("config.json");
  TestServer server;
  int bootstrapStatus = 200;
  std::string bootstrap =
      R"({"mode":"client","actor":{"email":"demo@example.com"},"tenant":{"name":"Northwind"},)"
      R"("products":[{"id":"edge","name":"Edge Relay"},{"id":"core","name":"Core"}]})";
};

const std::string kMenu =
    "\n"
    "==============================\n"
    "==  Brelvix client console  ==\n"
    "==============================\n"
    "Account: demo@example.com \u00b7 Tenant: Northwind \u00b7 Product: edge\n"
    "\n"
    "1. Status\n"
    "2. Releases\n"
    "3. Artifacts\n"
    "4. Download artifact\n"
    "5. License\n"
    "6. Download license\n"
    "7. Feeds\n"
    "8. Download feed bundle\n"
    "9. Switch product\n"
    "0. Exit\n"
    "\n"
    "Select: ";

// Exactly one request, the bootstrap, sent with the stored token: a stored session sends no login
// and no dashboard request.
TEST_F(ConsoleTest, StoredSessionGoesStraightToTheMenu) {
  seedSession("edge");
  const Outcome r = run("0\n");
  ASSERT_TRUE(r.status.has_value()) << r.status.error().message;
  EXPECT_EQ(r.out, kMenu);
  ASSERT_EQ(server.requests().size(), 1u);
  EXPECT_EQ(server.requests()[0].header("Authorization"), "Bearer tok-old");
}

TEST_F(ConsoleTest, ExitAnswersAndUnknownOnes) {
  seedSession("edge");
  // Exit words are trimmed of spaces, tabs and the carriage return. The "1" after them is never
  // read, because the output is a single menu.
  for (const std::string exit : {"0", "q", "exit", "quit", "  0  ", "\tquit\r"}) {
    SCOPED_TRACE(exit);
    const Outcome r = run(exit + "\n1\n");
    ASSERT_TRUE(r.status.has_value()) << r.status.error().message;
    EXPECT_EQ(r.out, kMenu);
  }
  // "Q", "EXIT", "10", the empty line and " 00" are each unknown, so the exit words are
  // case-sensitive. That makes five rejections and a sixth prompt, answered by "0".
  const Outcome r = run("Q\nEXIT\n10\n\n 00\n0\n");
  ASSERT_TRUE(r.status.has_value());
  EXPECT_EQ(count(r.out, "Select: Unknown choice\n"), 5);
  EXPECT_EQ(count(r.out, "Select: "), 6);
}

TEST_F(ConsoleTest, EndOfInputAtTheMenuLeavesAsExitDoes) {
  seedSession("edge");
  // End of input at the menu succeeds, also right after an unknown choice or after a
  // whitespace-only line.
  for (const std::string input : {"", "Q\n", "Q\n   "}) {
    SCOPED_TRACE(input);
    const Outcome r = run(input);
    ASSERT_TRUE(r.status.has_value()) << r.status.error().message;
    EXPECT_TRUE(r.out.ends_with("Select: ")) << r.out;
  }
}

TEST_F(ConsoleTest, LoginWhenNoProfileIsStored) {
  const Outcome r = run(server.url() + "\n  User@Example.com \n pw \n1\n0\n");
  ASSERT_TRUE(r.status.has_value()) << r.status.error().message;
  EXPECT_TRUE(
      r.out.starts_with("Brelvix client login\nPortal [http://localhost:8080]: Email []: "
                        "Password: Available products\n"))
      << r.out;
  const auto login = server.requests().at(0);
  EXPECT_EQ(login.target, "/api/auth/login");
  EXPECT_EQ(loginField("email"), "user@example.com");
  EXPECT_EQ(loginField("password"), "pw");
  EXPECT_EQ(server.requests().at(1).header("Authorization"), "Bearer tok-new");

  const config::Config config = stored();
  EXPECT_EQ(config.currentProfile, "default");
  // Stores the portal as typed, the token from the login reply and the actor's e-mail as the
  // server wrote it.
  EXPECT_EQ(config.profiles.at("default"),
            (config::Profile{"default", server.url(), "tok-new", "Demo@Example.com", "edge"}));
}

TEST_F(ConsoleTest, LoginDefaultsComeFromTheProfileThenTheEnvironment) {
  // Both variables are padded. The portal default appears trimmed, and the password is sent
  // trimmed without any "Password:" prompt.
  env.set("BRELVIX_PORTAL", "  " + server.url() + " ").set("BRELVIX_PASSWORD", " secret ");
  {
    // The two empty answers take the portal default and an empty e-mail; "2" picks core from the
    // fixture's bootstrap.
    const Outcome r = run("\n\n2\n0\n");
    ASSERT_TRUE(r.status.has_value()) << r.status.error().message;
    EXPECT_TRUE(r.out.starts_with("Brelvix client login\nPortal [" + server.url() +
                                  "]: Email []: Available products\n"))
        << r.out;
    EXPECT_EQ(loginField("password"), "secret");
  }

  // A logged-out profile lends its portal and e-mail; its product is dropped, so the choice
  // comes even though a single product is listed.
  bootstrap = R"({"actor":{"email":"demo@example.com"},"products":[{"id":"edge","name":"E"}]})";
  config::Config config;
  config.putProfile({"work", server.url(), "", "old@example.com", "edge"});
  config.putProfile({"default", "http://other.invalid", "tok", "", ""});
  seed(config);
  // The work profile has no token, so a login follows. Its portal and e-mail become the defaults,
  // and the password still comes from the environment.
  const Outcome r = run("\n\n1\n0\n", {.profile = "work"});
  ASSERT_TRUE(r.status.has_value()) << r.status.error().message;
  EXPECT_TRUE(r.out.starts_with("Brelvix client login\nPortal [" + server.url() +
                                "]: Email [old@example.com]: Available products\n1. E (edge)\n"))
      << r.out;
  EXPECT_EQ(loginField("email"), "old@example.com");
  const config::Config after = stored();
  EXPECT_EQ(after.currentProfile, "work");
  EXPECT_EQ(after.profiles.at("work").token, "tok-new");
  // Logging in under work leaves the default profile's token alone.
  EXPECT_EQ(after.profiles.at("default").token, "tok");
}

// A token of spaces counts as present: no login request is sent.
TEST_F(ConsoleTest, OnlyAnEmptyTokenAsksForALogin) {
  seedSession("edge", "   ");
  const Outcome r = run("0\n");
  ASSERT_TRUE(r.status.has_value()) << r.status.error().message;
  EXPECT_EQ(r.out, kMenu);
  EXPECT_EQ(requestsTo("/api/auth/login"), 0);
}

// Both failures happen before any menu or prompt, so nothing reaches standard output.
TEST_F(ConsoleTest, StartFailuresEndTheConsoleBeforeAnyMenu) {
  struct Case {
    std::string name;
    config::Profile profile;
    int bootstrapStatus;
    std::string message;
  };
  const std::vector<Case> cases = {
      {"token but no portal", {"default", "", "tok", "", "edge"}, 200, "portal URL is required"},
      {"rejected token", {"default", server.url(), "tok", "", "edge"}, 401, "session expired"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    config::Config config;
    config.putProfile(c.profile);
    seed(config);
    bootstrapStatus = c.bootstrapStatus;
    // The body is changed only for the rejected case, which is the last one, so no later case sees
    // it.
    if (c.bootstrapStatus != 200) bootstrap = R"({"error":"session expired"})";
    const Outcome r = run("1\n0\n");
    ASSERT_FALSE(r.status.has_value());
    EXPECT_EQ(r.status.error().message, c.message);
    EXPECT_EQ(r.out, "");
  }
}

// A login reply in vendor mode is refused, and the configuration file is never created.
TEST_F(ConsoleTest, LoginFailureStoresNothing) {
  server.on("POST", "/api/auth/login", [](const httplib::Request&, httplib::Response& res) {
    res.set_content(R"({"mode":"vendor","token":"t"})", "application/json");
  });
  const Outcome r = run(server.url() + "\na@b\npw\n");
  ASSERT_FALSE(r.status.has_value());
  EXPECT_EQ(r.status.error().message,
            "brelvix CLI is client-only; use the web portal for vendor administration");
  EXPECT_FALSE(std::filesystem::exists(configPath));
}

// End of input makes every login prompt take its default: the portal from the environment, and an
// empty e-mail and password. The two-product bootstrap then needs a choice, which end of input
// ends.
TEST_F(ConsoleTest, EndOfInputDuringTheLoginTakesTheDefaults) {
  env.set("BRELVIX_PORTAL", server.url());
  const Outcome r = run("");
  ASSERT_FALSE(r.status.has_value());
  EXPECT_EQ(r.status.error().message, "no product was chosen");
  EXPECT_EQ(loginField("email"), "");
  EXPECT_EQ(loginField("password"), "");
}

// "retired" is not among the listed products, so the choice comes first, and "CORE" matches the id
// core. The menu's leading newline follows "Product: " directly, since answers are not echoed.
TEST_F(ConsoleTest, StoredProductThatIsNoLongerListedIsChosenAgain) {
  seedSession("retired");
  const Outcome r = run("CORE\n0\n");
  ASSERT_TRUE(r.status.has_value()) << r.status.error().message;
  EXPECT_TRUE(
      r.out.starts_with("Available products\n1. Edge Relay (edge)\n2. Core (core)\n"
                        "Product: \n=="))
      << r.out;
  EXPECT_NE(r.out.find("Product: core\n"), std::string::npos);
  EXPECT_EQ(stored().profiles.at("default").product, "core");
}

// "9" switches and "2" picks core; "1" then runs Status for core before exit.
TEST_F(ConsoleTest, SwitchProductKeepsTheAccountOfTheFirstBootstrap) {
  seedSession("edge");
  const Outcome r = run("9\n2\n1\n0\n");
  ASSERT_TRUE(r.status.has_value()) << r.status.error().message;
  EXPECT_NE(r.out.find("Account: demo@example.com \u00b7 Tenant: Northwind \u00b7 Product: core"),
            std::string::npos);
  // The header keeps the first bootstrap's account and tenant: switching fetches no new bootstrap.
  EXPECT_EQ(requestsTo("/api/bootstrap"), 1);
  EXPECT_EQ(stored().profiles.at("default").product, "core");
  // Entry 1 after the switch asks about the new product.
  EXPECT_EQ(requestsTo("/api/client/core/dashboard"), 2);
}

TEST_F(ConsoleTest, ProductChoiceFailuresEndTheConsole) {
  seedSession("edge");
  // "nope" is rejected, and end of input then ends the choice with an error.
  const Outcome eof = run("9\nnope\n");
  ASSERT_FALSE(eof.status.has_value());
  EXPECT_EQ(eof.status.error().message, "no product was chosen");

  // An empty product list fails even though the stored profile names edge.
  bootstrap = R"({"actor":{"email":"demo@example.com"},"products":[]})";
  const Outcome none = run("1\n0\n");
  ASSERT_FALSE(none.status.has_value());
  EXPECT_EQ(none.status.error().message, "no products are available for this client");
}

TEST_F(ConsoleTest, StatusNeedsTheConsolesOwnDashboardRequest) {
  seedSession("edge");
  const Outcome good = run("1\n0\n");
  ASSERT_TRUE(good.status.has_value()) << good.status.error().message;
  EXPECT_EQ(requestsTo("/api/client/edge/dashboard"), 2);

  // This route replaces the fixture's edge dashboard, and its 503 error message ends the console.
  server.on("GET", "/api/client/edge/dashboard",
            [](const httplib::Request&, httplib::Response& res) {
              res.status = 503;
              res.set_content(R"({"error":"dashboard offline"})", "application/json");
            });
  const Outcome bad = run("1\n0\n");
  ASSERT_FALSE(bad.status.has_value());
  EXPECT_EQ(bad.status.error().message, "dashboard offline");
}

// Entries 2, 3, 5 and 6 end the console with their error; 4, 7 and 8 print it and go on.
TEST_F(ConsoleTest, WhichEntryErrorsEndTheConsole) {
  // Each of the four routes fails with 500 and a message naming its path.
  seedSession("edge");
  for (const char* path : {"releases", "artifacts", "license", "feeds"}) {
    server.on("GET", std::string("/api/client/edge/") + path,
              [path](const httplib::Request&, httplib::Response& res) {
                res.status = 500;
                res.set_content(std::string(R"({"error":")") + path + R"( offline"})",
                                "application/json");
              });
  }
  struct Case {
    std::string input;
    std::string message;
    bool ends;
  };
  // Entry 6 first asks for an output path, so its input has an extra empty line to take the
  // default. Entry 4 fails on the artifacts route, and entries 7 and 8 fail on the feeds route.
  const std::vector<Case> cases = {
      {"2\n0\n", "releases offline", true},   {"3\n0\n", "artifacts offline", true},
      {"5\n0\n", "license offline", true},    {"6\n\n0\n", "license offline", true},
      {"4\n0\n", "artifacts offline", false}, {"7\n0\n", "feeds offline", false},
      {"8\n0\n", "feeds offline", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.input);
    const Outcome r = run(c.input);
    if (c.ends) {
      ASSERT_FALSE(r.status.has_value());
      EXPECT_EQ(r.status.error().message, c.message);
      EXPECT_EQ(count(r.out, "Select: "), 1);
    } else {
      ASSERT_TRUE(r.status.has_value()) << r.status.error().message;
      // A printed error follows the prompt directly, then a blank line and the menu again.
      EXPECT_NE(r.out.find("Select: " + c.message + "\n\n=="), std::string::npos) << r.out;
      EXPECT_EQ(count(r.out, "Select: "), 2);
    }
  }
}

TEST_F(ConsoleTest, EntryErrorsAreRedUnlessNoColorIsSet) {
  seedSession("edge");
  server.on("GET", "/api/client/edge/feeds", [](const httplib::Request&, httplib::Response& res) {
    res.status = 502;
    res.set_content(R"({"error":"feeds offline"})", "application/json");
  });
  // Unsetting here undoes SetUp's NO_COLOR for this test only; the fixture's EnvGuard restores the
  // environment afterwards.
  env.unset("NO_COLOR");
  const Outcome r = run("7\nQ\n0\n");
  ASSERT_TRUE(r.status.has_value());
  // Both a command error and the unknown-choice message are wrapped in red and reset codes.
  EXPECT_NE(r.out.find("\x1b[31mfeeds offline\x1b[0m\n"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("\x1b[31mUnknown choice\x1b[0m\n"), std::string::npos);
}

TEST_F(ConsoleTest, EntriesPassTheCurrentProductToTheCommands) {
  seedSession("core");
  server.on("GET", "/api/client/core/releases",
            [](const httplib::Request&, httplib::Response& res) {
              res.set_content(R"({"releases":[{"version":"9.9.9","channel":"stable"}]})",
                              "application/json");
            });
  // The padded "2" is trimmed, and the releases request goes to the stored product core.
  const Outcome r = run("  2  \n0\n");
  ASSERT_TRUE(r.status.has_value()) << r.status.error().message;
  EXPECT_NE(r.out.find("9.9.9"), std::string::npos) << r.out;
  EXPECT_EQ(requestsTo("/api/client/core/releases"), 1);
}

TEST_F(ConsoleTest, EndOfInputAtTheLicenceOutputLeavesWithoutADownload) {
  seedSession("edge");
  // Entry 6 prompts for the output path with "." as its default. End of input there ends the
  // console successfully, and no licence request is sent.
  const Outcome r = run("6\n");
  ASSERT_TRUE(r.status.has_value()) << r.status.error().message;
  EXPECT_TRUE(r.out.ends_with("Select: Output directory/file [.]: ")) << r.out;
  EXPECT_EQ(requestsTo("/api/client/edge/license"), 0);
}

}  // namespace
}  // namespace brelvix::tui
