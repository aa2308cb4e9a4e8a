/*
 * Runs the brelvix binary against a portal and compares its exit code, stdout and stderr exactly,
 * for the products, status, releases and use commands. CatalogueSandboxTest uses the shared
 * sandbox tenant through SandboxSuite, which supplies loggedIn, seed, run and file. CatalogueTest
 * instead starts its own TestServer, registers a canned body per path with answer, and seeds a
 * one-profile config that points at that server. targets() then shows which endpoints a run
 * actually requested. Runs whose Invocation has true as its fourth field expect ANSI escape codes
 * in the output.
 */
#include <gtest/gtest.h>

#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "support/command_env.h"
#include "support/sandbox.h"
#include "support/sandbox_suite.h"
#include "support/test_server.h"

namespace brelvix {
namespace {

using support::CommandEnv;
using support::oneProfile;
using support::ProcessResult;
using support::Sandbox;

// The sample tenant of the sandbox: two products, "edge" and "vault".
class CatalogueSandboxTest : public support::SandboxSuite {};

// Each column is padded to its widest cell, and columns are joined by two spaces. The capabilities
// column is 41 wide and the last column has an empty header that is 7 wide, so "capabilities" (12)
// is followed by 29 padding, 2 separator and 7 spaces, which is the 38 built here.
TEST_F(CatalogueSandboxTest, ProductsMarksTheCurrentProduct) {
  loggedIn("edge");
  ProcessResult r = run({"products"});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(r.out,
            "id     name            capabilities" + std::string(38, ' ') + "\n" +
                "-----  --------------  -----------------------------------------  -------\n"
                "edge   Edge Relay      downloads,feeds,telemetry,license-reports  current\n"
                "vault  Keystone Vault  downloads,feeds                                   \n");

  // With colour on, padding sits outside the escape codes, so widths count only visible text: "id"
  // is padded to 5 after the reset code.
  r = run(Invocation{{"products"}, "", {}, true});
  EXPECT_NE(r.out.find("\x1b[1mid\x1b[0m   "), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("  \x1b[32mcurrent\x1b[0m\n"), std::string::npos) << r.out;

  // A current product the portal does not list marks no row.
  loggedIn("EDGE");
  r = run({"products"});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(r.out.find("current"), std::string::npos) << r.out;
}

// The frame is as wide as its middle line: "Brelvix Edge Relay" (18) plus "==  " and "  ==" gives
// 26 '=' signs. The detail column is 26 wide because "enterprise · 214 days left" counts the
// middle dot as one code point, although it takes two bytes in UTF-8.
TEST_F(CatalogueSandboxTest, StatusShowsTheFramedHeaderAndFourRows) {
  loggedIn("edge");
  const std::string want =
      "==========================\n"
      "==  Brelvix Edge Relay  ==\n"
      "==========================\n"
      "section    value   detail                    \n"
      "---------  ------  --------------------------\n"
      "License    active  enterprise \u00b7 214 days left\n"
      "Latest     2.4.1   stable                    \n"
      "Installed  2.4.0   2024-06-13T07:42:18Z      \n"
      "Artifacts  4       available                 \n";
  ProcessResult r = run({"status"});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(r.out, want);

  r = run(Invocation{{"status"}, "", {}, true});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  const std::string bar = "\x1b[1m\x1b[36m==========================\x1b[0m\n";
  // An rfind starting at position 0 can only match at 0, so this checks that the output starts
  // with the styled frame and header.
  EXPECT_EQ(r.out.rfind(bar +
                            "\x1b[1m\x1b[36m==\x1b[0m  \x1b[1mBrelvix Edge Relay\x1b[0m  "
                            "\x1b[1m\x1b[36m==\x1b[0m\n" +
                            bar + "\x1b[1msection\x1b[0m    ",
                        0),
            0u)
      << r.out;
  // Only the header row is styled.
  EXPECT_NE(r.out.find("\nLicense    active  enterprise"), std::string::npos) << r.out;
}

TEST_F(CatalogueSandboxTest, ReleasesListsEveryReleaseOrOneChannel) {
  loggedIn("edge");
  ProcessResult r = run({"releases"});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  // The notes column is as wide as the longest cut text: 87 code points and "...".
  const std::string blank(85, ' ');
  // Rows are neither sorted by version nor by date. An empty notes list prints "-", and several
  // notes are joined with " · ".
  EXPECT_EQ(r.out,
            "version       channel  published             notes" + blank + "\n" +
                "------------  -------  --------------------  " + std::string(90, '-') + "\n" +
                "2.5.0-beta.2  beta     2024-06-10T12:00:00Z  -" + blank + "    \n" +
                "2.4.1         stable   2024-06-03T08:30:00Z  Fixes a session leak when upstream "
                "peers reset idle TLS connections \u00b7 Policy reloads no...\n"
                "2.4.0         stable   2024-04-22T08:30:00Z  Branch policy templates \u00b7 HTTP/3 "
                "upstreams (preview)" +
                std::string(38, ' ') + "\n" +
                "2.5.0-beta.1  beta     2024-05-20T12:00:00Z  First preview of the 2.5 line" +
                std::string(61, ' ') + "\n");

  // Simple case folding: capitals and the long s (U+017F) match "stable"; blanks are kept.
  for (const char* channel : {"STABLE", "\u017ftable"}) {
    r = run({"releases", "--channel", channel, "--json"});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    const auto kept = nlohmann::json::parse(r.out);
    ASSERT_EQ(kept.size(), 2u) << channel;
    EXPECT_EQ(kept[0]["version"], "2.4.1");
    EXPECT_EQ(kept[1]["version"], "2.4.0");
  }
  // A leading blank is not trimmed from the channel, so nothing matches and only the header and
  // its dashes remain, each column sized to its header name.
  r = run({"releases", "--channel", " stable"});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(r.out,
            "version  channel  published  notes\n"
            "-------  -------  ---------  -----\n");
}

// The home profile points at an unreachable port, so only the work profile, chosen with --profile,
// may reach the portal. The id is trimmed of spaces and tabs before it is stored, and the selected
// profile becomes current.
TEST_F(CatalogueSandboxTest, UseStoresTheTrimmedIdAndMakesTheProfileCurrent) {
  seed(R"({"currentProfile":"home","profiles":{
    "home":{"name":"home","portal":"http://127.0.0.1:1","token":"t"},
    "work":{"name":"work","portal":")" +
       sandbox().baseURL() + R"(","token":")" + Sandbox::kToken + R"("}}})");
  ProcessResult r = run({"--profile", "work", "use", "  vault \t"});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(r.out, "OK current product: vault\n");
  auto saved = nlohmann::json::parse(file());
  EXPECT_EQ(saved["currentProfile"], "work");
  EXPECT_EQ(saved["profiles"]["work"]["product"], "vault");
  EXPECT_EQ(saved["profiles"]["home"]["product"], "");

  // With no --profile, the now-current work profile is updated.
  r = run(Invocation{{"use", "edge"}, "", {}, true});
  EXPECT_EQ(r.out, "\x1b[32mOK\x1b[0m current product: edge\n");
  EXPECT_EQ(nlohmann::json::parse(file())["profiles"]["work"]["product"], "edge");
}

// The argument must be exactly one listed id after trimming. Names, ids in the wrong case and
// flags are all rejected, and a lone blank trims to "". No case may alter the saved file.
TEST_F(CatalogueSandboxTest, UseRefusesWhatIsNotExactlyOneListedId) {
  loggedIn("edge");
  const std::string before = file();
  struct Case {
    std::vector<std::string> words;
    std::string message;
  };
  for (const Case& c : std::vector<Case>{
           {{}, "usage: brelvix use <product>"},
           {{"edge", "vault"}, "usage: brelvix use <product>"},
           {{"--product", "edge"}, "usage: brelvix use <product>"},
           {{"EDGE"}, "product \"EDGE\" is not available for this client"},
           {{"Edge Relay"}, "product \"Edge Relay\" is not available for this client"},
           {{" "}, "product \"\" is not available for this client"},
       }) {
    std::vector<std::string> args = {"use"};
    args.insert(args.end(), c.words.begin(), c.words.end());
    const ProcessResult r = run(args);
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "brelvix: " + c.message + "\n");
  }
  EXPECT_EQ(file(), before);
}

// A portal whose answers each test writes, for the shapes the sample tenant does not have.
class CatalogueTest : public ::testing::Test, public CommandEnv {
 protected:
  // The body and status are captured by value because the handler is called after answer returns.
  void answer(const std::string& path, std::string body, int status = 200) {
    server->on("GET", path, [body, status](const httplib::Request&, httplib::Response& res) {
      res.status = status;
      res.set_content(body, "application/json");
    });
  }
  void loggedIn(const std::string& product = "") {
    // Seeds a single profile named default with token "tok", pointing at this test's server.
    seed(oneProfile("default", server->url(), "tok", product));
  }
  // The request targets in the order they arrived, used to assert exactly which endpoints a run
  // hit.
  std::vector<std::string> targets() {
    std::vector<std::string> seen;
    for (const auto& request : server->requests()) seen.push_back(request.target);
    return seen;
  }

  // Held through a unique_ptr so a loop can replace it with a fresh server that has no handlers
  // and no recorded requests.
  std::unique_ptr<testing::TestServer> server = std::make_unique<testing::TestServer>();
};

// The --product flag wins, then the profile's product, and only then the bootstrap list, and only
// when it holds exactly one product. Flag and profile values are not checked against the catalogue
// and are percent-escaped into the path: "a/b c" becomes a%2Fb%20c, and " spaced " keeps its
// blanks.
TEST_F(CatalogueTest, ProductResolutionTakesFlagThenProfileThenTheOnlyProduct) {
  const std::string select =
      "brelvix: select a product with brelvix use <product> or pass --product\n";
  struct Case {
    std::string name;
    std::string profileProduct;
    std::vector<std::string> flags;
    std::string bootstrap;   // empty: the portal is not asked
    std::string wantTarget;  // empty: the select message
  };
  const std::vector<Case> cases = {
      {"flag, unchecked and escaped", "edge", {"--product", "a/b c"}, "", "/api/client/a%2Fb%20c"},
      {"profile, unchecked", " spaced ", {}, "", "/api/client/%20spaced%20"},
      {"only product", "", {}, R"({"products":[{"id":"only"}]})", "/api/client/only"},
      {"no products", "", {}, R"({"products":[]})", ""},
      {"absent list", "", {}, R"({})", ""},
      {"several products", "", {}, R"({"products":[{"id":"a"},{"id":"b"}]})", ""},
  };
  for (const Case& c : cases) {
    for (const char* command : {"status", "releases"}) {
      SCOPED_TRACE(c.name + ": " + command);
      // The config is reseeded after the server is replaced, because loggedIn writes the new
      // server's URL.
      server = std::make_unique<testing::TestServer>();
      // Cases with an empty bootstrap still get "{}" registered, but want then leaves out
      // /api/bootstrap, so any request for it fails the targets check.
      answer("/api/bootstrap", c.bootstrap.empty() ? "{}" : c.bootstrap);
      // When wantTarget is empty, these handlers sit under a bare path that the select-message
      // cases never request.
      answer(c.wantTarget + "/dashboard", R"({"product":{"name":"X"}})");
      answer(c.wantTarget + "/releases", R"({"releases":[]})");
      loggedIn(c.profileProduct);
      const std::string before = file();
      std::vector<std::string> args = {command};
      args.insert(args.end(), c.flags.begin(), c.flags.end());
      const ProcessResult r = run(args);
      std::vector<std::string> want;
      if (!c.bootstrap.empty()) want.push_back("/api/bootstrap");
      if (c.wantTarget.empty()) {
        EXPECT_EQ(r.exitCode, 1);
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(r.err, select);
      } else {
        EXPECT_EQ(r.exitCode, 0) << r.err;
        want.push_back(c.wantTarget +
                       (command == std::string("status") ? "/dashboard" : "/releases"));
      }
      EXPECT_EQ(targets(), want);
      // Resolving never stores the product.
      EXPECT_EQ(file(), before);
    }
  }
}

// --json prints the products array alone, as null when the field is null or missing. Missing
// string fields of a product come out as "", and the output uses two-space indentation.
TEST_F(CatalogueTest, ProductsJSONIsTheListAloneNullWhenAbsent) {
  loggedIn();
  struct Case {
    std::string bootstrap, want;
  };
  for (const Case& c : std::vector<Case>{
           {R"({"products":null})", "null\n"},
           {R"({"mode":"client"})", "null\n"},
           {R"({"products":[]})", "[]\n"},
           {R"({"products":[{"id":"p","name":"P","capabilities":[]}]})",
            "[\n  {\n    \"id\": \"p\",\n    \"name\": \"P\",\n    \"accent\": \"\",\n"
            "    \"description\": \"\",\n    \"access\": \"\",\n    \"capabilities\": []\n  "
            "}\n]\n"},
       }) {
    SCOPED_TRACE(c.bootstrap);
    answer("/api/bootstrap", c.bootstrap);
    const ProcessResult r = run({"products", "--json"});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(r.out, c.want);
  }
  answer("/api/bootstrap",
         R"({"products":[{"id":"p","capabilities":null},{"id":"q","capabilities":["",""]}]})");
  const ProcessResult r = run({"products"});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(r.out,
            "id  name  capabilities  \n"
            "--  ----  ------------  \n"
            "p                       \n"
            "q         ,             \n");
}

// An empty product name still leaves the space after "Brelvix", so the middle line is 16 wide. A
// license without status or plan still prints " · 0 days left". A version of only blanks counts as
// missing and shows "-", and an empty artifacts list counts 0.
TEST_F(CatalogueTest, StatusRowsOfASparseDashboard) {
  loggedIn("p");
  answer("/api/client/p/dashboard",
         R"({"product":{"name":""},"license":{},"installation":{"version":"   "},
             "artifacts":[]})");
  ProcessResult r = run({"status"});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(r.out,
            "================\n"
            "==  Brelvix   ==\n"
            "================\n"
            "section    value  detail        \n"
            "---------  -----  --------------\n"
            "License            \u00b7 0 days left\n"
            "Latest                          \n"
            "Installed  -      -             \n"
            "Artifacts  0      available     \n");

  // A non-blank version is shown untrimmed, with its padding included in the column width.
  // lastSeenAt is printed as given, null artifacts count 0, and a negative daysLeft is printed as
  // is.
  answer("/api/client/p/dashboard",
         R"({"product":{"name":"P"},"license":{"status":"expired","plan":"trial","daysLeft":-12},
             "installation":{"version":" 1.0 ","lastSeenAt":"yesterday"},"artifacts":null})");
  r = run({"status"});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(r.out,
            "=================\n"
            "==  Brelvix P  ==\n"
            "=================\n"
            "section    value    detail               \n"
            "---------  -------  ---------------------\n"
            "License    expired  trial \u00b7 -12 days left\n"
            "Latest                                   \n"
            "Installed   1.0     yesterday            \n"
            "Artifacts  0        available            \n");
}

// The JSON form keeps advisories, nextActions and audit, which the text form omits. Absent
// artifacts come out as null, object keys are printed sorted ("b" before "a" becomes "a" then
// "b"), and no frame is drawn.
TEST_F(CatalogueTest, StatusJSONCarriesWhatTheTextLeavesOut) {
  loggedIn("p");
  answer("/api/client/p/dashboard",
         R"({"advisories":[{"id":"ADV-1"}],"nextActions":[{"kind":"upgrade"}],
             "audit":[{"action":"login","metadata":{"b":1,"a":2}}]})");
  const ProcessResult r = run({"status", "--json"});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  const auto got = nlohmann::json::parse(r.out);
  EXPECT_EQ(got["advisories"][0]["id"], "ADV-1");
  EXPECT_EQ(got["nextActions"][0]["kind"], "upgrade");
  EXPECT_EQ(got["artifacts"], nullptr);
  EXPECT_NE(r.out.find("\"metadata\": {\n        \"a\": 2,\n        \"b\": 1\n      }"),
            std::string::npos)
      << r.out;
  EXPECT_EQ(r.out.find("=="), std::string::npos);
}

// The list is null when the portal sent no list or null, even with a filter. A filter that matches
// nothing on a non-empty list gives []. Each kept release is filled with defaults, breaking is
// null, and artifacts is printed as a count.
TEST_F(CatalogueTest, ReleasesJSONKeepsTheListAloneNullWhenThePortalSentNone) {
  loggedIn("p");
  struct Case {
    std::string releases;
    std::vector<std::string> flags;
    std::string want;
  };
  for (const Case& c : std::vector<Case>{
           {R"({"installation":{"version":"1"}})", {}, "null\n"},
           {R"({"releases":null})", {"--channel", "beta"}, "null\n"},
           {R"({"releases":[]})", {}, "[]\n"},
           {R"({"releases":[{"channel":"stable"}]})", {"--channel", "beta"}, "[]\n"},
           {R"({"releases":[{"version":"1","channel":"beta","notes":["a"]}],"artifacts":[]})",
            {"--channel", "BETA"},
            "[\n  {\n    \"productId\": \"\",\n    \"version\": \"1\",\n    \"channel\": "
            "\"beta\",\n"
            "    \"publishedAt\": \"\",\n    \"notes\": [\n      \"a\"\n    ],\n"
            "    \"breaking\": null,\n    \"artifacts\": 0\n  }\n]\n"},
       }) {
    SCOPED_TRACE(c.releases);
    answer("/api/client/p/releases", c.releases);
    std::vector<std::string> args = {"releases", "--json"};
    args.insert(args.end(), c.flags.begin(), c.flags.end());
    const ProcessResult r = run(args);
    ASSERT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(r.out, c.want);
  }
}

// An error body's "error" text is printed verbatim. A 502 with an empty body falls back to the
// status code and reason phrase. Nothing reaches stdout in either case, and an unknown flag is
// echoed with a single dash.
TEST_F(CatalogueTest, PortalErrorsComeThroughUnchangedAndPrintNothing) {
  loggedIn("gone");
  answer("/api/client/gone/dashboard", R"({"error":"product \"gone\" not found"})", 404);
  answer("/api/client/gone/releases", "", 502);
  ProcessResult r = run({"status"});
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, "brelvix: product \"gone\" not found\n");
  r = run({"releases"});
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, "brelvix: 502 Bad Gateway\n");
  for (const char* command : {"status", "releases", "products"}) {
    r = run({command, "--bogus"});
    EXPECT_EQ(r.err, "brelvix: flag provided but not defined: -bogus\n");
  }
}

}  // namespace
}  // namespace brelvix
