// Downloads split over several connections against loopback servers that honour Range, turn
// connections away, cut pieces and change the file underneath.

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <functional>
#include <mutex>
#include <sstream>
#include <thread>

#include "download/download.h"
#include "download/piece_plan.h"
#include "http/http.h"
#include "output/screen.h"
#include "support/payload.h"
#include "support/sha256.h"
#include "support/temp_dir.h"
#include "support/test_server.h"

namespace brelvix::download {
namespace {

using brelvix::support::entries;
using brelvix::support::payload;
using brelvix::support::readFile;
using brelvix::support::sha256Hex;
using brelvix::support::TempDir;
using brelvix::testing::headerOf;
using brelvix::testing::RawConnection;
using brelvix::testing::RawServer;
using namespace std::chrono_literals;

// Small pieces, so that a file of a few MiB has many; the engine's rules do not depend on the
// size.
constexpr std::int64_t kPiece = 256 * 1024;

// A request's "Range: bytes=A-B" (B empty for "A-"), or nullopt without one.
struct Asked {
  std::int64_t first = 0;
  std::int64_t last = -1;  // -1: to the end
};
std::optional<Asked> askedRange(const std::string& head) {
  const std::string range = headerOf(head, "Range");
  if (!range.starts_with("bytes=")) return std::nullopt;
  Asked asked;
  const auto dash = range.find('-');
  asked.first = std::stoll(range.substr(6, dash - 6));
  if (dash + 1 < range.size()) asked.last = std::stoll(range.substr(dash + 1));
  return asked;
}

// A file server on loopback: ranges as RFC 9110 asks, an ETag honoured through If-Range, and
// hooks to misbehave. It records every request head.
class FileServer {
 public:
  // What the server does with one request: nullopt serves it normally.
  using Override = std::function<std::optional<std::string>(const std::string& head, int nth)>;

  explicit FileServer(std::string file, std::string etag = "\"v1\"")
      : file_(std::move(file)),
        etag_(std::move(etag)),
        server_([this](RawConnection& c) { serve(c); }) {}

  std::string url() const { return server_.url("/pkg.zip"); }
  std::vector<std::string> heads() const { return server_.heads(); }

  Override override;
  int limitAtOnce = 0;  // more requests at once than this are answered 503 (0: no limit)
  bool honourRange = true;
  bool validators = true;  // send the ETag
  // Cuts the body of a request after this many bytes (once per piece start listed).
  std::function<std::int64_t(std::int64_t first, int nth)> cutAfter;
  // Runs once the first bytes of an answer's body have gone out (to hold the rest).
  std::function<void(const Asked&)> midBody;

  void changeTo(std::string file, std::string etag) {
    std::lock_guard lock(mutex_);
    file_ = std::move(file);
    etag_ = std::move(etag);
  }

 private:
  void serve(RawConnection& c) {
    const int nth = count_++;
    const int now = ++atOnce_;
    struct Leave {
      std::atomic<int>& n;
      ~Leave() { --n; }
    } leave{atOnce_};
    if (limitAtOnce > 0 && now > limitAtOnce) {
      c.send("HTTP/1.1 503 Service Unavailable\r\nContent-Length: 0\r\n\r\n");
      return;
    }
    if (override) {
      if (auto answer = override(c.head(), nth)) {
        c.send(*answer);
        return;
      }
    }
    std::string file, etag;
    {
      std::lock_guard lock(mutex_);
      file = file_;
      etag = etag_;
    }
    const auto size = static_cast<std::int64_t>(file.size());
    std::string extra = validators ? "ETag: " + etag + "\r\n" : "";
    std::optional<Asked> asked;
    if (honourRange) asked = askedRange(c.head());
    const std::string ifRange = headerOf(c.head(), "If-Range");
    if (asked && !ifRange.empty() && ifRange != etag) {
      // Another version: the whole of it, as If-Range asks. The client stops reading at once;
      // the rest is not sent, so that no answer waits on a reader that is gone.
      c.send("HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(size) + "\r\n" + extra +
             "\r\n" + file.substr(0, 65536));
      c.reset();
      return;
    }
    std::string head, body;
    if (!asked) {
      head = "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(size) + "\r\n" + extra + "\r\n";
      body = file;
    } else {
      const std::int64_t last = asked->last < 0 ? size - 1 : std::min(asked->last, size - 1);
      if (asked->first >= size) {
        c.send("HTTP/1.1 416 Range Not Satisfiable\r\nContent-Range: bytes */" +
               std::to_string(size) + "\r\nContent-Length: 0\r\n\r\n");
        return;
      }
      head = "HTTP/1.1 206 Partial Content\r\nContent-Range: bytes " +
             std::to_string(asked->first) + "-" + std::to_string(last) + "/" +
             std::to_string(size) +
             "\r\nContent-Length: " + std::to_string(last - asked->first + 1) + "\r\n" + extra +
             "\r\n";
      body = file.substr(static_cast<std::size_t>(asked->first),
                         static_cast<std::size_t>(last - asked->first + 1));
    }
    if (midBody) {
      // The client sees an answer once its body begins.
      const std::size_t start = std::min<std::size_t>(body.size(), 1000);
      if (!c.send(head + body.substr(0, start))) return;
      head.clear();
      body.erase(0, start);
      midBody(asked.value_or(Asked{}));
    }
    if (cutAfter) {
      const std::int64_t cut = cutAfter(asked ? asked->first : 0, nth);
      if (cut >= 0 && cut < static_cast<std::int64_t>(body.size())) {
        c.send(head + body.substr(0, static_cast<std::size_t>(cut)));
        c.reset();
        return;
      }
    }
    c.send(head + body);
  }

  std::mutex mutex_;
  std::string file_;
  std::string etag_;
  std::atomic<int> count_{0};
  std::atomic<int> atOnce_{0};
  RawServer server_;  // last: its threads use the rest
};

class SplitDownloadTest : public ::testing::Test {
 protected:
  Result<DownloadResult> get(FileServer& server, DownloadRequest request,
                             std::vector<http::HttpHeader> headers = {}) {
    request.url = "/pkg.zip";
    if (request.output.empty()) request.output = dir_.path() + "/";
    request.fallbackName = "pkg.zip";
    if (request.record.empty()) request.record = "artifact test/pkg";
    request.notices = &noticeScreen_;
    auto http = http::newHttpClient({60000ms, 60000ms, 5000ms});
    EngineHooks hooks;
    hooks.sleep = [this](std::chrono::milliseconds d) { waits_.push_back(d); };
    hooks.pieceSize = kPiece;
    hooks.peakHeld = &peakHeld_;
    return fetch(*http, {server.url(), std::move(headers)}, request, hooks);
  }

  // The ranges asked for, in the order the requests arrived.
  static std::vector<std::string> ranges(const FileServer& server) {
    std::vector<std::string> out;
    for (const auto& head : server.heads()) out.push_back(headerOf(head, "Range"));
    return out;
  }

  // Whether the requests asked for every byte of a file of `size` exactly once.
  static bool eachByteOnce(const FileServer& server, std::int64_t size) {
    std::vector<std::pair<std::int64_t, std::int64_t>> spans;
    for (const auto& head : server.heads()) {
      auto asked = askedRange(head);
      if (!asked) return false;
      spans.emplace_back(asked->first, asked->last < 0 ? size - 1 : asked->last);
    }
    std::sort(spans.begin(), spans.end());
    std::int64_t next = 0;
    for (auto [first, last] : spans) {
      if (first != next) return false;
      next = last + 1;
    }
    return next == size;
  }

  std::string part() const { return dir_.file("pkg.zip.part"); }

  TempDir dir_;
  std::ostringstream notices_;
  output::Screen noticeScreen_{notices_};
  std::vector<std::chrono::milliseconds> waits_;
  std::atomic<std::int64_t> peakHeld_{0};
  const std::string file_ = payload(static_cast<std::size_t>(20 * kPiece + 12345));
};

TEST_F(SplitDownloadTest, TheFileVerifiesOverTwoFourAndSixteenConnections) {
  for (int connections : {2, 4, 16}) {
    SCOPED_TRACE(connections);
    FileServer server(file_);
    // The first piece is held until a second request is in: only a download that really runs
    // its pieces side by side gets it at once.
    std::mutex mutex;
    std::condition_variable cv;
    bool second = false;
    bool released = false;
    server.midBody = [&](const Asked& asked) {
      std::unique_lock lock(mutex);
      if (asked.first == 0) {
        released = cv.wait_for(lock, 20s, [&] { return second; });
      } else {
        second = true;
        cv.notify_all();
      }
    };
    auto result = get(server, {.expectedSHA = sha256Hex(file_), .connections = connections});
    ASSERT_TRUE(result) << result.error().message;
    EXPECT_TRUE(result->Verified);
    EXPECT_EQ(result->Bytes, static_cast<std::int64_t>(file_.size()));
    EXPECT_EQ(readFile(result->Path), file_);
    EXPECT_TRUE(released);
    EXPECT_EQ(ranges(server).front(), "bytes=0-" + std::to_string(kPiece - 1));
    EXPECT_TRUE(eachByteOnce(server, static_cast<std::int64_t>(file_.size())));
    for (const auto& head : server.heads()) {
      if (askedRange(head)->first > 0) {
        EXPECT_EQ(headerOf(head, "If-Range"), "\"v1\"");
      }
    }
    EXPECT_EQ(entries(dir_.path()), std::vector<std::string>{"pkg.zip"});
  }
}

TEST_F(SplitDownloadTest, AnswersThatCannotBeSplitGiveOnePlainDownload) {
  struct Case {
    const char* name;
    std::string file;
    bool honourRange;
    bool validators;
    bool digest;
    std::vector<std::string> ranges;  // asked, in order
  };
  const std::string small = payload(static_cast<std::size_t>(kPiece - 10));
  const std::string empty;
  const std::string first = "bytes=0-" + std::to_string(kPiece - 1);
  for (const Case& c : std::vector<Case>{
           // A 200 to the first piece is the whole file: no second request.
           {"no ranges", file_, false, true, true, {first}},
           // A 206 that is the whole file is taken as it is.
           {"a small file", small, true, true, true, {first}},
           // Nothing to tell two versions apart: one more request, for the whole file.
           {"no validator and no digest", file_, true, false, false, {first, ""}},
           {"an empty file", empty, true, true, true, {first, ""}},
       }) {
    SCOPED_TRACE(c.name);
    FileServer server(c.file);
    server.honourRange = c.honourRange;
    server.validators = c.validators;
    auto result = get(server, {.expectedSHA = c.digest ? sha256Hex(c.file) : "", .connections = 4});
    ASSERT_TRUE(result) << result.error().message;
    EXPECT_EQ(readFile(result->Path), c.file);
    EXPECT_EQ(result->Verified, c.digest);
    EXPECT_EQ(ranges(server), c.ranges);
    EXPECT_EQ(entries(dir_.path()), std::vector<std::string>{"pkg.zip"});
  }
}

// A length far beyond any file, claimed in the answer to the first piece, is not split: a plan
// of that many pieces would not fit in memory. The file comes over one connection.
TEST_F(SplitDownloadTest, AClaimedLengthBeyondTheSplitsReachGoesOverOneConnection) {
  FileServer server(file_);
  server.override = [&](const std::string&, int nth) -> std::optional<std::string> {
    if (nth != 0) return std::nullopt;
    return "HTTP/1.1 206 Partial Content\r\nContent-Range: bytes 0-" + std::to_string(kPiece - 1) +
           "/999999999999999999\r\nContent-Length: " + std::to_string(kPiece) +
           "\r\nETag: \"v1\"\r\n\r\n" + file_.substr(0, static_cast<std::size_t>(kPiece));
  };
  auto result = get(server, {.expectedSHA = sha256Hex(file_), .connections = 4});
  ASSERT_TRUE(result) << result.error().message;
  EXPECT_EQ(readFile(result->Path), file_);
  EXPECT_EQ(ranges(server),
            (std::vector<std::string>{"bytes=0-" + std::to_string(kPiece - 1), ""}));
}

TEST_F(SplitDownloadTest, ConnectionsTheServerTurnsAwayMeanFewerConnections) {
  FileServer server(file_);
  server.limitAtOnce = 2;  // as nginx with limit_conn 2
  server.midBody = [](const Asked&) { std::this_thread::sleep_for(2ms); };
  auto result = get(server, {.expectedSHA = sha256Hex(file_), .retries = 2, .connections = 8});
  ASSERT_TRUE(result) << result.error().message;
  EXPECT_TRUE(result->Verified);
  EXPECT_EQ(readFile(result->Path), file_);
}

TEST_F(SplitDownloadTest, ACutPieceIsFetchedAgainFromWhereItStopped) {
  FileServer server(file_);
  const std::int64_t cutPiece = 5 * kPiece;
  std::atomic<bool> cut{false};
  server.cutAfter = [&](std::int64_t first, int) -> std::int64_t {
    return first == cutPiece && !cut.exchange(true) ? 100000 : -1;
  };
  auto result = get(server, {.expectedSHA = sha256Hex(file_), .retries = 1, .connections = 4});
  ASSERT_TRUE(result) << result.error().message;
  EXPECT_EQ(readFile(result->Path), file_);
  EXPECT_EQ(waits_.size(), 1u);
  // The second request for that piece starts where the first one broke off, and ends where
  // the piece ends.
  std::vector<Asked> again;
  for (const auto& head : server.heads()) {
    auto asked = askedRange(head);
    if (asked->first > cutPiece && asked->first < cutPiece + kPiece) again.push_back(*asked);
  }
  ASSERT_EQ(again.size(), 1u);
  EXPECT_LE(again[0].first, cutPiece + 100000);
  EXPECT_EQ(again[0].last, cutPiece + kPiece - 1);
  EXPECT_NE(notices_.str().find("retrying bytes " + std::to_string(again[0].first)),
            std::string::npos)
      << notices_.str();
}

TEST_F(SplitDownloadTest, AFileChangedInTheMiddleFailsAndLeavesNoPart) {
  const std::string newer = payload(file_.size(), 7);
  for (int retries : {0, 1}) {
    SCOPED_TRACE(retries);
    FileServer server(file_);
    std::atomic<int> served{0};
    server.midBody = [&](const Asked&) {
      if (++served == 3) server.changeTo(newer, "\"v2\"");
    };
    // No digest: only the validator tells the versions apart. --resume keeps nothing either.
    auto result = get(server, {.resume = true, .retries = retries, .connections = 4});
    if (retries == 0) {
      ASSERT_FALSE(result);
      EXPECT_NE(result.error().message.find("changed"), std::string::npos)
          << result.error().message;
      EXPECT_TRUE(entries(dir_.path()).empty());
    } else {
      // Tried again, from zero: the new version, whole.
      ASSERT_TRUE(result) << result.error().message;
      EXPECT_EQ(readFile(result->Path), newer);
      EXPECT_EQ(entries(dir_.path()), std::vector<std::string>{"pkg.zip"});
    }
  }
}

TEST_F(SplitDownloadTest, ASlowFirstPieceKeepsTheRestWithinTheWindow) {
  FileServer server(file_);
  std::mutex mutex;
  std::condition_variable cv;
  int aheadDone = 0;
  bool firstSent = false;
  std::int64_t beyondWindowEarly = 0;
  server.midBody = [&](const Asked& asked) {
    std::unique_lock lock(mutex);
    if (asked.first == 0) {
      // Held until every other piece of the window has gone out, or for 20 s at most.
      cv.wait_for(lock, 20s, [&] { return aheadDone >= kWindowPieces - 1; });
      firstSent = true;
      return;
    }
    if (!firstSent && asked.first >= kWindowPieces * kPiece) ++beyondWindowEarly;
    ++aheadDone;
    cv.notify_all();
  };
  auto result = get(server, {.expectedSHA = sha256Hex(file_), .connections = 16});
  ASSERT_TRUE(result) << result.error().message;
  EXPECT_EQ(readFile(result->Path), file_);
  EXPECT_EQ(aheadDone, 20);
  EXPECT_EQ(beyondWindowEarly, 0);
  // What waited in memory: the pieces of the window ahead of the first one, a block more.
  EXPECT_GT(peakHeld_.load(), 0);
  EXPECT_LE(peakHeld_.load(), kWindowPieces * kPiece);
}

TEST_F(SplitDownloadTest, AResumeFetchesOnlyTheMissingPieces) {
  const std::int64_t size = static_cast<std::int64_t>(file_.size());
  const int pieces = static_cast<int>((size + kPiece - 1) / kPiece);
  std::vector<int> kept;
  {
    // The first run breaks off: every piece from the tenth on is cut.
    FileServer server(file_);
    server.cutAfter = [&](std::int64_t first, int) -> std::int64_t {
      return first >= 10 * kPiece ? 1000 : -1;
    };
    auto result = get(server, {.expectedSHA = sha256Hex(file_), .resume = true, .connections = 4});
    ASSERT_FALSE(result);
    EXPECT_NE(result.error().message.find("run the same command with --resume"), std::string::npos)
        << result.error().message;
    EXPECT_EQ(entries(dir_.path()),
              (std::vector<std::string>{"pkg.zip.part", "pkg.zip.part.meta"}));
    const std::string meta = readFile(dir_.file("pkg.zip.part.meta"));
    const std::string prefix = "Pieces: " + std::to_string(kPiece) + " ";
    const auto at = meta.find(prefix);
    ASSERT_NE(at, std::string::npos) << meta;
    const auto start = at + prefix.size();
    auto list = parsePieceList(meta.substr(start, meta.find('\n', start) - start), pieces);
    ASSERT_TRUE(list) << meta;
    kept = *list;
    // Pieces that were whole when the run broke off, the first ones among them.
    ASSERT_FALSE(kept.empty());
    EXPECT_EQ(kept.front(), 0);
    EXPECT_LT(kept.back(), 10);
  }
  FileServer server(file_);
  auto result = get(server, {.expectedSHA = sha256Hex(file_), .resume = true, .connections = 4});
  ASSERT_TRUE(result) << result.error().message;
  EXPECT_TRUE(result->Verified);
  EXPECT_EQ(readFile(result->Path), file_);
  std::vector<int> fetched;
  for (const auto& head : server.heads()) {
    auto asked = askedRange(head);
    ASSERT_TRUE(asked);
    EXPECT_EQ(asked->first % kPiece, 0);
    fetched.push_back(static_cast<int>(asked->first / kPiece));
    EXPECT_EQ(headerOf(head, "If-Range"), "\"v1\"");
  }
  // Each piece comes either from the kept part or from the server, never from both.
  std::vector<int> all = kept;
  all.insert(all.end(), fetched.begin(), fetched.end());
  std::sort(all.begin(), all.end());
  std::vector<int> each(static_cast<std::size_t>(pieces));
  for (int i = 0; i < pieces; ++i) each[i] = i;
  EXPECT_EQ(all, each);
  EXPECT_NE(notices_.str().find("resuming pkg.zip with " +
                                std::to_string(static_cast<std::int64_t>(kept.size()) * kPiece) +
                                " of " + std::to_string(size) + " bytes kept"),
            std::string::npos)
      << notices_.str();
  EXPECT_EQ(entries(dir_.path()), std::vector<std::string>{"pkg.zip"});
}

// A kept part written as pieces is continued under the same rules as any other: only this
// download's, with its record whole, and the file not linked elsewhere.
TEST_F(SplitDownloadTest, AKeptSplitPartIsContinuedOnlyWhenItIsThisDownloadsOwn) {
  struct Case {
    std::string name;
    std::function<void()> change;
    std::string record;  // of the second run
    std::string why;
  };
  const std::string meta = dir_.file("pkg.zip.part.meta");
  const std::vector<Case> cases = {
      {"another download's part", [] {}, "artifact test/other", "it was left by another download"},
      {"a damaged piece map",
       [&] {
         std::string text = readFile(meta);
         const auto at = text.find("Pieces: ");
         ASSERT_NE(at, std::string::npos) << text;
         text = text.substr(0, at) + "Pieces: 4096 0-3\n";
         std::filesystem::remove(meta);
         std::ofstream(meta, std::ios::binary) << text;
         std::filesystem::permissions(meta, std::filesystem::perms::owner_read |
                                                std::filesystem::perms::owner_write);
       },
       "", "its record of pieces is damaged"},
      {"a hard-linked part",
       [&] { std::filesystem::create_hard_link(part(), dir_.file("elsewhere")); }, "",
       "it has more than one name (a hard link)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    for (const auto& name : entries(dir_.path())) std::filesystem::remove(dir_.file(name));
    {
      FileServer server(file_);
      server.cutAfter = [&](std::int64_t first, int) -> std::int64_t {
        return first >= 10 * kPiece ? 1000 : -1;
      };
      ASSERT_FALSE(get(server, {.expectedSHA = sha256Hex(file_), .resume = true, .connections = 4}));
      ASSERT_NE(readFile(meta).find("\nPieces: "), std::string::npos);
    }
    c.change();
    notices_.str("");
    FileServer server(file_);
    auto result = get(server, {.expectedSHA = sha256Hex(file_), .record = c.record,
                               .resume = true, .connections = 4});
    ASSERT_TRUE(result) << result.error().message;
    EXPECT_EQ(readFile(result->Path), file_);
    EXPECT_NE(notices_.str().find(part() + " cannot be continued: " + c.why +
                                  "; downloading from the start"),
              std::string::npos)
        << notices_.str();
    EXPECT_TRUE(eachByteOnce(server, static_cast<std::int64_t>(file_.size())));
  }
}

TEST_F(SplitDownloadTest, TheTokenGoesToThePortalForEveryPieceAndNeverFurther) {
  FileServer storage(file_);
  // The portal sends every request on to storage on another host name.
  const std::string storageURL =
      "http://localhost:" + storage.url().substr(storage.url().rfind(':') + 1);
  RawServer portal([&](RawConnection& c) {
    c.send("HTTP/1.1 302 Found\r\nLocation: " + storageURL + "\r\nContent-Length: 0\r\n\r\n");
  });
  DownloadRequest request{.url = "/pkg.zip",
                          .output = dir_.path() + "/",
                          .fallbackName = "pkg.zip",
                          .expectedSHA = sha256Hex(file_),
                          .connections = 4,
                          .notices = &noticeScreen_};
  auto http = http::newHttpClient({60000ms, 60000ms, 5000ms});
  EngineHooks hooks;
  hooks.pieceSize = kPiece;
  auto result =
      fetch(*http, {portal.url("/pkg.zip"), {{"Authorization", "Bearer secret"}}}, request, hooks);
  ASSERT_TRUE(result) << result.error().message;
  EXPECT_EQ(readFile(result->Path), file_);
  EXPECT_EQ(portal.heads().size(), storage.heads().size());
  for (const auto& head : portal.heads())
    EXPECT_EQ(headerOf(head, "Authorization"), "Bearer secret");
  for (const auto& head : storage.heads()) EXPECT_EQ(headerOf(head, "Authorization"), "") << head;
}

}  // namespace
}  // namespace brelvix::download
