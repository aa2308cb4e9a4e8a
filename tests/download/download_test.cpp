/*
 * End-to-end tests of APIClient::Download against local servers: TestServer for ordinary routes,
 * and RawServer for hand-written byte streams that are cut short, reset, stalled or trickled. Each
 * test builds a client through the fixture's portal helper, downloads into a fresh TempDir, and
 * checks the returned record, the files left behind, the progress text and the requests the server
 * saw. Together they pin down naming from Content-Disposition, digest checking, cleanup on
 * failure, where the token is sent, and the write to a .part file that is then renamed onto the
 * target.
 */
#include "download/download.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <sstream>
#include <thread>

#include "api/api_client.h"
#include "http/http.h"
#include "support/native.h"
#include "support/payload.h"
#include "support/sha256.h"
#include "support/temp_dir.h"
#include "support/test_server.h"

namespace brelvix::api {
namespace {

namespace fs = std::filesystem;
using brelvix::support::entries;
using brelvix::support::payload;
using brelvix::support::readFile;
using brelvix::support::sha256Hex;
using brelvix::support::TempDir;
using brelvix::support::writeFile;
using brelvix::testing::RawConnection;
using brelvix::testing::RawServer;
using brelvix::testing::TestServer;
using namespace std::chrono_literals;

// Converts through unsigned char so bytes above 127 never reach std::toupper as negative values;
// used to show that a digest is matched regardless of case.
std::string upper(std::string s) {
  for (char& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return s;
}

// Captures body and disposition by value so the handler outlives the caller's strings; an empty
// disposition sends no header, leaving the name to the fallback.
httplib::Server::Handler serveFile(std::string body, std::string disposition = "") {
  return [=](const httplib::Request&, httplib::Response& res) {
    if (!disposition.empty()) res.set_header("Content-Disposition", disposition);
    res.set_content(body, "application/octet-stream");
  };
}

class DownloadTest : public ::testing::Test {
 protected:
  // An empty base selects the fixture server's URL; limits go to the HTTP client, so the failure
  // tests can shorten the idle limit.
  APIClient portal(std::string base = "", http::HttpLimits limits = {}) {
    auto made =
        NewAPIClient(base.empty() ? server_.url() : base, "tok", http::newHttpClient(limits));
    EXPECT_TRUE(made) << made.error().message;
    return std::move(*made);
  }

  // Each test gets its own directory, so entries() sees only what the download made.
  TempDir dir_;
  TestServer server_;
};

TEST_F(DownloadTest, StreamsVerifiesAndNamesTheFile) {
  // Two MiB plus three bytes, so the body spans many reads and the final progress shows 2.0 MiB.
  const std::string body = payload(2 * 1024 * 1024 + 3);
  server_.on("GET", "/files/1", serveFile(body, "attachment; filename=\"pkg-1.2.zip\""));
  // Given upper-case with a sha256: prefix; ExpectedSHA must echo it unchanged, while SHA256 is
  // the lower-case hex.
  const std::string expected = "sha256:" + upper(sha256Hex(body));
  std::ostringstream progress;
  output::Screen progressScreen(progress);
  auto result = portal().Download({.url = "files/1",
                                   .output = dir_.path() + "/",
                                   .fallbackName = "fallback.bin",
                                   .expectedSHA = expected,
                                   .progress = &progressScreen});
  ASSERT_TRUE(result) << result.error().message;
  EXPECT_EQ(result->Path, dir_.file("pkg-1.2.zip"));
  EXPECT_EQ(result->Bytes, static_cast<std::int64_t>(body.size()));
  EXPECT_EQ(result->SHA256, sha256Hex(body));
  EXPECT_TRUE(result->Verified);
  EXPECT_EQ(result->ExpectedSHA, expected);
  EXPECT_EQ(result->RemoteName, "pkg-1.2.zip");
  EXPECT_EQ(result->ContentLength, static_cast<std::int64_t>(body.size()));
  EXPECT_EQ(readFile(result->Path), body);
  EXPECT_EQ(entries(dir_.path()), std::vector<std::string>{"pkg-1.2.zip"});
  if (!support::kWindows) {  // Windows files have no permission bits
    struct stat st {};
    ASSERT_EQ(::stat(result->Path.c_str(), &st), 0);
    // umask can only be read by setting it, so it is set to 0 and restored at once. With mask 022
    // the file stays 0644; with 077 it becomes 0600.
    const mode_t mask = ::umask(0);
    ::umask(mask);
    EXPECT_EQ(st.st_mode & 0777, 0644 & ~mask);
  }
  // The last redraw starts with a carriage return, shows a full 28-character bar, 100% and both
  // sizes in MiB, then ends the line.
  EXPECT_TRUE(progress.str().ends_with("\r[" + std::string(28, '=') + "] 100% 2.0 MiB/2.0 MiB\n"))
      << progress.str();

  const auto sent = server_.lastRequest();
  EXPECT_EQ(sent.target, "/files/1");
  EXPECT_EQ(sent.header("Authorization").value_or(""), "Bearer tok");
  EXPECT_FALSE(sent.hasHeader("Accept"));
}

TEST_F(DownloadTest, ADigestItCannotReadIsNotVerified) {
  const std::string body = "hello";
  server_.on("GET", "/f", serveFile(body));
  const std::string digest = sha256Hex(body);
  struct Case {
    std::string expected;
    bool verified;
  };
  // Only a 64-hex-digit digest, optionally prefixed by sha256: in any case and padded with spaces,
  // is readable. A space after the colon or a missing digit makes it unreadable, which leaves
  // Verified false without failing the download; an empty value asks for no check.
  for (const auto& c : std::vector<Case>{{"", false},
                                         {digest.substr(1), false},
                                         {"sha256: " + digest, false},
                                         {"  SHA256:" + upper(digest) + " ", true},
                                         {digest, true}}) {
    SCOPED_TRACE(c.expected);
    // Every case writes the same x.txt, so each run after the first also replaces an existing
    // target.
    auto result = portal().Download(
        {.url = "/f", .output = dir_.file("x.txt"), .expectedSHA = c.expected, .quiet = true});
    ASSERT_TRUE(result) << result.error().message;
    EXPECT_EQ(result->Verified, c.verified);
    EXPECT_EQ(result->ExpectedSHA, c.expected);
  }
}

// Every failure leaves no partial file and an existing target exactly as it was.
TEST_F(DownloadTest, AFailureLeavesNothingBehind) {
  const std::string body = payload(300000);
  struct Case {
    std::string name;
    std::function<void(RawConnection&)> serve;
    std::string expectedSHA;
    std::string error;  // empty: a transport error naming the request
  };
  // Every stream names pkg.zip, so any leftover would sit beside the existing pkg.zip that must
  // survive unchanged.
  const std::string head =
      "HTTP/1.1 200 OK\r\nContent-Disposition: attachment; filename=pkg.zip\r\n";
  const std::vector<Case> cases = {
      {"cut short",
       [&](RawConnection& c) {
         c.send(head + "Content-Length: 300000\r\n\r\n" + body.substr(0, 100000));
       },
       "", ""},
      {"reset",
       [&](RawConnection& c) {
         c.send(head + "Content-Length: 300000\r\n\r\n" + body.substr(0, 100000));
         std::this_thread::sleep_for(50ms);
         c.reset();
       },
       "", ""},
      {"wrong digest",
       [&](RawConnection& c) { c.send(head + "Content-Length: 300000\r\n\r\n" + body); },
       std::string(64, 'a'),
       "sha256 mismatch for pkg.zip: got " + sha256Hex(body) + ", expected " +
           std::string(64, 'a')},
      {"silent",
       [&](RawConnection& c) {
         c.send(head + "Content-Length: 300000\r\n\r\n" + body.substr(0, 1000));
         // Nothing more is sent, so the short third limit of 1000 ms is what must end this
         // request.
         c.stall();
       },
       "", ""},
      {"portal error",
       [&](RawConnection& c) {
         // Content-Length 26 covers the 24-byte JSON plus two trailing spaces; the error text
         // comes from its error field.
         c.send(
             "HTTP/1.1 403 Forbidden\r\nContent-Length: 26\r\n\r\n{\"error\":\"not entitled\"}  ");
       },
       "", "not entitled"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    RawServer raw(c.serve);
    const std::string target = dir_.file("pkg.zip");
    writeFile(target, "the old file");
    std::ostringstream progress;
    output::Screen progressScreen(progress);
    auto result = portal(raw.url(), http::HttpLimits{60000ms, 60000ms, 1000ms})
                      .Download({.url = "/pkg",
                                 .output = dir_.path(),
                                 .expectedSHA = c.expectedSHA,
                                 .progress = &progressScreen});
    ASSERT_FALSE(result);
    if (c.error.empty()) {
      // Transport failures are reported as Get, the quoted full URL and a colon, followed by the
      // cause.
      EXPECT_TRUE(result.error().message.starts_with("Get \"" + raw.url("/pkg") + "\": "))
          << result.error().message;
    } else {
      EXPECT_EQ(result.error().message, c.error);
    }
    // The old content is intact and pkg.zip is the only entry, so no .part file remains.
    EXPECT_EQ(readFile(target), "the old file");
    EXPECT_EQ(entries(dir_.path()), std::vector<std::string>{"pkg.zip"});
  }
}

TEST_F(DownloadTest, AFailedStatusWritesNothingAtAll) {
  server_.on("GET", "/gone",
             [](const httplib::Request&, httplib::Response& res) { res.status = 410; });
  auto result = portal().Download(
      {.url = "/gone", .output = dir_.file("new/dir/"), .fallbackName = "f.bin", .quiet = true});
  ASSERT_FALSE(result);
  // The message is the status code with its reason phrase, and the kind marks it as a status
  // failure.
  EXPECT_EQ(result.error().message, "410 Gone");
  EXPECT_EQ(result.error().kind, ErrorKind::Status);
  EXPECT_TRUE(entries(dir_.path()).empty());
}

TEST_F(DownloadTest, ABlankAddressIsRefused) {
  // A URL of only whitespace is refused before any request is made, as the empty request log
  // confirms.
  auto result =
      portal().Download({.url = " \t ", .output = dir_.path(), .fallbackName = "f", .quiet = true});
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().message, "download URL is empty");
  EXPECT_TRUE(server_.requests().empty());
}

TEST_F(DownloadTest, AnAnswerWithoutLengthOrCompressedHasNoLength) {
  const std::string text(300000, 'c');
  server_.on("GET", "/chunked", [&](const httplib::Request&, httplib::Response& res) {
    res.set_chunked_content_provider(
        "application/octet-stream", [&](size_t offset, httplib::DataSink& sink) {
          if (offset < text.size()) {
            // At most 64 KiB per call, so the 300000 bytes arrive in five chunks before done().
            sink.write(text.data() + offset, std::min<size_t>(65536, text.size() - offset));
          } else {
            sink.done();
          }
          return true;
        });
  });
  server_.on("GET", "/gzip", [&](const httplib::Request&, httplib::Response& res) {
    res.set_content(text, "text/plain");  // compressed, as the client offers it
  });
  for (const char* path : {"/chunked", "/gzip"}) {
    SCOPED_TRACE(path);
    std::ostringstream progress;
    output::Screen progressScreen(progress);
    auto result = portal().Download({.url = path,
                                     .output = dir_.file("out.txt"),
                                     .expectedSHA = sha256Hex(text),
                                     .progress = &progressScreen});
    ASSERT_TRUE(result) << result.error().message;
    // Without a usable length, ContentLength is -1 and progress becomes a plain count: 300000 /
    // 1024 = 292.97, shown as 293.0 KiB.
    EXPECT_EQ(result->ContentLength, -1);
    EXPECT_EQ(result->Bytes, static_cast<std::int64_t>(text.size()));
    EXPECT_TRUE(result->Verified);
    EXPECT_EQ(readFile(dir_.file("out.txt")), text);
    EXPECT_TRUE(progress.str().ends_with("\r293.0 KiB downloaded\n")) << progress.str();
  }
}

TEST_F(DownloadTest, AnEmptyBodyGivesAnEmptyFile) {
  server_.on("GET", "/empty", serveFile(""));
  std::ostringstream progress;
  output::Screen progressScreen(progress);
  auto result =
      portal().Download({.url = "/empty", .output = dir_.file("e.dat"), .progress = &progressScreen});
  ASSERT_TRUE(result) << result.error().message;
  EXPECT_EQ(result->Bytes, 0);
  EXPECT_EQ(result->ContentLength, 0);
  EXPECT_EQ(result->SHA256, "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
  EXPECT_EQ(readFile(dir_.file("e.dat")), "");
  // A zero length gives the byte-count line once rather than a bar.
  EXPECT_EQ(progress.str(), "\r0 B downloaded\n");
}

// quiet suppresses drawing even when a stream is given, and with no stream at all the download
// still succeeds.
TEST_F(DownloadTest, QuietOrWithoutStreamDrawsNothing) {
  server_.on("GET", "/f", serveFile(payload(1000)));
  std::ostringstream progress;
  output::Screen progressScreen(progress);
  ASSERT_TRUE(portal().Download(
      {.url = "/f", .output = dir_.file("a.bin"), .quiet = true, .progress = &progressScreen}));
  EXPECT_EQ(progress.str(), "");
  ASSERT_TRUE(portal().Download({.url = "/f", .output = dir_.file("b.bin")}));
}

TEST_F(DownloadTest, TheTokenGoesOnlyToThePortalItself) {
  TestServer cdn;
  cdn.on("GET", "/blob", serveFile("blob"));
  server_.on("GET", "/dl", [&](const httplib::Request&, httplib::Response& res) {
    res.status = 302;
    // Redirects to the same server under the name localhost, so the second hop reaches server_ but
    // must not carry the token.
    res.set_header("Location", server_.urlWithHost("localhost", "/blob"));
  });
  server_.on("GET", "/blob", serveFile("blob"));
  struct Case {
    std::string name;
    std::string url;
    std::vector<bool> authorized;  // per request the portal's server saw
    bool cdnAuthorized;
  };
  // The token goes only where the host is written as in the base and the port matches. localhost
  // and the cdn port get none, and "another port" makes no request to server_ at all.
  const std::vector<Case> cases = {
      {"relative", "/blob", {true}, false},
      {"absolute on the portal", server_.url("/blob"), {true}, false},
      {"redirected to another host", "/dl", {true, false}, false},
      {"another host", server_.urlWithHost("localhost", "/blob"), {false}, false},
      {"another port", cdn.url("/blob"), {}, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::size_t before = server_.requests().size();
    const std::size_t cdnBefore = cdn.requests().size();
    auto result = portal().Download({.url = c.url, .output = dir_.file("blob.bin"), .quiet = true});
    ASSERT_TRUE(result) << result.error().message;
    EXPECT_EQ(readFile(dir_.file("blob.bin")), "blob");
    const auto seen = server_.requests();
    // Counts only the requests made during this case, starting from the size taken before it.
    ASSERT_EQ(seen.size() - before, c.authorized.size());
    for (std::size_t i = 0; i < c.authorized.size(); ++i) {
      EXPECT_EQ(seen[before + i].hasHeader("Authorization"), c.authorized[i]) << i;
    }
    for (std::size_t i = cdnBefore; i < cdn.requests().size(); ++i) {
      EXPECT_FALSE(cdn.requests()[i].hasHeader("Authorization"));
    }
  }
}

TEST_F(DownloadTest, TheAnswersFileNameNeverLeavesTheTarget) {
  struct Case {
    std::string disposition;
    std::string fallback;
    std::string file;
    std::string remoteName;
  };
  // Only the last element of the answer's name is written under inner/. Backslash names are cut on
  // disk while RemoteName keeps them. A name of ".." or an empty one gives download.bin, and an
  // unparseable header uses the fallback, itself reduced to its last element.
  const std::vector<Case> cases = {
      {"attachment; filename=\"../x.zip\"", "", "x.zip", "x.zip"},
      {"attachment; filename=\"/etc/passwd\"", "", "passwd", "passwd"},
      {"attachment; filename=\"..\\..\\evil.exe\"", "", "evil.exe", "..\\..\\evil.exe"},
      {"attachment; filename=\"C:\\Windows\\sys.dll\"", "", "sys.dll", "C:\\Windows\\sys.dll"},
      {"attachment; filename*=UTF-8''..%2F..%2Fx.tar", "", "x.tar", "x.tar"},
      {"attachment; filename=\"plain.txt\"; filename*=UTF-8''%C3%A9t%C3%A9.txt", "", "été.txt",
       "été.txt"},
      {"attachment; filename=\"..\"", "", "download.bin", ".."},
      {"attachment; filename*=UTF-8''%2E%2E", "", "download.bin", ".."},
      {"attachment; filename=\"sub/\"", "", "sub", "sub"},
      {"attachment; filename=\"unterminated", "good.bin", "good.bin", "good.bin"},
      {"", "", "download.bin", "."},
      {"", "../../fallback.iso", "fallback.iso", "fallback.iso"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.disposition + " / " + c.fallback);
    TempDir dir;
    // inner/ does not exist yet, so each case also shows the directory being created.
    const std::string out = dir.path() + "/inner/";
    server_.on("GET", "/f", serveFile("data", c.disposition));
    auto result =
        portal().Download({.url = "/f", .output = out, .fallbackName = c.fallback, .quiet = true});
    ASSERT_TRUE(result) << result.error().message;
    EXPECT_EQ(result->RemoteName, c.remoteName);
    EXPECT_EQ(result->Path, dir.file("inner/" + c.file));
    EXPECT_EQ(entries(dir.path()), std::vector<std::string>{"inner"});
    EXPECT_EQ(entries(dir.path() + "/inner"), std::vector<std::string>{c.file});
  }
}

TEST_F(DownloadTest, APlantedLinkAtThePartialPathIsNotFollowed) {
  const std::string victim = dir_.file("victim.txt");
  writeFile(victim, "precious");
  fs::create_directory(dir_.file("out"));
  std::error_code linkError;
  // A symbolic link already at the .part path must be replaced rather than written through; the
  // test is skipped where links cannot be made.
  fs::create_symlink(victim, dir_.file("out/pkg.zip.part"), linkError);
  if (linkError) GTEST_SKIP() << "the system cannot make a symbolic link: " << linkError.message();
  server_.on("GET", "/f", serveFile("downloaded bytes"));
  auto result = portal().Download({.url = "/f", .output = dir_.file("out/pkg.zip"), .quiet = true});
  ASSERT_TRUE(result) << result.error().message;
  EXPECT_EQ(readFile(victim), "precious");
  EXPECT_EQ(readFile(dir_.file("out/pkg.zip")), "downloaded bytes");
  EXPECT_FALSE(fs::is_symlink(dir_.file("out/pkg.zip")));
  EXPECT_EQ(entries(dir_.file("out")), std::vector<std::string>{"pkg.zip"});
}

TEST_F(DownloadTest, AStalePartialFileIsReplacedAndAnOldTargetOverwritten) {
  // A leftover .part is discarded rather than extended, and the old target is replaced, leaving a
  // single entry.
  writeFile(dir_.file("pkg.zip.part"), "stale stale stale stale");
  writeFile(dir_.file("pkg.zip"), "old version");
  server_.on("GET", "/f", serveFile("new"));
  auto result = portal().Download({.url = "/f", .output = dir_.file("pkg.zip"), .quiet = true});
  ASSERT_TRUE(result) << result.error().message;
  EXPECT_EQ(readFile(dir_.file("pkg.zip")), "new");
  EXPECT_EQ(entries(dir_.path()), std::vector<std::string>{"pkg.zip"});
}

TEST_F(DownloadTest, FileSystemFailuresAreReported) {
  server_.on("GET", "/f", serveFile("x", "attachment; filename=sub"));
  // An existing file without a dot is taken as a directory still to be created.
  writeFile(dir_.file("plainfile"), "keep");
  auto notDir = portal().Download({.url = "/f", .output = dir_.file("plainfile"), .quiet = true});
  ASSERT_FALSE(notDir);
  // Errors follow the form operation, path, colon, reason; the existing file is left untouched.
  EXPECT_EQ(notDir.error().message, "mkdir " + dir_.file("plainfile") + ": not a directory");
  EXPECT_EQ(readFile(dir_.file("plainfile")), "keep");

  // The target is a directory: the rename fails and the partial file goes.
  fs::create_directories(dir_.file("d/sub"));
  // d exists and the answer names sub, an existing directory d/sub, so the final rename of
  // d/sub.part fails with platform-specific text and the .part is removed.
  auto isDir = portal().Download({.url = "/f", .output = dir_.file("d"), .quiet = true});
  ASSERT_FALSE(isDir);
  EXPECT_EQ(isDir.error().message, "rename " + dir_.file("d/sub.part") + " " + dir_.file("d/sub") +
                                       ": " + SYSTEM_TEXT("is a directory", ERROR_ACCESS_DENIED));
  EXPECT_EQ(entries(dir_.file("d")), std::vector<std::string>{"sub"});
  EXPECT_EQ(isDir.error().kind, ErrorKind::File);
}

TEST_F(DownloadTest, ALongDownloadLastsAsLongAsBytesKeepComing) {
  // About 1.4 s of steady trickle against 1 s limits: only silence may fail a download.
  RawServer raw([](RawConnection& c) {
    c.send("HTTP/1.1 200 OK\r\nContent-Length: 7\r\n\r\n");
    for (int i = 0; i < 7; ++i) {
      std::this_thread::sleep_for(200ms);
      // A false return means the client has gone, so the handler stops instead of writing further.
      if (!c.send("t")) return;
    }
  });
  auto result = portal(raw.url(), http::HttpLimits{1000ms, 1000ms, 1000ms})
                    .Download({.url = "/slow", .output = dir_.file("slow.txt"), .quiet = true});
  ASSERT_TRUE(result) << result.error().message;
  EXPECT_EQ(readFile(dir_.file("slow.txt")), "ttttttt");
}

TEST_F(DownloadTest, AnEmptyOutputMeansTheWorkingDirectory) {
  // The working directory is restored before any assertion, so a failing ASSERT cannot leave later
  // tests running in the temporary directory.
  const auto previous = fs::current_path();
  fs::current_path(dir_.path());
  server_.on("GET", "/f", serveFile("zip", "attachment; filename=pkg.zip"));
  auto result = portal().Download({.url = "/f", .quiet = true});
  fs::current_path(previous);
  ASSERT_TRUE(result) << result.error().message;
  // Path is the canonical working directory joined with the answer's name using the native
  // separator; canonical resolves a linked temporary root.
  EXPECT_EQ(result->Path, support::nativeJoin(fs::canonical(dir_.path()).string(), "pkg.zip"));
  EXPECT_EQ(readFile(dir_.file("pkg.zip")), "zip");
}

}  // namespace
}  // namespace brelvix::api
