/*
 * Drives the login command end to end against a local TestServer, then inspects the requests the
 * server recorded and the configuration file left behind. Each test can re-answer the login and
 * bootstrap routes. LoginTest mixes in CommandEnv, which supplies run, seed, file, saved, config
 * and dir, and SetUp installs a successful session and a two-product bootstrap before each test.
 * The cases cover where each value comes from (flags, stored profile, environment or prompts),
 * which profile is written, when bootstrap is consulted, and which failures leave the file
 * untouched. The last test logs into the sandbox portal and then uses the saved session.
 */
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "support/command_env.h"
#include "support/native.h"
#include "support/sandbox.h"
#include "support/test_server.h"

namespace brelvix {
namespace {

using support::CommandEnv;
using support::ProcessResult;

// The email comes back in mixed case, and the client prints and stores it exactly as returned. The
// token, tok-new, is what every successful test expects to find saved.
constexpr const char* kSession =
    R"({"ok":true,"mode":"client","actor":{"email":"Ann@Example.com","scope":"client"},)"
    R"("token":"tok-new"})";
// When no --product flag is given, the first listed product, "first", becomes the default.
constexpr const char* kBootstrap =
    R"({"mode":"client","products":[{"id":"first"},{"id":"second"}]})";

// A portal whose login and bootstrap answers each test sets; every request is recorded.
class LoginTest : public ::testing::Test, public CommandEnv {
 protected:
  void SetUp() override {
    answer("POST", "/api/auth/login", 200, kSession);
    answer("GET", "/api/bootstrap", 200, kBootstrap);
  }
  void answer(const std::string& method, const std::string& path, int status, std::string body) {
    // Status and body are captured by value so the handler outlives this call. Tests that
    // re-answer a route inside a loop rely on the newest handler serving the following runs.
    server.on(method, path, [status, body](const httplib::Request&, httplib::Response& res) {
      res.status = status;
      res.set_content(body, "application/json");
    });
  }
  // The credentials of the one login request the server saw.
  nlohmann::json sentCredentials() {
    // Every recorded login body is gathered here. The EXPECT flags any count other than one, and
    // an empty json is returned when there were none, so callers can still compare.
    std::vector<nlohmann::json> logins;
    for (const auto& request : server.requests()) {
      if (request.target == "/api/auth/login")
        logins.push_back(nlohmann::json::parse(request.body));
    }
    EXPECT_EQ(logins.size(), 1u);
    return logins.empty() ? nlohmann::json() : logins.front();
  }
  bool askedForBootstrap() {
    for (const auto& request : server.requests()) {
      if (request.target == "/api/bootstrap") return true;
    }
    return false;
  }
  // nlohmann's parse throws on text that is not JSON, which fails the calling test.
  nlohmann::json savedConfig() { return nlohmann::json::parse(file()); }

  testing::TestServer server;
};

TEST_F(LoginTest, FlagsGivenPromptForNothingAndSkipTheBootstrap) {
  // Email, password and product all come from flags, so nothing is prompted and bootstrap is never
  // asked for. The trailing "extra" is ignored.
  const ProcessResult r = run({"login", "--portal", server.url(), "--email", " Ann@Example.COM ",
                               "--password", " pass word ", "--product", "chosen", "extra"});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(r.out, "OK logged in as Ann@Example.com \u00b7 default product chosen\n");
  EXPECT_EQ(r.err, "");
  // The address is sent lower-cased and trimmed, the flag's password as typed.
  EXPECT_EQ(sentCredentials(),
            nlohmann::json::parse(
                R"({"email":"ann@example.com","method":"password","password":" pass word "})"));
  // Since bootstrap is not requested, the last request is the login itself, and it must carry no
  // Authorization header.
  EXPECT_FALSE(server.lastRequest().hasHeader("Authorization"));
  EXPECT_FALSE(askedForBootstrap());
  EXPECT_EQ(savedConfig(), nlohmann::json::parse(R"({"currentProfile":"default","profiles":{
      "default":{"name":"default","portal":")" + server.url() +
                                                 R"(","token":"tok-new",
                 "email":"Ann@Example.com","product":"chosen"}}})"));
}

TEST_F(LoginTest, EachValueComesFromTheFirstSourceThatHasIt) {
  struct Case {
    std::string name;
    std::vector<std::string> args;
    std::string seed;  // configuration before the run; empty for none
    std::map<std::string, std::string> env;
    std::string input;
    std::string wantPrompts;
    std::string wantEmail, wantPassword;
  };
  const std::string url = server.url();
  // Port 1 is chosen so that a value drawn from dead would make the run fail; a passing case shows
  // that source lost.
  const std::string dead = "http://127.0.0.1:1";  // nothing listens there
  const std::vector<Case> cases = {
      {"environment password, trimmed",
       {"login", "--portal", url, "--email", "a@x"},
       "",
       {{"BRELVIX_PASSWORD", "  secret  "}},
       "",
       "",
       "a@x",
       "secret"},
      {"piped prompts are trimmed",
       {"login", "--portal", url},
       "",
       {},
       "  Me@Example.com \r\n  typed pw  \n",
       "Email: Password: ",
       "me@example.com",
       "typed pw"},
      {"input ends before the e-mail: both sent empty",
       {"login", "--portal", url},
       "",
       {},
       "",
       "Email: Password: ",
       "",
       ""},
      {"environment portal, trimmed",
       {"login", "--email", "a@x", "--password", "p"},
       "",
       {{"BRELVIX_PORTAL", "  " + url + "  "}},
       "",
       "",
       "a@x",
       "p"},
      {"stored portal and e-mail win over the environment",
       {"login", "--password", "p"},
       support::oneProfile("default", url, "old", "old-product", "Stored@x"),
       {{"BRELVIX_PORTAL", dead}},
       "",
       "",
       "stored@x",
       "p"},
      {"flags win over the stored profile",
       {"login", "--portal", url, "--email", "flag@x", "--password", "p"},
       support::oneProfile("default", dead, "old", "", "stored@x"),
       {},
       "",
       "",
       "flag@x",
       "p"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case starts with no configuration file and seeds one only when it has a seed.
    std::filesystem::remove(config);
    if (!c.seed.empty()) seed(c.seed);
    // before marks where this case's requests begin in the server's shared recording, so
    // requests[before] is this run's login.
    const std::size_t before = server.requests().size();
    const ProcessResult r = run(Invocation{c.args, c.input, c.env});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    // Prompts are written to stdout without newlines, so they run straight into the success line.
    // The default product is "first" because no case passes --product.
    EXPECT_EQ(r.out,
              c.wantPrompts + "OK logged in as Ann@Example.com \u00b7 default product first\n");
    const auto requests = server.requests();
    ASSERT_GT(requests.size(), before);
    const auto body = nlohmann::json::parse(requests[before].body);
    EXPECT_EQ(body["email"], c.wantEmail);
    EXPECT_EQ(body["password"], c.wantPassword);
    // The profile is replaced whole: the old token and product are gone.
    const auto saved = savedConfig()["profiles"]["default"];
    EXPECT_EQ(saved["portal"], url);
    EXPECT_EQ(saved["token"], "tok-new");
    EXPECT_EQ(saved["email"], "Ann@Example.com");
    EXPECT_EQ(saved["product"], "first");
  }
}

// With no portal from any source, the client tries its built-in default. The error quotes that
// login URL, the exit code is 1 and nothing is saved.
TEST_F(LoginTest, WithNothingGivenTheDefaultPortalIsTried) {
  const ProcessResult r = run({"login", "--email", "a@x", "--password", "p"});
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_NE(r.err.find("\"http://localhost:8080/api/auth/login\""), std::string::npos) << r.err;
  EXPECT_FALSE(saved());
}

TEST_F(LoginTest, TheProfileFlagWinsOverTheGlobalOption) {
  struct Case {
    std::vector<std::string> args;
    std::string stored;
  };
  const std::string url = server.url();
  // A --profile after login beats the global one. An empty --profile= in both places falls back to
  // "default". Each run writes exactly one profile.
  for (const Case& c : std::vector<Case>{
           {{"--profile", "work", "login", "--portal", url, "--email", "a@x", "--password", "p"},
            "work"},
           {{"--profile", "work", "login", "--profile", "home", "--portal", url, "--email", "a@x",
             "--password", "p"},
            "home"},
           {{"--profile=", "login", "--profile=", "--portal", url, "--email", "a@x", "--password",
             "p"},
            "default"},
       }) {
    SCOPED_TRACE(c.stored);
    std::filesystem::remove(config);
    const ProcessResult r = run(c.args);
    ASSERT_EQ(r.exitCode, 0) << r.err;
    const auto saved = savedConfig();
    EXPECT_EQ(saved["currentProfile"], c.stored);
    EXPECT_EQ(saved["profiles"].size(), 1u);
    EXPECT_EQ(saved["profiles"][c.stored]["name"], c.stored);
  }
}

TEST_F(LoginTest, ABootstrapWithoutProductsOrThatFailsGivesNoDefaultProduct) {
  // An empty product list, a null one and a failed bootstrap are all tolerated. Login still
  // succeeds, the message drops the default-product part, and the stored product is empty.
  for (const auto& [status, body] : std::vector<std::pair<int, std::string>>{
           {200, R"({"products":[]})"}, {200, R"({"products":null})"}, {500, "broken"}}) {
    SCOPED_TRACE(body);
    answer("GET", "/api/bootstrap", status, body);
    const ProcessResult r =
        run({"login", "--portal", server.url(), "--email", "a@x", "--password", "p"});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(r.out, "OK logged in as Ann@Example.com\n");
    EXPECT_EQ(savedConfig()["profiles"]["default"]["product"], "");
  }
}

TEST_F(LoginTest, RefusalsStoreNothing) {
  struct Case {
    std::string name;
    int status;
    std::string body;
    std::string message;
  };
  // A vendor scope, a vendor mode, a token of only spaces and a 401 are each refused with exit 1.
  // The 401's error text is shown as the portal sent it.
  const std::vector<Case> cases = {
      {"vendor scope", 200, R"({"mode":"client","actor":{"scope":"vendor"},"token":"t"})",
       "brelvix CLI is client-only; use the web portal for vendor administration"},
      {"vendor mode", 200, R"({"mode":"vendor","token":"t"})",
       "brelvix CLI is client-only; use the web portal for vendor administration"},
      {"blank token", 200, R"({"mode":"client","token":"   "})",
       "login response did not include a session token"},
      {"rejected credentials", 401, R"({"error":"invalid email or password"})",
       "invalid email or password"},
  };
  // The same text is re-seeded in each case and must come back byte for byte, so a refused login
  // writes nothing. Since no --portal is passed, the portal is read from this seeded profile.
  const std::string before = support::oneProfile("default", server.url(), "kept-token", "kept");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    seed(before);
    answer("POST", "/api/auth/login", c.status, c.body);
    const ProcessResult r = run({"login", "--email", "a@x", "--password", "p"});
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "brelvix: " + c.message + "\n");
    EXPECT_EQ(file(), before);
  }
}

TEST_F(LoginTest, TheAddressIsCheckedOnlyAfterThePrompts) {
  // Both portals fail only after Email and Password have been prompted, so the address is checked
  // late. " /// " is reported as missing rather than invalid.
  for (const auto& [portal, message] : std::vector<std::pair<std::string, std::string>>{
           {"localhost:8080", "invalid portal URL \"localhost:8080\""},
           {" /// ", "portal URL is required"}}) {
    SCOPED_TRACE(portal);
    const ProcessResult r = run(Invocation{{"login", "--portal", portal}, "a@x\npw\n"});
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_EQ(r.out, "Email: Password: ");
    EXPECT_EQ(r.err, "brelvix: " + message + "\n");
  }
  // A bad address stops login before any request, and no file is written.
  EXPECT_TRUE(server.requests().empty());
  EXPECT_FALSE(saved());
}

TEST_F(LoginTest, ABrokenConfigurationStopsBeforeAnyRequest) {
  // An unparsable file stops login before any request, the error starts with the config path, and
  // the file is left as it was.
  seed("{not json");
  const ProcessResult r =
      run({"login", "--portal", server.url(), "--email", "a", "--password", "p"});
  EXPECT_EQ(r.exitCode, 1);
  // rfind with position 0 returns 0 only when err starts with the given prefix.
  EXPECT_EQ(r.err.rfind("brelvix: invalid config " + config + ": ", 0), 0u) << r.err;
  EXPECT_TRUE(server.requests().empty());
  EXPECT_EQ(file(), "{not json");
}

TEST_F(LoginTest, ASaveErrorIsReportedAfterTheLogin) {
  // A directory that cannot be made, whoever runs the test: the file reads as missing, and the
  // save fails. On Windows that is a directory below a regular file (a path through a file is
  // not found there); on POSIX such a path fails the read already, so one inside /proc.
  if (support::kWindows) support::writeFile(dir.file("plain"), "");
  // On POSIX the path under /proc is used because, as the comment above says, its parent directory
  // cannot be created there.
  const std::string path =
      support::kWindows ? dir.file("plain/sub/config.json") : "/proc/self/brelvix-test/config.json";
  const std::string reason = support::kWindows
                                 ? "mkdir " + dir.file("plain") + ": not a directory"
                                 : "mkdir /proc/self/brelvix-test: no such file or directory";
  const ProcessResult r =
      run(Invocation{{"login", "--portal", server.url(), "--email", "a", "--password", "p"},
                     "",
                     {{"BRELVIX_CONFIG", path}}});
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, "brelvix: " + reason + "\n");
  // Two requests, login and bootstrap, succeed before the save fails. The save error is therefore
  // the only output, and stdout stays empty.
  EXPECT_EQ(server.requests().size(), 2u);
}

TEST(LoginSandboxTest, LogsInAsTheSampleUser) {
  // start returns either a running sandbox or an error whose message is printed when the assertion
  // fails.
  auto sandbox = support::Sandbox::start();
  ASSERT_TRUE(sandbox.has_value()) << sandbox.error().message;
  CommandEnv env;
  // The portal is given with a trailing slash and is stored exactly that way. With the fourth
  // Invocation member set to true, the success line carries colour codes around OK.
  ProcessResult r = env.run(CommandEnv::Invocation{
      {"login", "--portal", sandbox->baseURL() + "/", "--email", support::Sandbox::kEmail},
      "",
      {{"BRELVIX_PASSWORD", support::Sandbox::kPassword}},
      true});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(r.out, "\x1b[32mOK\x1b[0m logged in as demo@example.com \u00b7 default product edge\n");
  const auto saved = nlohmann::json::parse(env.file());
  EXPECT_EQ(saved["currentProfile"], "default");
  EXPECT_EQ(saved["profiles"]["default"]["portal"], sandbox->baseURL() + "/");
  EXPECT_FALSE(saved["profiles"]["default"]["token"].get<std::string>().empty());

  // The stored session works for the next command.
  r = env.run({"whoami"});
  EXPECT_EQ(r.exitCode, 0) << r.err;
}

}  // namespace
}  // namespace brelvix
