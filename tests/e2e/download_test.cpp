// The artifacts and download commands run as processes against the sandbox portal.

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "e2e/download_commands_fixture.h"
#include "platform/platform.h"

namespace brelvix::e2e {
namespace {

using nlohmann::json;
using support::readFile;

class DownloadCommandTest : public PortalCommandTest {
 protected:
  void SetUp() override {
    if (platform::platformOS() != "linux" || platform::platformArch() != "amd64") {
      GTEST_SKIP() << "the sandbox data is chosen for a linux/amd64 build";
    }
  }
  // The sha256 the portal lists for an artifact of the current product.
  std::string listedSHA(const std::string& id) {
    const auto r = run({"artifacts", "--json"});
    EXPECT_EQ(r.exitCode, 0) << r.err;
    for (const json& artifact : json::parse(r.out)) {
      if (artifact["id"] == id) return artifact["sha256"];
    }
    return "?";
  }
};

TEST_F(DownloadCommandTest, ArtifactsListsTheFilteredTable) {
  startSandbox();
  login("edge");
  // "any" and empty platforms match every --os; the portal's order is kept.
  const auto r = run({"artifacts", "--os", "LINUX", "--version", "2.4.1", "ignored"});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  const std::vector<std::string> lines = [&] {
    std::vector<std::string> out;
    std::string::size_type start = 0, end;
    while ((end = r.out.find('\n', start)) != std::string::npos) {
      out.push_back(r.out.substr(start, end - start));
      start = end + 1;
    }
    return out;
  }();
  ASSERT_EQ(lines.size(), 4u) << r.out;
  EXPECT_TRUE(lines[0].starts_with("id  ")) << lines[0];
  EXPECT_TRUE(
      lines[2].starts_with("edge-2.4.1-linux-amd64  edge-relay-2.4.1-linux-amd64.tar.gz  "
                           "archive  2.4.1    linux/amd64  "))
      << lines[2];
  EXPECT_TRUE(lines[3].starts_with("edge-2.4.1-docs ")) << lines[3];
  EXPECT_NE(lines[3].find(" any/any "), std::string::npos) << lines[3];
  EXPECT_EQ(r.err, "");

  const auto none = run({"artifacts", "--type", "nothing-of-this-type"});
  ASSERT_EQ(none.exitCode, 0) << none.err;
  EXPECT_EQ(none.out,
            "id  name  type  version  platform  sha256\n"
            "--  ----  ----  -------  --------  ------\n");
  const auto noneJSON = run({"artifacts", "--type", "nothing-of-this-type", "--json"});
  ASSERT_EQ(noneJSON.exitCode, 0) << noneJSON.err;
  EXPECT_EQ(noneJSON.out, "[]\n");
}

TEST_F(DownloadCommandTest, DefaultTakesThisPlatformVerifiesAndShowsProgress) {
  startSandbox();
  login("edge");
  const auto r = run({"download"});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  const std::string path = work + "/edge-relay-2.4.1-linux-amd64.tar.gz";
  const std::string content = readFile(path);
  EXPECT_EQ(content.size(), 1048576u);
  EXPECT_EQ(sha256Hex(content), listedSHA("edge-2.4.1-linux-amd64"));
  EXPECT_EQ(r.out, "Downloaded " + path + "\nVerified sha256 " + sha256Hex(content) + "\n");
  EXPECT_NE(r.err.find("100%"), std::string::npos) << r.err;
  EXPECT_TRUE(r.err.ends_with("\n"));
  EXPECT_EQ(filesInWork(), std::vector<std::string>{"edge-relay-2.4.1-linux-amd64.tar.gz"});
}

TEST_F(DownloadCommandTest, JSONIsTheResultAloneAndQuietDrawsNothing) {
  startSandbox();
  login("edge");
  const auto r = run({"download", "--quiet", "--json", "-o", "ignored", "--output", "out/",
                      "edge-2.4.1-docs", "--product", "nope"});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(r.err, "");
  const json result = json::parse(r.out);  // fails on anything after the object
  const std::string path = work + "/out/edge-relay-2.4.1-docs.zip";
  EXPECT_EQ(result["Path"], path);
  EXPECT_EQ(result["Bytes"], 307200);
  EXPECT_EQ(result["SHA256"], sha256Hex(readFile(path)));
  EXPECT_EQ(result["Verified"], true);
  EXPECT_EQ(result["ExpectedSHA"], listedSHA("edge-2.4.1-docs"));
  EXPECT_EQ(result["RemoteName"], "edge-relay-2.4.1-docs.zip");
  EXPECT_EQ(result["ContentLength"], 307200);
  EXPECT_EQ(filesInWork(), (std::vector<std::string>{"out", "out/edge-relay-2.4.1-docs.zip"}));
}

TEST_F(DownloadCommandTest, NoVerifyShowsThePlainDigest) {
  startSandbox();
  login("edge");
  const auto r = run({"download", "--no-verify", "--quiet", "edge-2.4.1-docs"});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  const std::string path = work + "/edge-relay-2.4.1-docs.zip";
  EXPECT_EQ(r.out, "Downloaded " + path + "\nsha256 " + sha256Hex(readFile(path)) + "\n");
}

TEST_F(DownloadCommandTest, AnotherPlatformsFileWhenNoneFitsThisOne) {
  // Only a Windows installer: the default platform finds nothing, the second try takes it; with
  // --os alone there is no second try.
  startSandbox([](json& data) {
    json& edge = product(data, "edge");
    json windows;
    for (const json& a : edge["artifacts"]) {
      if (a["os"] == "windows") windows = a;
    }
    edge["artifacts"] = json::array({windows});
  });
  login("edge");
  const auto r = run({"download", "--quiet"});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  EXPECT_TRUE(r.out.starts_with("Downloaded " + work + "/edge-relay-2.4.1-windows-amd64.msi\n"))
      << r.out;

  expectFailure(run({"download", "--os", "linux", "-o", "x.bin"}),
                "no artifact matches the requested filters");
}

TEST_F(DownloadCommandTest, FailuresLeaveNothingBehind) {
  startSandbox();
  login("edge");
  struct Case {
    std::vector<std::string> args;
    std::string message;
  };
  const std::vector<Case> cases = {
      {{"download", "--type", "firmware"}, "no artifact matches the requested filters"},
      {{"download", "no-such-id"}, "no artifact matches the requested filters"},
      {{"download", "-latest=false"},
       "multiple artifacts match; pass an artifact id or narrow filters with "
       "--type/--version/--os/--arch"},
      {{"download", "--product", "nope"}, "product \"nope\" not found"},
      {{"download", "--sha", "x"}, "flag provided but not defined: -sha"},
      {{"artifacts", "--latest"}, "flag provided but not defined: -latest"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.message);
    expectFailure(run(c.args), c.message);
  }
  EXPECT_EQ(filesInWork(), std::vector<std::string>{});
}

}  // namespace
}  // namespace brelvix::e2e
