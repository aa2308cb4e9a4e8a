// The feed commands run as processes against the sandbox portal.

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

using FeedsCommandTest = PortalCommandTest;

// `text` may not be longer than `width`; every cell passed below fits its column.
std::string pad(const std::string& text, std::size_t width) {
  return text + std::string(width - text.size(), ' ');
}

TEST_F(FeedsCommandTest, ListIsTheDefaultAndShowsTheBundles) {
  startSandbox();
  login("edge");
  const auto listed = run({"feeds", "--json"});
  ASSERT_EQ(listed.exitCode, 0) << listed.err;
  const json response = json::parse(listed.out);
  // The sandbox's edge product has four bundles from two sources.
  ASSERT_EQ(response["bundles"].size(), 4u);
  EXPECT_EQ(response["sources"].size(), 2u);

  // The sandbox rounds each size up to whole megabytes, so every bundle here is 1 MB.
  const auto row = [](const std::string& id, const std::string& feed, const std::string& version,
                      const std::string& type, const std::string& size, const std::string& sha) {
    // Widths are the widest cell of each column: "ti-2024.06.11-delta" is 19 characters and
    // "threat-intel" 12, and the sha256 column shows the first 12 hex digits.
    return pad(id, 19) + "  " + pad(feed, 12) + "  " + pad(version, 10) + "  " + pad(type, 5) +
           "  " + pad(size, 4) + "  " + pad(sha, 12) + "\n";
  };
  std::string want = row("id", "feed", "version", "type", "size", "sha256") +
                     row(std::string(19, '-'), std::string(12, '-'), std::string(10, '-'),
                         std::string(5, '-'), std::string(4, '-'), std::string(12, '-'));
  for (const json& b : response["bundles"]) {
    want += row(b["id"], b["feedId"], b["version"], b["bundleType"],
                std::to_string(b["sizeMb"].get<int>()) + " MB",
                b["sha256"].get<std::string>().substr(0, 12));
  }
  // Checks that one expected row is really in `want`, so a wrong `row` cannot make both sides
  // agree by accident.
  EXPECT_TRUE(want.find("ti-2024.06.11-delta  threat-intel  2024.06.11  delta  1 MB  ") !=
              std::string::npos);
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"feeds"}, {"feeds", "list"}, {"feeds", "--product", "edge"}}) {
    SCOPED_TRACE(args.back());
    const auto r = run(args);
    ASSERT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(r.out, want);
  }
}

TEST_F(FeedsCommandTest, AProductWithoutBundlesListsTheHeaderOnly) {
  // An empty bundle list shrinks every column to its header.
  startSandbox([](json& data) { product(data, "edge")["feeds"]["bundles"] = json::array(); });
  login("edge");
  const auto r = run({"feeds", "list"});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(r.out,
            "id  feed  version  type  size  sha256\n"
            "--  ----  -------  ----  ----  ------\n");
}

// No sandbox is started and no login written, so each failure must come before the configuration
// is read.
TEST_F(FeedsCommandTest, SubCommandWordsAndFlagErrorsFailBeforeAnyProfileIsRead) {
  const std::vector<std::pair<std::vector<std::string>, std::string>> cases = {
      {{"feeds", "sync"}, "unknown feeds command \"sync\""},
      {{"feeds", ""}, "unknown feeds command \"\""},
      {{"feeds", "List"}, "unknown feeds command \"List\""},
      {{"feeds", "tab\there"}, "unknown feeds command \"tab\\there\""},
      {{"feeds", "--id", "x"}, "flag provided but not defined: -id"},
      {{"feeds", "download", "--bundle"}, "flag needs an argument: -bundle"},
  };
  for (const auto& [args, message] : cases) {
    SCOPED_TRACE(message);
    expectFailure(run(args), message);
  }
}

TEST_F(FeedsCommandTest, DownloadSelectsOneFullBundleAndVerifiesIt) {
  startSandbox();
  login("edge");
  // Without --id or --feed several full bundles match.
  expectFailure(run({"feeds", "download"}), "multiple feed bundles match; pass --id or --feed");
  // The positional id names a delta bundle, which download does not select.
  expectFailure(run({"feeds", "download", "ti-2024.06.11-delta"}),
                "no feed bundle matches the requested filters");
  EXPECT_EQ(filesInWork(), std::vector<std::string>{});

  // --feed matches "threat-intel" regardless of case.
  const auto r = run({"feeds", "download", "--feed", "THREAT-INTEL"});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  const std::string prefix = "Downloaded " + dir.file("work/");
  ASSERT_TRUE(r.out.starts_with(prefix)) << r.out;
  // The name is not known beforehand, so it is read from the first output line.
  const std::string name = r.out.substr(prefix.size(), r.out.find('\n') - prefix.size());
  const std::string content = readFile(dir.file("work/" + name));
  // 524288 bytes, 512 KiB, though the list showed it as 1 MB.
  EXPECT_EQ(content.size(), 524288u);
  EXPECT_EQ(r.out, prefix + name + "\nVerified sha256 " + sha256Hex(content) + "\n");
  // The progress line is drawn, since --quiet is not given.
  EXPECT_FALSE(r.err.empty());
  EXPECT_EQ(filesInWork(), std::vector<std::string>{name});
}

TEST_F(FeedsCommandTest, ASandboxThatCutsDownloadsIsOutlastedByResuming) {
  // The sandbox ends each download after 200000 bytes, so every resumed run gains 200000.
  startSandbox({}, {"--cut-after", "200000"});
  login("edge");
  const std::vector<std::string> args = {"feeds",        "download", "--feed",
                                         "threat-intel", "--quiet",  "--resume"};
  // Two runs keep 200000 and then 400000 bytes; the third fetches the last 124288.
  for (const char* kept : {"200000", "400000"}) {
    const auto r = run(args);
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_NE(r.err.find(std::string(" (kept ") + kept + " bytes in " + dir.file("work/")),
              std::string::npos)
        << r.err;
  }
  const auto done = run(args);
  ASSERT_EQ(done.exitCode, 0) << done.err;
  // Skips "Downloaded " and the "/" after the work path: 11 plus 1 characters.
  const std::string name = done.out.substr(0, done.out.find('\n')).substr(work.size() + 12);
  EXPECT_EQ(readFile(dir.file("work/" + name)).size(), 524288u);
  EXPECT_NE(done.out.find("\nVerified sha256 "), std::string::npos) << done.out;
  EXPECT_EQ(filesInWork(), std::vector<std::string>{name});
}

TEST_F(FeedsCommandTest, DownloadFlagsAfterTheIdAreIgnoredWords) {
  startSandbox();
  login("edge");
  // --quiet after the id is a word, so the progress line is drawn.
  const auto r = run(
      {"feeds", "download", "--bundle", "DELTA", "-o", "feeds/", "ti-2024.06.11-delta", "--quiet"});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  EXPECT_NE(r.err.find("100%"), std::string::npos) << r.err;

  // --id chooses the geoip bundle and the trailing id is a word.
  const auto json = run({"feeds", "download", "--json", "--quiet", "--no-verify", "--id",
                         "geoip-2024.06-full", "ti-2024.06.11-full"});
  ASSERT_EQ(json.exitCode, 0) << json.err;
  EXPECT_EQ(json.err, "");
  const nlohmann::json result = nlohmann::json::parse(json.out);
  EXPECT_EQ(result["Verified"], false);
  // Under --no-verify no digest is expected at all.
  EXPECT_EQ(result["ExpectedSHA"], "");
  // 393216 bytes, 384 KiB.
  EXPECT_EQ(result["Bytes"], 393216);

  const auto plain = run(
      {"feeds", "download", "--quiet", "--no-verify", "--feed", "geoip", "-o", "plain.tar.zst"});
  ASSERT_EQ(plain.exitCode, 0) << plain.err;
  // An unverified feed download prints no digest line, unlike the artifact download.
  EXPECT_EQ(plain.out, "Downloaded " + dir.file("work/plain.tar.zst") + "\n");
}

// A portal whose product P1 has one full bundle of the feed threats, served without a name.
class FeedsFaultTest : public PortalCommandTest {
 protected:
  FeedsFaultTest() {
    // The file handler captures `this`, so `content` is read at request time.
    login("P1", server.url(), "tok");
    server.on("GET", "/files/b1", [this](const httplib::Request&, httplib::Response& res) {
      res.set_content(content, "application/octet-stream");
    });
  }
  void serveBundle(const std::string& sha256) {
    // The bundle has no name, so the file is named from product, feed, version and type:
    // P1-threats-2024.1-full.tar.zst.
    const std::string body = json{{"bundles", json::array({{{"id", "B1"},
                                                            {"feedId", "threats"},
                                                            {"version", "2024.1"},
                                                            {"bundleType", "full"},
                                                            {"sha256", sha256},
                                                            {"downloadUrl", "/files/b1"}}})}}
                                 .dump();
    server.on("GET", "/api/client/P1/feeds",
              [body](const httplib::Request&, httplib::Response& res) {
                res.set_content(body, "application/json");
              });
  }

  brelvix::testing::TestServer server;
  std::string content = "bundle bytes";
  std::string target = dir.file("work/P1-threats-2024.1-full.tar.zst");
};

TEST_F(FeedsFaultTest, TheFallbackNameAndAnUncheckableDigest) {
  serveBundle("sha256:" + sha256Hex(content).substr(1));  // 63 digits: no digest at all
  const auto r = run({"feeds", "download", "--quiet"});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(r.out, "Downloaded " + target + "\n");
  EXPECT_EQ(readFile(target), content);

  // "SHA256:" in uppercase with 64 digits is a digest and is checked.
  serveBundle("SHA256:" + sha256Hex(content));
  const auto verified = run({"feeds", "download", "--quiet"});
  ASSERT_EQ(verified.exitCode, 0) << verified.err;
  EXPECT_EQ(verified.out,
            "Downloaded " + target + "\nVerified sha256 " + sha256Hex(content) + "\n");
}

TEST_F(FeedsFaultTest, AMismatchKeepsTheOldBundle) {
  support::writeFile(target, "old bundle");
  const std::string wrong = sha256Hex("other bytes");
  serveBundle(wrong);
  // The message names the fallback file name, since the bundle has none.
  expectFailure(run({"feeds", "download", "--quiet"}),
                "sha256 mismatch for P1-threats-2024.1-full.tar.zst: got " + sha256Hex(content) +
                    ", expected " + wrong);
  EXPECT_EQ(readFile(target), "old bundle");
  // The old bundle is the only file: no .part is left after the mismatch.
  EXPECT_EQ(filesInWork(), std::vector<std::string>{"P1-threats-2024.1-full.tar.zst"});
}

}  // namespace
}  // namespace brelvix::e2e
