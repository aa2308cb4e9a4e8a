/*
 * Runs the console download dialogues for artifacts and feed bundles against a local test server
 * and checks what they print, write and return. The fixture serves each entry of `files` at
 * /files/NAME before any test body runs, and each test adds its JSON list route with `serve`.
 * `run` feeds scripted answers through string streams, first the chosen item and then the output
 * path, and returns the status with both captured streams. `fileRequests` counts the file
 * downloads the server saw, so a test can show that a failed choice fetched nothing.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <map>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <vector>

#include "api/api_client.h"
#include "app/app.h"
#include "support/env_guard.h"
#include "support/sha256.h"
#include "support/temp_dir.h"
#include "support/test_server.h"
#include "tui/console.h"

namespace brelvix::app {
namespace {

using support::sha256Hex;
using testing::TestServer;

bool contains(const std::string& text, const std::string& part) {
  return text.find(part) != std::string::npos;
}

// A portal on 127.0.0.1 whose files live under /files/NAME; each test lists its own artifacts or
// bundles, which may point at them.
class ConsoleDownloadTest : public ::testing::Test {
 protected:
  // `files` is initialised before SetUp runs, so every file route exists before a test registers
  // its list; each handler holds its own copy of the content.
  void SetUp() override {
    for (const auto& [name, content] : files) {
      server.on("GET", "/files/" + name,
                [content](const httplib::Request&, httplib::Response& res) {
                  res.set_content(content, "application/octet-stream");
                });
    }
  }

  // The body is turned into text once, at registration, so changing the json afterwards does not
  // change the response.
  void serve(const std::string& path, nlohmann::json body) {
    server.on("GET", path, [text = body.dump()](const httplib::Request&, httplib::Response& res) {
      res.set_content(text, "application/json");
    });
  }

  // An empty `file` gives an empty downloadUrl, which the dialogue reports as "download URL is
  // empty". `sha` is passed through unchanged, so tests can supply prefixed, malformed or wrong
  // digests.
  nlohmann::json artifact(const std::string& id, const std::string& name, const std::string& type,
                          const std::string& os, const std::string& sha, const std::string& file) {
    return {{"id", id},         {"name", name},
            {"type", type},     {"os", os},
            {"arch", "amd64"},  {"sha256", sha},
            {"version", "1.0"}, {"downloadUrl", file.empty() ? "" : "/files/" + file}};
  }
  // The digest is computed from `files`, so a bundle's download always verifies; `files.at` throws
  // if `file` names no served entry.
  nlohmann::json bundle(const std::string& id, const std::string& feed, const std::string& version,
                        const std::string& type, const std::string& file) {
    return {{"id", id},
            {"feedId", feed},
            {"version", version},
            {"bundleType", type},
            {"sha256", sha256Hex(files.at(file))},
            {"downloadUrl", "/files/" + file}};
  }

  struct Outcome {
    Status status;
    std::string out;
    std::string err;
  };

  // Runs one dialogue with `input` as the answers.
  Outcome run(bool feed, const std::string& input) {
    // Once these answers run out, the dialogue sees end of input rather than blocking.
    std::istringstream in(input);
    std::ostringstream out;
    std::ostringstream err;
    // The project id "p" passed below matches the /api/client/p/... routes that the tests serve.
    auto client = api::NewAPIClient(server.url(), "tok");
    EXPECT_TRUE(client.has_value());
    // `feed` picks the bundle dialogue; otherwise the artifact dialogue runs with the same streams
    // and client.
    Status status = feed ? tui::downloadFeedBundle(in, out, err, *client, "p")
                         : tui::downloadArtifact(in, out, err, *client, "p");
    return {std::move(status), out.str(), err.str()};
  }

  int fileRequests() {
    int n = 0;
    // This counts every /files/ request since the server started, so in a looped test the count
    // covers all cases together; the bool adds 1 or 0.
    for (const auto& request : server.requests()) n += request.target.starts_with("/files/");
    return n;
  }

  // Maps a NAME to its content. SetUp serves each entry at /files/NAME, and `bundle` hashes these
  // same bytes.
  std::map<std::string, std::string> files = {
      {"linux", "linux build"}, {"win", "windows build"},         {"mac", "mac build"},
      {"odd", "odd file"},      {"bad", "not what was promised"},
  };
  // NO_COLOR is held at "1" while the fixture lives, and the checks below compare the raw output
  // text.
  support::EnvGuard env{{"NO_COLOR", "1"}};
  // Downloads go here; FailedVerificationLeavesNoFile expects it to stay empty.
  support::TempDir dir;
  TestServer server;
};

TEST_F(ConsoleDownloadTest, ArtifactAnswersPickByIdThenType) {
  serve("/api/client/p/artifacts",
        {{"artifacts",
          {artifact("edge-linux", "edge-linux.tar.gz", "archive", "linux",
                    sha256Hex(files["linux"]), "linux"),
           artifact("edge-win", "edge-win.msi", "Installer", "windows",
                    "SHA256:" + sha256Hex(files["win"]), "win"),
           artifact("edge-mac", "edge-mac.pkg", "installer", "darwin", sha256Hex(files["mac"]),
                    "mac"),
           artifact("archive", "odd.bin", "docs", "any", "not-a-digest", "odd"),
           artifact("bad", "bad.bin", "x", "any", sha256Hex("something else"), "bad"),
           artifact("nowhere", "nowhere.bin", "x", "any", "", "")}}});
  struct Case {
    std::string item;
    std::string file;     // the downloaded file, empty when the dialogue fails
    std::string content;  // of the file, or the error message
    bool verified;
  };
  // An empty answer takes the first listed artifact. "  INSTALLER " is trimmed and matched against
  // types without regard to case, so it reaches edge-win, whose "SHA256:"-prefixed digest still
  // verifies. "archive" is edge-linux's type but also the odd artifact's id, and the id is chosen.
  // That artifact's digest is not a digest, so no Verified line is printed. "Edge-Linux" matches
  // no id exactly and no type.
  const std::vector<Case> cases = {
      {"", "edge-linux.tar.gz", files["linux"], true},
      {"  INSTALLER ", "edge-win.msi", files["win"], true},  // the first of the type, any platform
      {"edge-mac", "edge-mac.pkg", files["mac"], true},
      {"archive", "odd.bin", files["odd"], false},  // an id wins over the same text as a type
      {"Edge-Linux", "", "no artifact matches the requested filters", false},
      {"nowhere", "", "download URL is empty", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.item);
    // The second answer is the output directory, so each file lands under `dir` with its artifact
    // name.
    const Outcome r = run(false, c.item + "\n" + dir.path() + "\n");
    EXPECT_TRUE(r.out.starts_with("id ") && contains(r.out, " edge-linux.tar.gz ")) << r.out;
    EXPECT_TRUE(contains(r.out, "Artifact id or type: Output directory/file [.]: ")) << r.out;
    if (c.file.empty()) {
      ASSERT_FALSE(r.status.has_value());
      EXPECT_EQ(r.status.error().message, c.content);
      continue;
    }
    ASSERT_TRUE(r.status.has_value()) << r.status.error().message;
    const std::string path = dir.file(c.file);
    EXPECT_EQ(support::readFile(path), c.content);
    std::string tail = "Downloaded " + path + "\n";
    if (c.verified) tail += "Verified sha256 " + sha256Hex(c.content) + "\n";
    EXPECT_TRUE(r.out.ends_with("[.]: " + tail)) << r.out;
    // The progress line goes to the error stream only.
    EXPECT_FALSE(r.err.empty());
    EXPECT_FALSE(contains(r.out, "\r"));
  }
  // Four cases download something (linux, win, mac, odd). "Edge-Linux" fails before any fetch, and
  // "nowhere" has no URL.
  EXPECT_EQ(fileRequests(), 4);
}

TEST_F(ConsoleDownloadTest, FailedVerificationLeavesNoFile) {
  const std::string expected = sha256Hex("something else");
  serve("/api/client/p/artifacts",
        {{"artifacts", {artifact("bad", "bad.bin", "x", "any", expected, "bad")}}});
  // The empty answer picks the only artifact, whose served bytes do not hash to the listed digest.
  const Outcome r = run(false, "\n" + dir.path() + "\n");
  ASSERT_FALSE(r.status.has_value());
  EXPECT_EQ(r.status.error().message, "sha256 mismatch for bad.bin: got " +
                                          sha256Hex(files["bad"]) + ", expected " + expected);
  // After the mismatch, not even a partial file remains in the output directory.
  EXPECT_TRUE(std::filesystem::is_empty(dir.path()));
}

TEST_F(ConsoleDownloadTest, FeedAnswersPickFullBundlesByIdThenFeed) {
  serve("/api/client/p/feeds", {{"bundles",
                                 {bundle("threats-delta", "threats", "2024.2", "delta", "mac"),
                                  bundle("threats-full", "threats", "2024.1", "FULL", "linux"),
                                  bundle("threats-full-old", "threats", "2023.9", "full", "odd"),
                                  bundle("geo-full", "geo", "7", "full", "win"),
                                  bundle("geo", "other", "1", "full", "odd")}}});
  struct Case {
    std::string item;
    std::string file;     // the fallback name, empty when the dialogue fails
    std::string content;  // or the error message
  };
  // "THREATS" matches the feed id without regard to case and yields threats-full, not the older
  // threats-full-old; the delta bundle is never a candidate. The fallback name keeps the bundle
  // type's case, as in "FULL". "geo" is a bundle id and wins over feed geo. Asking for the delta
  // bundle by id finds nothing, and an empty answer is ambiguous because several full bundles
  // exist.
  const std::vector<Case> cases = {
      {"THREATS", "p-threats-2024.1-FULL.tar.zst", files["linux"]},
      {"threats-full-old", "p-threats-2023.9-full.tar.zst", files["odd"]},
      {"geo", "p-other-1-full.tar.zst", files["odd"]},  // a bundle id wins over a feed id
      {"threats-delta", "", "no feed bundle matches the requested filters"},
      {"", "", "multiple feed bundles match; pass --id or --feed"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.item);
    // The trailing "/" marks the answer as a directory, so the file gets the
    // p-FEED-VERSION-TYPE.tar.zst fallback name.
    const Outcome r = run(true, c.item + "\n" + dir.path() + "/\n");
    const std::string header = r.out.substr(0, r.out.find('\n'));
    EXPECT_TRUE(header.starts_with("id ")) << r.out;
    EXPECT_TRUE(contains(header, " feed ") && contains(header, " version ") &&
                contains(header, " type ") && contains(header, " sha256"))
        << header;
    EXPECT_FALSE(contains(header, "size"));
    // The table shows only the first 12 hex digits of a digest; the next check makes sure the 13th
    // is absent.
    EXPECT_TRUE(contains(r.out, "  delta  " + sha256Hex(files["mac"]).substr(0, 12) + "\n"))
        << r.out;
    EXPECT_FALSE(contains(r.out, sha256Hex(files["mac"]).substr(0, 13)));
    EXPECT_TRUE(contains(r.out, "Bundle id or feed id: Output directory/file [.]: ")) << r.out;
    if (c.file.empty()) {
      ASSERT_FALSE(r.status.has_value());
      EXPECT_EQ(r.status.error().message, c.content);
      continue;
    }
    ASSERT_TRUE(r.status.has_value()) << r.status.error().message;
    const std::string path = dir.file(c.file);
    EXPECT_EQ(support::readFile(path), c.content);
    EXPECT_TRUE(r.out.ends_with("[.]: Downloaded " + path + "\nVerified sha256 " +
                                sha256Hex(c.content) + "\n"))
        << r.out;
  }
}

TEST_F(ConsoleDownloadTest, EmptyFeedAnswerTakesTheOnlyFullBundle) {
  serve("/api/client/p/feeds", {{"bundles",
                                 {bundle("d", "threats", "2", "delta", "mac"),
                                  bundle("f", "threats", "1", "full", "linux")}}});
  // An empty answer succeeds here because only one bundle is full; the delta one does not count.
  const Outcome r = run(true, "\n" + dir.path() + "\n");
  ASSERT_TRUE(r.status.has_value()) << r.status.error().message;
  EXPECT_EQ(support::readFile(dir.file("p-threats-1-full.tar.zst")), files["linux"]);
}

TEST_F(ConsoleDownloadTest, NothingIsAskedOfAnEmptyList) {
  // An empty array, a null value and a missing key all count as an empty list.
  for (const char* list : {R"({"artifacts":[]})", R"({"artifacts":null})", "{}"}) {
    serve("/api/client/p/artifacts", nlohmann::json::parse(list));
    // The dialogue fails before asking anything, so no prompt reaches the output.
    const Outcome r = run(false, "x\n.\n");
    ASSERT_FALSE(r.status.has_value());
    EXPECT_EQ(r.status.error().message, "no artifacts are available");
    EXPECT_EQ(r.out, "");
  }
  serve("/api/client/p/feeds", nlohmann::json::parse(R"({"bundles":[]})"));
  const Outcome r = run(true, "x\n.\n");
  ASSERT_FALSE(r.status.has_value());
  EXPECT_EQ(r.status.error().message, "no feed bundles are available");
  EXPECT_EQ(r.out, "");
}

TEST_F(ConsoleDownloadTest, EndOfInputDownloadsNothing) {
  serve("/api/client/p/artifacts",
        {{"artifacts", {artifact("a", "a.bin", "x", "any", "", "linux")}}});
  serve("/api/client/p/feeds", {{"bundles", {bundle("f", "threats", "1", "full", "linux")}}});
  struct Case {
    bool feed;
    std::string input;
    std::string message;
  };
  // End of input can come before the item answer or after it. For a feed, trailing blanks with no
  // newline still count as no output answer.
  const std::vector<Case> cases = {
      {false, "", "no artifact was chosen"},
      {false, "a\n", "no artifact was chosen"},
      {true, "", "no feed bundle was chosen"},
      {true, "f\n  ", "no feed bundle was chosen"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.input);
    const Outcome r = run(c.feed, c.input);
    ASSERT_FALSE(r.status.has_value());
    EXPECT_EQ(r.status.error().message, c.message);
  }
  // No case reaches a download.
  EXPECT_EQ(fileRequests(), 0);
}

TEST_F(ConsoleDownloadTest, PortalErrorsAreReturned) {
  // On a 403 reply, the dialogue returns the portal's "error" text as its message and prints
  // nothing.
  server.on("GET", "/api/client/p/artifacts", [](const httplib::Request&, httplib::Response& res) {
    res.status = 403;
    res.set_content(R"({"error":"downloads are not licensed"})", "application/json");
  });
  const Outcome r = run(false, "\n.\n");
  ASSERT_FALSE(r.status.has_value());
  EXPECT_EQ(r.status.error().message, "downloads are not licensed");
  EXPECT_EQ(r.out, "");
}

}  // namespace
}  // namespace brelvix::app
