// The artifacts and download commands run as processes against the sandbox portal.

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "e2e/download_commands_fixture.h"
#include "platform/platform.h"
#include "support/ranged_file.h"
#include "support/test_server.h"

namespace brelvix::e2e {
namespace {

using nlohmann::json;
using support::readFile;

// Each test starts the bundled sandbox and logs in to its "edge" product, so the expected names,
// sizes and rows below are the sandbox's own data.
class DownloadCommandTest : public PortalCommandTest {
 protected:
  // The sandbox's "edge" artifact that this build takes by default, and one of the other
  // platform.
  struct EdgeArtifact {
    // The artifact id the portal lists, the file name written into `work`, and the value given to
    // --os for it.
    std::string id, file, os;
    // Byte count of the served file, compared with what lands on disk.
    std::size_t size;
  };
  // 1048576 bytes is 1 MiB; the Windows file is 786432 bytes, 768 KiB.
  static inline const EdgeArtifact kLinux{"edge-2.4.1-linux-amd64",
                                          "edge-relay-2.4.1-linux-amd64.tar.gz", "linux", 1048576};
  static inline const EdgeArtifact kWindows{
      "edge-2.4.1-windows-amd64", "edge-relay-2.4.1-windows-amd64.msi", "windows", 786432};
  // On Linux this is kLinux; on Windows, kWindows.
  static const EdgeArtifact& native() {
    return platform::platformOS() == "windows" ? kWindows : kLinux;
  }
  // Always the platform native() does not pick, so a test can serve a file that fits no default
  // filter.
  static const EdgeArtifact& foreign() {
    return platform::platformOS() == "windows" ? kLinux : kWindows;
  }

  // native() and foreign() know only these two OS and amd64 pairs, so on any other system there
  // would be no expected file name or size.
  void SetUp() override {
    if ((platform::platformOS() != "linux" && platform::platformOS() != "windows") ||
        platform::platformArch() != "amd64") {
      GTEST_SKIP() << "the sandbox has artifacts for linux/amd64 and windows/amd64 only";
    }
  }
  // The sha256 the portal lists for an artifact of the current product.
  std::string listedSHA(const std::string& id) {
    // The current profile's product decides which list is read, so callers log in first. EXPECT
    // rather than ASSERT because gtest's ASSERT macros need a void function.
    const auto r = run({"artifacts", "--json"});
    EXPECT_EQ(r.exitCode, 0) << r.err;
    for (const json& artifact : json::parse(r.out)) {
      if (artifact["id"] == id) return artifact["sha256"];
    }
    // A missing id gives "?", which no hex digest equals, so the caller's comparison fails instead
    // of passing.
    return "?";
  }
};

TEST_F(DownloadCommandTest, ArtifactsListsTheFilteredTable) {
  startSandbox();
  login("edge");
  // "any" and empty platforms match every --os; the portal's order is kept.
  const auto r = run({"artifacts", "--os", "LINUX", "--version", "2.4.1", "ignored"});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  // Splits stdout at each '\n'; text after the last newline would be dropped, but the table always
  // ends with one.
  const std::vector<std::string> lines = [&] {
    std::vector<std::string> out;
    std::string::size_type start = 0, end;
    while ((end = r.out.find('\n', start)) != std::string::npos) {
      out.push_back(r.out.substr(start, end - start));
      start = end + 1;
    }
    return out;
  }();
  // Header, dash rule, the linux archive and the docs artifact: the Windows file is filtered out,
  // the "any" one is not.
  ASSERT_EQ(lines.size(), 4u) << r.out;
  // Two spaces separate the columns, so a header cell padded to its column's width starts "id"
  // plus spaces.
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
  // With no rows each column is only as wide as its header, so the rule is just as long as each
  // header word.
  EXPECT_EQ(none.out,
            "id  name  type  version  platform  sha256\n"
            "--  ----  ----  -------  --------  ------\n");
  const auto noneJSON = run({"artifacts", "--type", "nothing-of-this-type", "--json"});
  ASSERT_EQ(noneJSON.exitCode, 0) << noneJSON.err;
  // An empty result is an empty JSON array, not null or nothing.
  EXPECT_EQ(noneJSON.out, "[]\n");
}

TEST_F(DownloadCommandTest, DefaultTakesThisPlatformVerifiesAndShowsProgress) {
  startSandbox();
  login("edge");
  const auto r = run({"download"});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  // The file keeps its remote name inside `work`, and the printed path is absolute, hence
  // dir.file.
  const std::string path = dir.file("work/" + native().file);
  const std::string content = readFile(path);
  EXPECT_EQ(content.size(), native().size);
  EXPECT_EQ(sha256Hex(content), listedSHA(native().id));
  EXPECT_EQ(r.out, "Downloaded " + path + "\nVerified sha256 " + sha256Hex(content) + "\n");
  // The progress line goes to stderr and ends on a newline, so stdout holds only the two result
  // lines.
  EXPECT_NE(r.err.find("100%"), std::string::npos) << r.err;
  EXPECT_TRUE(r.err.ends_with("\n"));
  // No .part or meta file is left after a whole download.
  EXPECT_EQ(filesInWork(), std::vector<std::string>{native().file});
}

TEST_F(DownloadCommandTest, JSONIsTheResultAloneAndQuietDrawsNothing) {
  startSandbox();
  login("edge");
  // The later --output wins over -o, a trailing "/" makes it a directory that keeps the remote
  // name, and "--product nope" after the id is only a word: as a flag it would fail with "product
  // \"nope\" not found".
  const auto r = run({"download", "--quiet", "--json", "-o", "ignored", "--output", "out/",
                      "edge-2.4.1-docs", "--product", "nope"});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(r.err, "");
  // 307200 bytes is 300 KiB; Bytes and ContentLength agree because the server sent the full
  // length.
  const json result = json::parse(r.out);  // fails on anything after the object
  const std::string path = dir.file("work/out/edge-relay-2.4.1-docs.zip");
  EXPECT_EQ(result["Path"], path);
  EXPECT_EQ(result["Bytes"], 307200);
  EXPECT_EQ(result["SHA256"], sha256Hex(readFile(path)));
  EXPECT_EQ(result["Verified"], true);
  EXPECT_EQ(result["ExpectedSHA"], listedSHA("edge-2.4.1-docs"));
  EXPECT_EQ(result["RemoteName"], "edge-relay-2.4.1-docs.zip");
  EXPECT_EQ(result["ContentLength"], 307200);
  // The out/ directory is created by the command.
  EXPECT_EQ(filesInWork(), (std::vector<std::string>{"out", "out/edge-relay-2.4.1-docs.zip"}));
}

TEST_F(DownloadCommandTest, NoVerifyShowsThePlainDigest) {
  startSandbox();
  login("edge");
  const auto r = run({"download", "--no-verify", "--quiet", "edge-2.4.1-docs"});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  const std::string path = dir.file("work/edge-relay-2.4.1-docs.zip");
  // Without a check the line reads "sha256", not "Verified sha256".
  EXPECT_EQ(r.out, "Downloaded " + path + "\nsha256 " + sha256Hex(readFile(path)) + "\n");
}

TEST_F(DownloadCommandTest, AnotherPlatformsFileWhenNoneFitsThisOne) {
  // Only the other platform's file: the default platform finds nothing, the second try takes
  // it; with --os alone there is no second try.
  startSandbox([](json& data) {
    // Replaces edge's artifact list with the foreign artifact alone.
    json& edge = product(data, "edge");
    json other;
    for (const json& a : edge["artifacts"]) {
      if (a["id"] == foreign().id) other = a;
    }
    edge["artifacts"] = json::array({other});
  });
  login("edge");
  const auto r = run({"download", "--quiet"});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  EXPECT_TRUE(r.out.starts_with("Downloaded " + dir.file("work/" + foreign().file) + "\n"))
      << r.out;

  // An explicit --os turns off the second try, so the same data now matches nothing.
  expectFailure(run({"download", "--os", native().os, "-o", "x.bin"}),
                "no artifact matches the requested filters");
}

TEST_F(DownloadCommandTest, FailuresLeaveNothingBehind) {
  startSandbox();
  login("edge");
  struct Case {
    std::vector<std::string> args;
    std::string message;
  };
  // Flag names come back with one dash, and "-latest=false" with one dash is accepted.
  // --connections takes 1 to 16; 0 and 17 fail with the range, a non-number with "parse error".
  const std::vector<Case> cases = {
      {{"download", "--type", "firmware"}, "no artifact matches the requested filters"},
      {{"download", "no-such-id"}, "no artifact matches the requested filters"},
      {{"download", "-latest=false"},
       "multiple artifacts match; pass an artifact id or narrow filters with "
       "--type/--version/--os/--arch"},
      {{"download", "--product", "nope"}, "product \"nope\" not found"},
      {{"download", "--sha", "x"}, "flag provided but not defined: -sha"},
      {{"artifacts", "--latest"}, "flag provided but not defined: -latest"},
      {{"download", "--retry", "x"}, "invalid value \"x\" for flag -retry: parse error"},
      {{"download", "--retry=-1"}, "invalid value \"-1\" for flag -retry: parse error"},
      {{"download", "--connections", "0"},
       "invalid value \"0\" for flag -connections: from 1 to 16"},
      {{"download", "--connections=17"},
       "invalid value \"17\" for flag -connections: from 1 to 16"},
      {{"download", "--connections", "x"},
       "invalid value \"x\" for flag -connections: parse error"},
  };
  for (const Case& c : cases) {
    // Names the failing case in gtest's output, since all cases share one loop.
    SCOPED_TRACE(c.message);
    expectFailure(run(c.args), c.message);
  }
  // Checked once after every case: no failure may leave a file, directory or .part in `work`.
  EXPECT_EQ(filesInWork(), std::vector<std::string>{});
}

// A portal of one product, "P", whose artifact list and files each test sets, for the faults the
// sandbox never shows.
class DownloadFaultTest : public PortalCommandTest {
 protected:
  // Members are built before this body runs, so server.url() and target are ready. The old target
  // written here lets each test check that a failure leaves it byte for byte.
  DownloadFaultTest() {
    login("P", server.url(), "tok");
    support::writeFile(target, "the old file");
  }
  void serveArtifacts(const json& artifacts) {
    // The list response is an object with the product and its artifacts; the command reads it from
    // /api/client/P/artifacts.
    const std::string body = json{{"product", {{"id", "P"}}}, {"artifacts", artifacts}}.dump();
    server.on("GET", "/api/client/P/artifacts",
              [body](const httplib::Request&, httplib::Response& res) {
                res.set_content(body, "application/json");
              });
  }
  // One artifact for this platform named pkg.zip, served at /files/pkg.zip without a name of its
  // own, so the artifact's name is the file's.
  void serveOne(const std::string& sha256, const std::string& url = "/files/pkg.zip") {
    // A relative downloadUrl is served by `server` itself; tests pass raw.url(...) to send the
    // download to a RawServer.
    serveArtifacts(json::array({{{"id", "a1"},
                                 {"name", "pkg.zip"},
                                 {"os", platform::platformOS()},
                                 {"arch", platform::platformArch()},
                                 {"sha256", sha256},
                                 {"downloadUrl", url}}}));
    // Captures `this`, so `content` is read at request time, not when the handler is set.
    server.on("GET", "/files/pkg.zip", [this](const httplib::Request&, httplib::Response& res) {
      res.set_content(content, "application/octet-stream");
    });
  }
  // Makes an uppercase hex digest, to show that a "SHA256:" prefix and uppercase digits are still
  // checked.
  static std::string upper(std::string text) {
    for (char& c : text) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return text;
  }
  // The old target is there byte for byte and nothing else is.
  void expectUntouched() {
    // Only pkg.zip: no .part, .part.meta or temporary file may remain.
    EXPECT_EQ(filesInWork(), std::vector<std::string>{"pkg.zip"});
    EXPECT_EQ(readFile(target), "the old file");
  }

  brelvix::testing::TestServer server;
  // 300000 bytes, large enough that a cut body leaves a gap.
  std::string content = std::string(300000, 'n');
  std::string target = dir.file("work/pkg.zip");
};

TEST_F(DownloadFaultTest, ADigestMismatchKeepsTheOldFile) {
  const std::string expected = "SHA256:" + upper(sha256Hex("something else"));
  serveOne(expected);
  // The digest received is printed in lowercase hex, the expected one exactly as the portal gave
  // it.
  const std::string message =
      "sha256 mismatch for pkg.zip: got " + sha256Hex(content) + ", expected " + expected;
  expectFailure(run({"download", "--quiet"}), message);
  expectUntouched();

  // With progress the line stands before the message; the outcome is the same.
  const auto r = run({"download"});
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_EQ(r.out, "");
  // Progress output precedes the error on stderr, so only the end is compared.
  EXPECT_TRUE(r.err.ends_with("brelvix: " + message + "\n")) << r.err;
  expectUntouched();
}

TEST_F(DownloadFaultTest, ABodyCutShortKeepsTheOldFile) {
  brelvix::testing::RawServer raw([](brelvix::testing::RawConnection& c) {
    // Claims 100000 bytes, sends ten, then resets the connection.
    c.send("HTTP/1.1 200 OK\r\nContent-Length: 100000\r\n\r\nonly ten b");
    c.reset();
  });
  serveOne(sha256Hex(content), raw.url("/files/pkg.zip"));
  const auto r = run({"download", "--quiet"});
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_EQ(r.out, "");
  EXPECT_TRUE(r.err.starts_with("brelvix: ")) << r.err;
  // The cut must give a single error line and no progress or retry lines under --quiet.
  EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
  expectUntouched();
}

TEST_F(DownloadFaultTest, PortalErrorsAreTheMessage) {
  serveOne(sha256Hex(content), "/files/gone");
  server.on("GET", "/files/gone", [](const httplib::Request&, httplib::Response& res) {
    // A 410 with a JSON "error" field: the field's text alone becomes the message.
    res.status = 410;
    res.set_content(R"({"error": "download link expired"})", "application/json");
  });
  expectFailure(run({"download", "--quiet"}), "download link expired");
  expectUntouched();

  // The empty URL is reported before any request is made.
  serveOne(sha256Hex(content), "");
  expectFailure(run({"download", "--quiet"}), "download URL is empty");
  expectUntouched();

  // This handler answers in place of serveArtifacts' one, as the runs below show. The plain-text
  // body is trimmed of its spaces and newline in the message.
  server.on("GET", "/api/client/P/artifacts", [](const httplib::Request&, httplib::Response& res) {
    res.status = 500;
    res.set_content("  portal is down\n", "text/plain");
  });
  expectFailure(run({"download"}), "portal is down");
  // The artifacts listing fails with the same message as download.
  expectFailure(run({"artifacts"}), "portal is down");
  expectUntouched();
}

TEST_F(DownloadFaultTest, UnverifiedDownloadsShowThePlainDigest) {
  // A digest that is no digest is not checked; --no-verify skips even a valid one.
  for (const auto& [sha, args] : std::vector<std::pair<std::string, std::vector<std::string>>>{
           {"sha256: " + sha256Hex(content), {"download", "--quiet"}},
           {sha256Hex("something else"), {"download", "--quiet", "--no-verify"}}}) {
    SCOPED_TRACE(sha);
    serveOne(sha);
    const auto r = run(args);
    ASSERT_EQ(r.exitCode, 0) << r.err;
    // Both unverified runs print the plain digest of what arrived.
    EXPECT_EQ(r.out, "Downloaded " + target + "\nsha256 " + sha256Hex(content) + "\n");
    EXPECT_EQ(r.err, "");
    // The second pass overwrites the file the first pass left.
    EXPECT_EQ(readFile(target), content);
  }
}

TEST_F(DownloadFaultTest, ACutDownloadResumesWithTheSameCommand) {
  // Two distinct halves, so a wrongly joined resume would change the digest.
  content = std::string(150000, 'a') + std::string(150000, 'b');
  std::atomic<int> answers{0};
  brelvix::testing::RawServer raw([&](brelvix::testing::RawConnection& c) {
    // rangedAnswer builds a reply from the request head's Range; only the first reply is cut to
    // 150000 bytes of its body.
    auto answer = brelvix::testing::rangedAnswer(c.head(), content);
    if (answers++ == 0) answer.body.resize(150000);
    c.send(answer.head + answer.body);
  });
  serveOne(sha256Hex(content), raw.url("/files/pkg.zip"));
  const auto cut = run({"download", "--quiet", "--resume"});
  EXPECT_EQ(cut.exitCode, 1);
  EXPECT_TRUE(cut.err.ends_with(" (kept 150000 bytes in " + target +
                                ".part; run the same command with --resume to continue)\n"))
      << cut.err;
  // A cut keeps the bytes only in pkg.zip.part; the old target stays as it was.
  EXPECT_EQ(readFile(target), "the old file");

  const auto resumed = run({"download", "--quiet", "--resume"});
  ASSERT_EQ(resumed.exitCode, 0) << resumed.err;
  EXPECT_EQ(resumed.err, "resuming pkg.zip at byte 150000 of 300000\n");
  EXPECT_EQ(resumed.out, "Downloaded " + target + "\nVerified sha256 " + sha256Hex(content) + "\n");
  // heads().at(1) is the second run's request, which asks from byte 150000 on.
  EXPECT_NE(raw.heads().at(1).find("\r\nRange: bytes=150000-\r\n"), std::string::npos)
      << raw.heads().at(1);
  EXPECT_EQ(readFile(target), content);
  EXPECT_EQ(filesInWork(), std::vector<std::string>{"pkg.zip"});
}

// A download over several connections killed half-way: the next run with --resume asks only
// for the pieces that were not whole.
TEST_F(DownloadFaultTest, AKilledSplitDownloadFetchesOnlyTheMissingPieces) {
  // 8 MiB, 8388608 bytes; with three full pieces and a 1000-byte tail the file is 25166824 bytes.
  constexpr std::size_t kPiece = 8 * 1024 * 1024;
  content.clear();
  for (char c : {'a', 'b', 'c', 'd'}) content += std::string(c == 'd' ? 1000 : kPiece, c);
  std::atomic<bool> stall{true};
  brelvix::testing::RawServer raw([&](brelvix::testing::RawConnection& c) {
    const auto at = c.head().find("\r\nRange: bytes=");
    ASSERT_NE(at, std::string::npos) << c.head();
    // The offset starts 15 characters after the match, past "\r\nRange: bytes="; stoull stops at
    // the "-".
    const std::size_t first = std::stoull(c.head().substr(at + 15));
    // Each answer covers at most one piece: a request from 16777216 gets 16777216 to 25165823.
    const std::size_t last = std::min(content.size(), first + kPiece) - 1;
    c.send("HTTP/1.1 206 Partial Content\r\nContent-Range: bytes " + std::to_string(first) + "-" +
           std::to_string(last) + "/" + std::to_string(content.size()) +
           "\r\nContent-Length: " + std::to_string(last - first + 1) + "\r\n\r\n");
    // While `stall` is set, requests for the third piece or the tail send 100 bytes and then hang,
    // so the first two pieces are the only whole ones.
    if (first >= 2 * kPiece && stall) {
      c.send(content.substr(first, 100));
      c.stall();
      return;
    }
    c.send(std::string_view(content).substr(first, last - first + 1));
  });
  serveOne(sha256Hex(content), raw.url("/files/pkg.zip"));
  const auto killed =
      run({"download", "--quiet", "--resume", "--connections", "2"}, {}, std::chrono::seconds(8));
  EXPECT_TRUE(killed.timedOut);
  EXPECT_EQ(filesInWork(),
            (std::vector<std::string>{"pkg.zip", "pkg.zip.part", "pkg.zip.part.meta"}));
  // The meta file records the piece size and pieces 0 to 1 as whole.
  EXPECT_NE(readFile(target + ".part.meta").find("\nPieces: 8388608 0-1\n"), std::string::npos)
      << readFile(target + ".part.meta");
  // Heads seen so far, so only the resumed run's requests are counted below.
  const std::size_t before = raw.heads().size();

  stall = false;
  const auto resumed = run({"download", "--quiet", "--resume", "--connections", "2"});
  ASSERT_EQ(resumed.exitCode, 0) << resumed.err;
  // 16777216 is the two whole pieces; the 100 stalled bytes are not counted as kept.
  EXPECT_EQ(resumed.err, "resuming pkg.zip with 16777216 of 25166824 bytes kept\n");
  EXPECT_EQ(resumed.out, "Downloaded " + target + "\nVerified sha256 " + sha256Hex(content) + "\n");
  const auto heads = raw.heads();
  std::vector<std::string> asked;
  for (std::size_t i = before; i < heads.size(); ++i) {
    // Skips the 9 characters of "\r\nRange: " and takes the value up to the next line end.
    const auto at = heads[i].find("\r\nRange: ");
    asked.push_back(heads[i].substr(at + 9, heads[i].find("\r\n", at + 2) - at - 9));
  }
  // Two connections may ask in either order, so the ranges are sorted before comparing.
  std::sort(asked.begin(), asked.end());
  EXPECT_EQ(asked,
            (std::vector<std::string>{"bytes=16777216-25165823", "bytes=25165824-25166823"}));
  EXPECT_EQ(readFile(target), content);
  EXPECT_EQ(filesInWork(), std::vector<std::string>{"pkg.zip"});
}

// The portal gives a digest, but --no-verify leaves nothing to check a continuation by: a date
// says when the server's file changed, not that the bytes kept came from it.
TEST_F(DownloadFaultTest, ACutDownloadUnderNoVerifySaysWhyNothingIsKept) {
  content = std::string(300000, 'c');
  std::atomic<int> answers{0};
  brelvix::testing::RawServer raw([&](brelvix::testing::RawConnection& c) {
    auto answer = brelvix::testing::rangedAnswer(c.head(), content,
                                                 "Last-Modified: Sun, 06 Nov 1994 08:49:37 GMT\r\n");
    if (answers++ == 0) answer.body.resize(150000);
    c.send(answer.head + answer.body);
  });
  serveOne(sha256Hex(content), raw.url("/files/pkg.zip"));
  const auto cut = run({"download", "--quiet", "--resume", "--no-verify"});
  EXPECT_EQ(cut.exitCode, 1);
  EXPECT_TRUE(
      cut.err.ends_with(" (the 150000 bytes received are not kept: --no-verify leaves no "
                        "sha256 to check it by and the server sent no strong ETag)\n"))
      << cut.err;
  EXPECT_EQ(readFile(target), "the old file");
  // The cut leaves neither a .part nor a meta file.
  EXPECT_EQ(filesInWork(), std::vector<std::string>{"pkg.zip"});
}

TEST_F(DownloadFaultTest, RetriesOutlastTwoResetsInOneCommand) {
  std::atomic<int> answers{0};
  brelvix::testing::RawServer raw([&](brelvix::testing::RawConnection& c) {
    // The first two connections are reset before any answer.
    if (answers++ < 2) return c.reset();
    auto answer = brelvix::testing::rangedAnswer(c.head(), content);
    c.send(answer.head + answer.body);
  });
  serveOne(sha256Hex(content), raw.url("/files/pkg.zip"));
  const auto r = run({"download", "--quiet", "--retry", "2"});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(readFile(target), content);
  // --retry 2 gives three attempts in all, one request head each.
  EXPECT_EQ(raw.heads().size(), 3u);
  // Waits double from 1s to 2s between attempts.
  EXPECT_TRUE(r.err.starts_with("retrying in 1s (attempt 2 of 3): Get \"")) << r.err;
  EXPECT_NE(r.err.find("\nretrying in 2s (attempt 3 of 3): "), std::string::npos) << r.err;
  EXPECT_EQ(filesInWork(), std::vector<std::string>{"pkg.zip"});

  // Without the flag the first reset is the end, and nothing is left.
  answers = 0;
  const auto once = run({"download", "--quiet"});
  EXPECT_EQ(once.exitCode, 1);
  // One more request only: without --retry a reset is not tried again.
  EXPECT_EQ(raw.heads().size(), 4u);
  EXPECT_EQ(std::count(once.err.begin(), once.err.end(), '\n'), 1) << once.err;
  EXPECT_EQ(filesInWork(), std::vector<std::string>{"pkg.zip"});
}

}  // namespace
}  // namespace brelvix::e2e
