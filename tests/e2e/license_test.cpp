// The licence commands run as processes against the sandbox portal.

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "e2e/download_commands_fixture.h"
#include "support/test_server.h"

namespace brelvix::e2e {
namespace {

using nlohmann::json;
using support::readFile;

using LicenseCommandTest = PortalCommandTest;

TEST_F(LicenseCommandTest, ShowIsTheDefaultWithFieldsThenQuotas) {
  startSandbox();
  login("edge");
  // There are two tables with a blank line between them. Each column is padded to its widest cell,
  // the last column too, so rows keep their trailing spaces. The key shows only its first six and
  // last four characters, next to the full value checked in the JSON test.
  const std::string want =
      "field      value               \n"
      "---------  --------------------\n"
      "status     active              \n"
      "plan       enterprise          \n"
      "expires    2025-01-15T09:00:00Z\n"
      "daysLeft   214                 \n"
      "key        NWL-ED...0D8R       \n"
      "signature  true                \n"
      "\n"
      "quota           used   limit   period\n"
      "--------------  -----  ------  ------\n"
      "instances       7      25      term  \n"
      "feed-downloads  142    1000    month \n"
      "api-calls       18250  100000  day   \n";
  // All four lists give the same output: show is implied when no word is given, --product works as
  // two words or with =, and a trailing extra word is ignored.
  for (const std::vector<std::string>& args : {std::vector<std::string>{"license"},
                                               {"license", "show"},
                                               {"license", "--product", "edge"},
                                               {"license", "show", "--product=edge", "extra"}}) {
    SCOPED_TRACE(args.back());
    const auto r = run(args);
    ASSERT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(r.out, want);
    EXPECT_EQ(r.err, "");
  }
}

TEST_F(LicenseCommandTest, NoQuotasMeansNoSecondTableAndAbsentSignatureIsFalse) {
  // The callback edits the sandbox data before the sandbox starts, dropping vault's quotas and its
  // licence's signatureVerified member.
  startSandbox([](json& data) {
    json& vault = product(data, "vault");
    vault.erase("quotas");
    vault["license"].erase("signatureVerified");
  });
  login("vault");
  const auto r = run({"license"});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  // With no quotas the output stops at the signature row, and the missing member prints as false.
  EXPECT_TRUE(r.out.ends_with("signature  false               \n")) << r.out;
  EXPECT_EQ(r.out.find("quota"), std::string::npos) << r.out;
}

TEST_F(LicenseCommandTest, JSONIsTheWholeRecordWhicheverWayItIsAsked) {
  startSandbox();
  login("edge");
  const auto shown = run({"license", "show", "--json"});
  ASSERT_EQ(shown.exitCode, 0) << shown.err;
  // license --json and license show --json must give identical bytes.
  EXPECT_EQ(run({"license", "--json"}).out, shown.out);
  const json record = json::parse(shown.out);
  EXPECT_EQ(record["license"]["key"], "NWL-EDGE-7Q4K-93MZ-X2LP-0D8R");
  EXPECT_EQ(record["quotas"].size(), 3u);
  EXPECT_EQ(record["entitlements"][3]["key"], "ha.cluster");
  // Members in the record's own order, not sorted.
  std::vector<std::string> keys;
  // ordered_json keeps members in the order they were parsed, whereas json sorts them, so this
  // list shows the order the client wrote them in.
  const auto ordered = nlohmann::ordered_json::parse(shown.out);
  for (const auto& item : ordered.items()) {
    keys.push_back(item.key());
  }
  EXPECT_EQ(keys, (std::vector<std::string>{"product", "license", "entitlements", "quotas",
                                            "installations"}));
}

TEST_F(LicenseCommandTest, SubCommandWordsAndFlagErrorsFailBeforeAnyProfileIsRead) {
  // No configuration at all: these words are judged first.
  const std::vector<std::pair<std::vector<std::string>, std::string>> cases = {
      {{"license", "foo"}, "unknown license command \"foo\""},
      {{"license", ""}, "unknown license command \"\""},
      {{"license", "Show"}, "unknown license command \"Show\""},
      {{"license", "show", "-o", "x"}, "flag provided but not defined: -o"},
      {{"license", "download", "--no-verify"}, "flag provided but not defined: -no-verify"},
      {{"license", "--json=maybe"}, "invalid boolean value \"maybe\" for -json: parse error"},
  };
  for (const auto& [args, message] : cases) {
    SCOPED_TRACE(message);
    expectFailure(run(args), message);
  }
}

TEST_F(LicenseCommandTest, DownloadTakesThePortalsNameAndIsNeverVerified) {
  startSandbox();
  login("edge");
  // Without --quiet, a progress line goes to stderr that starts with a carriage return and ends
  // with a newline.
  const auto r = run({"license", "download"});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  const std::string path = dir.file("work/northwind-labs-edge.lic");
  EXPECT_EQ(r.out, "Downloaded " + path + "\n");
  EXPECT_TRUE(readFile(path).starts_with("-----BEGIN LICENSE-----\nlicensee: Northwind Labs\n"));
  EXPECT_TRUE(r.err.starts_with("\r") && r.err.ends_with("\n")) << "the progress line: " << r.err;

  // -o and --output are both given and the later one, other.lic, is used. Relative names resolve
  // inside the work directory.
  const auto quiet =
      run({"license", "download", "--quiet", "-o", "dir", "--output", "other.lic", "--json"});
  ASSERT_EQ(quiet.exitCode, 0) << quiet.err;
  EXPECT_EQ(quiet.err, "");
  const json result = json::parse(quiet.out);
  EXPECT_EQ(result["Path"], dir.file("work/other.lic"));
  // A licence download has no expected digest, so Verified is false and ExpectedSHA is empty.
  EXPECT_EQ(result["Verified"], false);
  EXPECT_EQ(result["ExpectedSHA"], "");
  EXPECT_EQ(readFile(dir.file("work/other.lic")), readFile(path));
  // The second download sits beside the first rather than replacing it.
  EXPECT_EQ(filesInWork(), (std::vector<std::string>{"northwind-labs-edge.lic", "other.lic"}));
}

TEST_F(LicenseCommandTest, ALicenceWithoutADocumentFailsAndWritesNothing) {
  // Erasing the licence's file member leaves the client with an empty download URL.
  startSandbox([](json& data) { product(data, "edge")["license"].erase("file"); });
  login("edge");
  expectFailure(run({"license", "download"}), "download URL is empty");
  EXPECT_EQ(filesInWork(), std::vector<std::string>{});
}

TEST_F(LicenseCommandTest, WithoutANameFromThePortalTheFileIsProductDotLic) {
  brelvix::testing::TestServer server;
  // This test uses a bare TestServer instead of the sandbox. The licence answer carries no file
  // name, so the client names the file after the product id, P1.
  server.on("GET", "/api/client/P1/license", [](const httplib::Request&, httplib::Response& res) {
    res.set_content(R"({"license": {"key": "k", "downloadUrl": "/files/doc"}})",
                    "application/json");
  });
  server.on("GET", "/files/doc", [](const httplib::Request&, httplib::Response& res) {
    res.set_content("licence text", "application/octet-stream");
  });
  login("P1", server.url(), "tok");
  const auto r = run({"license", "download", "--quiet"});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(r.out, "Downloaded " + dir.file("work/P1.lic") + "\n");
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(readFile(dir.file("work/P1.lic")), "licence text");

  // A failed transfer keeps the earlier document as it was.
  server.on("GET", "/files/doc", [](const httplib::Request&, httplib::Response& res) {
    res.status = 403;
    res.set_content(R"({"error": "licence revoked"})", "application/json");
  });
  // The document route now answers 403 with a JSON error. The client reports the portal's text,
  // P1.lic keeps its earlier content, and no other file, partial or not, is left in work.
  expectFailure(run({"license", "download", "--quiet"}), "licence revoked");
  EXPECT_EQ(readFile(dir.file("work/P1.lic")), "licence text");
  EXPECT_EQ(filesInWork(), std::vector<std::string>{"P1.lic"});
}

}  // namespace
}  // namespace brelvix::e2e
