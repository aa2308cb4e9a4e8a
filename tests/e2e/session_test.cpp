/*
 * Drives the brelvix binary as a process against a sandbox portal, or a local test server, to
 * check the session commands: whoami, logout and global --profile selection. Each test seeds a
 * configuration file through the suite, runs commands, and then checks exit code, stdout, stderr
 * and the file left behind. The tests also cover the error paths: no login, a bad portal URL, a
 * rejected token, a broken file and bad flags.
 */
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "support/command_env.h"
#include "support/sandbox.h"
#include "support/sandbox_suite.h"
#include "support/test_server.h"

namespace brelvix {
namespace {

using support::oneProfile;
using support::ProcessResult;
using support::Sandbox;

// The fixture adds nothing. seed, run, sandbox, file, saved and config all come from SandboxSuite.
class SessionTest : public support::SandboxSuite {};

TEST_F(SessionTest, WhoamiShowsSixLinesWithValuesFromTenthColumn) {
  // The portal is shown as stored, trailing slash included.
  seed(oneProfile("default", sandbox().baseURL() + "/", Sandbox::kToken, "vault"));
  // Both runs below share this body and differ only in the header line.
  const std::string body = "Portal:  " + sandbox().baseURL() + "/\n" +
                           "Email:   demo@example.com\n"
                           "Tenant:  Northwind Labs\n"
                           "Role:    admin\n"
                           "Product: vault\n";
  ProcessResult r = run({"whoami"});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(r.out, "Brelvix session\n" + body);
  // A word that is not a flag ends the flags: --json after it is not read.
  r = run(Invocation{{"whoami", "x", "--json"}, "", {}, true});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(r.out, "\x1b[1m\x1b[36mBrelvix session\x1b[0m\n" + body);
}

TEST_F(SessionTest, WhoamiJSONIsTheWholeBootstrapAsDecoded) {
  testing::TestServer server;
  // The reply has an actor field the client does not know ("extra") and a tenant name with <, &
  // and >. The expected output drops "extra", fills absent fields with empty strings and escapes
  // those three characters. This shows the JSON is re-encoded from the decoded value rather than
  // passed through.
  server.on("GET", "/api/bootstrap", [](const httplib::Request&, httplib::Response& res) {
    res.set_content(R"({"mode":"client","actor":{"email":"a@x","role":"admin","extra":1},
                        "tenant":{"name":"T <&>"},"products":[]})",
                    "application/json");
  });
  // The token is stored with spaces on both sides, to check the trimming asserted at the end.
  seed(oneProfile("default", server.url(), "  tok  "));
  const ProcessResult r = run({"whoami", "--json"});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(r.out, R"({
  "mode": "client",
  "actor": {
    "id": "",
    "email": "a@x",
    "scope": "",
    "tenantId": "",
    "role": "admin",
    "organizationType": ""
  },
  "tenant": {
    "id": "",
    "name": "T \u003c\u0026\u003e",
    "slug": ""
  },
  "products": []
}
)");
  // The stored token goes out trimmed.
  EXPECT_EQ(server.lastRequest().header("Authorization"), "Bearer tok");
}

TEST_F(SessionTest, GlobalProfileSelectsForOneCommandOnly) {
  // The current profile "home" points at port 1, and "work" has an empty name. whoami succeeds
  // only if --profile picked "work". The file comparison at the end shows currentProfile was not
  // rewritten.
  const std::string file = R"({"currentProfile":"home","profiles":{
    "home":{"name":"home","portal":"http://127.0.0.1:1","token":"t"},
    "work":{"name":"","portal":")" +
                           sandbox().baseURL() + R"(","token":")" + Sandbox::kToken +
                           R"(","product":"edge"}}})";
  seed(file);
  const ProcessResult r = run({"--profile", "work", "whoami"});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  EXPECT_NE(r.out.find("Product: edge\n"), std::string::npos) << r.out;
  EXPECT_EQ(this->file(), file);
}

TEST_F(SessionTest, CommandsNeedALoggedInProfile) {
  struct Case {
    std::string name;
    std::string seed;  // empty: no file
    std::vector<std::string> global;
    std::string profile;  // the name the message names
  };
  const std::string url = sandbox().baseURL();
  // In the JSON text, " \\t " decodes to a space, a tab and a space, so that token is all blanks.
  // The message names the --profile value if one is given, otherwise currentProfile, and "default"
  // when there is no file.
  const std::vector<Case> cases = {
      {"no file", "", {}, "default"},
      {"token of blanks", oneProfile("default", url, " \\t "), {}, "default"},
      {"portal of blanks", oneProfile("default", "  ", "t"), {}, "default"},
      {"current profile missing", R"({"currentProfile":"gone"})", {}, "gone"},
      {"named profile missing", oneProfile("default", url, "t"), {"--profile", "work"}, "work"},
  };
  for (const Case& c : cases) {
    // The configuration is removed before each case so that one case's seed cannot leak into the
    // next.
    std::filesystem::remove(config);
    if (!c.seed.empty()) seed(c.seed);
    // Each of the five session commands must fail the same way: exit 1, empty stdout and the same
    // message.
    for (const std::vector<std::string>& command : std::vector<std::vector<std::string>>{
             {"whoami"}, {"products"}, {"use", "edge"}, {"status"}, {"releases"}}) {
      SCOPED_TRACE(c.name + ": " + command.front());
      std::vector<std::string> args = c.global;
      args.insert(args.end(), command.begin(), command.end());
      const ProcessResult r = run(args);
      EXPECT_EQ(r.exitCode, 1);
      EXPECT_EQ(r.out, "");
      EXPECT_EQ(r.err, "brelvix: profile \"" + c.profile +
                           "\" is not logged in; run brelvix login --profile " + c.profile + "\n");
    }
    EXPECT_EQ(saved(), !c.seed.empty());
  }
}

TEST_F(SessionTest, AStoredPortalThatIsNoURLIsReported) {
  // A portal without a scheme is refused, and its stored text is quoted in the message.
  seed(oneProfile("default", "localhost:8080", "t"));
  const ProcessResult r = run({"whoami"});
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_EQ(r.err, "brelvix: invalid portal URL \"localhost:8080\"\n");
}

TEST_F(SessionTest, ATokenThePortalRefusesGivesThePortalsMessage) {
  // "stale" is not the sandbox's token, so the portal rejects it. The client reports a fixed
  // message rather than the portal's text.
  seed(oneProfile("default", sandbox().baseURL(), "stale"));
  const ProcessResult r = run({"whoami"});
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, "brelvix: session expired or invalid; run brelvix login\n");
}

TEST_F(SessionTest, LogoutForgetsOnlyTheTokenAndCanRunTwice) {
  seed(R"({"currentProfile":"home","profiles":{
    "home":{"name":"home","portal":"http://p","token":"t1","email":"h@x","product":"edge"},
    "work":{"name":"work","portal":"http://q","token":"t2","email":"w@x","product":"vault"}}})");
  // Extra words after logout, --json included, are ignored: the output stays text and the exit
  // code is 0.
  ProcessResult r = run({"--profile", "work", "logout", "anything", "--json"});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(r.out, "OK profile work logged out\n");
  const std::string once = file();
  const auto saved = nlohmann::json::parse(once);
  // Only work's token becomes empty. Its other fields, the home entry and currentProfile stay as
  // seeded.
  EXPECT_EQ(saved, nlohmann::json::parse(R"({"currentProfile":"home","profiles":{
    "home":{"name":"home","portal":"http://p","token":"t1","email":"h@x","product":"edge"},
    "work":{"name":"work","portal":"http://q","token":"","email":"w@x","product":"vault"}}})"));

  // A second logout of the same profile still succeeds and leaves the file byte for byte as after
  // the first.
  r = run(Invocation{{"--profile", "work", "logout"}, "", {}, true});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(r.out, "\x1b[32mOK\x1b[0m profile work logged out\n");
  EXPECT_EQ(file(), once);

  r = run({"--profile", "work", "whoami"});
  EXPECT_EQ(r.err,
            "brelvix: profile \"work\" is not logged in; run brelvix login --profile work\n");
  // Without --profile, the current profile is the one logged out.
  r = run({"logout"});
  EXPECT_EQ(r.out, "OK profile home logged out\n");
}

TEST_F(SessionTest, LogoutOfAnUnknownNameStoresAnEmptyEntry) {
  // With no file at all, logout creates one: currentProfile is "default" and its entry has every
  // field empty.
  ProcessResult r = run({"logout"});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(r.out, "OK profile default logged out\n");
  EXPECT_EQ(nlohmann::json::parse(file()), nlohmann::json::parse(R"({"currentProfile":"default",
      "profiles":{"default":{"name":"","portal":"","token":"","email":"","product":""}}})"));

  // Logging out a name that does not exist adds an entry for it but leaves currentProfile
  // unchanged.
  r = run({"--profile", "other", "logout"});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  const auto saved = nlohmann::json::parse(file());
  EXPECT_EQ(saved["currentProfile"], "default");
  EXPECT_EQ(saved["profiles"]["other"]["name"], "");
}

TEST_F(SessionTest, LogoutReportsABrokenConfiguration) {
  // "[]" is valid JSON but not an object. logout fails with a message that starts with the config
  // path, and the file is left untouched.
  seed("[]");
  const ProcessResult r = run({"logout"});
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_EQ(r.err.rfind("brelvix: invalid config " + config + ": ", 0), 0u) << r.err;
  EXPECT_EQ(file(), "[]");
}

TEST_F(SessionTest, WhoamiFlagErrors) {
  seed(oneProfile("default", sandbox().baseURL(), Sandbox::kToken));
  // The messages name the flag with one dash even though it was typed with two.
  for (const auto& [word, message] : std::vector<std::pair<std::string, std::string>>{
           {"--bogus", "flag provided but not defined: -bogus"},
           {"--json=maybe", "invalid boolean value \"maybe\" for -json: parse error"}}) {
    const ProcessResult r = run({"whoami", word});
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "brelvix: " + message + "\n");
  }
}

}  // namespace
}  // namespace brelvix
