// Listings against a portal whose answers are large: a real one is listed whole, in JSON and as a
// table, and one of empty records, each a dozen strings once decoded, ends with a clear error
// instead of taking gigabytes.

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <vector>

#include "download_commands_fixture.h"
#include "support/test_server.h"

namespace brelvix::e2e {
namespace {

using json = nlohmann::json;

class ListingBudgetTest : public PortalCommandTest {
 protected:
  ListingBudgetTest() { login("edge", server.url(), "t"); }

  // Served as a type the test server does not compress: compressing megabytes takes it seconds.
  void answer(std::string body) {
    server.on("GET", "/api/client/edge/artifacts",
              [body = std::move(body)](const httplib::Request&, httplib::Response& res) {
                res.set_content(body, "application/octet-stream");
              });
  }

  brelvix::testing::TestServer server;
};

TEST_F(ListingBudgetTest, AnAnswerOfEmptyRecordsIsRefusedWithTheRule) {
  // 10 MB of "{}" elements.
  std::string body = R"({"artifacts":[{})";
  body.reserve(10'000'000);
  while (body.size() < 10'000'000) body += ",{}";
  answer(body + "]}");
  const std::string message = "Get \"" + server.url() +
                              "/api/client/edge/artifacts\": answer decodes to more than 6 times "
                              "its size plus 32 MiB";
  expectFailure(run({"artifacts", "--json"}), message);
  expectFailure(run({"artifacts"}), message);
}

TEST_F(ListingBudgetTest, ARealListingIsListedWhole) {
  json artifacts = json::array();
  for (int i = 0; i < 3998; ++i) {
    const std::string n = std::to_string(i);
    artifacts.push_back({{"id", "a" + n},
                         {"name", "pkg-" + n + (i % 7 == 0 ? "-with-a-longer-name" : "") + ".tgz"},
                         {"type", "archive"},
                         {"version", "1." + std::to_string(i % 50)},
                         {"channel", "stable"},
                         {"os", i % 2 ? "linux" : "windows"},
                         {"arch", "amd64"},
                         {"sha256", std::string(64, "0123456789abcdef"[i % 16])},
                         {"signature", "sig"},
                         {"sizeMb", i % 900},
                         {"signedUrlTtl", "15m"},
                         {"downloadUrl", "/downloads/pkg-" + n + ".tgz"}});
  }
  answer(json{{"product", {{"id", "edge"}}}, {"artifacts", artifacts}}.dump());

  auto r = run({"artifacts", "--json"});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(json::parse(r.out), artifacts);

  r = run({"artifacts"});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  // Every column is as wide as its widest cell, wherever in the list that cell is (the longest
  // name is on the last row).
  std::istringstream lines(r.out);
  std::string line;
  std::vector<std::string> got;
  while (std::getline(lines, line)) got.push_back(line);
  ASSERT_EQ(got.size(), 4000u);
  const auto spaces = [](std::size_t n) { return std::string(n, ' '); };
  EXPECT_EQ(got[0], "id" + spaces(5) + "name" + spaces(29) + "type" + spaces(5) + "version  " +
                        "platform" + spaces(7) + "sha256" + spaces(6));
  EXPECT_EQ(got[1], "-----  " + std::string(31, '-') + "  -------  -------  -------------  " +
                        std::string(12, '-'));
  EXPECT_EQ(got[2], "a0" + spaces(5) + "pkg-0-with-a-longer-name.tgz" + spaces(5) + "archive  " +
                        "1.0" + spaces(6) + "windows/amd64  000000000000");
  EXPECT_EQ(got[3], "a1" + spaces(5) + "pkg-1.tgz" + spaces(24) + "archive  " + "1.1" + spaces(6) +
                        "linux/amd64" + spaces(4) + "111111111111");
  EXPECT_EQ(got[3999], "a3997  pkg-3997-with-a-longer-name.tgz  archive  1.47" + spaces(5) +
                           "linux/amd64" + spaces(4) + "dddddddddddd");
}

}  // namespace
}  // namespace brelvix::e2e
