// Resumed and retried downloads against loopback servers that cut, reset and refuse.

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <sstream>
#include <thread>

#ifndef _WIN32
#include <sys/stat.h>
#include <unistd.h>
#endif

#include "download/download.h"
#include "http/http.h"
#include "platform/locked_file.h"
#include "support/native.h"
#include "support/payload.h"
#include "support/ranged_file.h"
#include "support/sha256.h"
#include "support/temp_dir.h"
#include "support/test_server.h"

namespace brelvix::download {
namespace {

namespace fs = std::filesystem;
using brelvix::support::entries;
using brelvix::support::payload;
using brelvix::support::readFile;
using brelvix::support::sha256Hex;
using brelvix::support::TempDir;
using brelvix::support::writeFile;
using brelvix::testing::rangedAnswer;
using brelvix::testing::headerOf;
using brelvix::testing::RawConnection;
using brelvix::testing::RawServer;
using namespace std::chrono_literals;

// The Range a request head asked for: "bytes=N-", or empty.
std::string rangeOf(const std::string& head) {
  // "\r\nRange: " is 9 characters, so the value starts at at+9; the end search starts at at+2 to
  // skip the match's own CR LF. A head ending "\r\nRange: bytes=5-\r\n" gives "bytes=5-".
  const auto at = head.find("\r\nRange: ");
  if (at == std::string::npos) return "";
  return head.substr(at + 9, head.find("\r\n", at + 2) - at - 9);
}

// Each test gets a fresh temporary directory; notices written through noticesScreen_ land in
// notices_, and every wait the engine announces between attempts is appended to waits_.
class ResumeTest : public ::testing::Test {
 protected:
  // One download of `server`'s /pkg.zip into the temp dir, recording the waits between attempts.
  Result<download::DownloadResult> get(RawServer& server, DownloadRequest request,
                                  std::function<Status(std::string_view)> beforeHash = {}) {
    request.url = "/pkg.zip";
    // What the download is, so that runs against servers on other ports are the same download.
    if (request.record.empty()) request.record = "artifact test/pkg";
    // A trailing slash makes the output a directory, so the file name comes from the answer or
    // from the fallback "pkg.zip".
    if (request.output.empty()) request.output = dir_.path() + "/";
    request.fallbackName = "pkg.zip";
    request.notices = &noticesScreen_;
    auto http = http::newHttpClient({60000ms, 60000ms, 1000ms});
    // The second hook is handed to the hashing side with each block; the hash-failure test uses it
    // to fail the third block.
    EngineHooks hooks{[this](std::chrono::milliseconds d) { waits_.push_back(d); },
                      std::move(beforeHash)};
    return fetch(*http, {server.url("/pkg.zip"), {}}, request, hooks);
  }

  std::string part() const { return dir_.file("pkg.zip.part"); }

  // A run of this download cut after half of `file`, which keeps the first half in the part.
  void keepHalf(const std::string& file, std::string extraHeaders = "") {
    // exchange lets only this server's first answer be cut, so the part keeps 200000 of the 400000
    // bytes. notices_ is then cleared so a test sees only what its own run prints.
    std::atomic<bool> cut{false};
    RawServer server([&](RawConnection& c) {
      auto answer = rangedAnswer(c.head(), file, extraHeaders);
      if (!cut.exchange(true)) answer.body.resize(answer.body.size() / 2);
      c.send(answer.head + answer.body);
    });
    auto first = get(server, {.expectedSHA = expectedSHA_, .resume = true});
    ASSERT_FALSE(first);
    ASSERT_NE(first.error().message.find("(kept "), std::string::npos) << first.error().message;
    notices_.str("");
  }

  TempDir dir_;
  std::ostringstream notices_;
  output::Screen noticesScreen_{notices_};
  std::vector<std::chrono::milliseconds> waits_;
  const std::string file_ = payload(400000);
  const std::string expectedSHA_ = sha256Hex(file_);
};

// A server whose first `cuts` answers break off after half of what they send.
struct CuttingServer {
  // The lambda reaches count through this. count is declared before server, so it exists before
  // the server can answer and is destroyed only after the server.
  CuttingServer(const std::string& file, int cuts, std::string extraHeaders = "",
                bool honourRange = true)
      : server([=, this](RawConnection& c) {
          auto answer = rangedAnswer(c.head(), file, extraHeaders, honourRange);
          // count++ < cuts cuts the first `cuts` answers; with cuts 5 and 3 requests, all of them
          // are cut.
          if (count++ < cuts) answer.body.resize(answer.body.size() / 2);
          c.send(answer.head + answer.body);
        }) {}
  std::atomic<int> count{0};
  RawServer server;
};

// The first run keeps 200000 bytes and says how to continue; the second asks only for the rest and
// ends verified with the whole file in place.
TEST_F(ResumeTest, ACutBodyIsKeptAndTheNextRunFetchesOnlyTheRest) {
  CuttingServer cutting(file_, 1);
  auto first = get(cutting.server, {.expectedSHA = sha256Hex(file_), .resume = true});
  ASSERT_FALSE(first);
  EXPECT_EQ(first.error().kind, ErrorKind::Transport);
  EXPECT_TRUE(first.error().message.ends_with(" (kept 200000 bytes in " + part() +
                                              "; run the same command with --resume to continue)"))
      << first.error().message;
  EXPECT_EQ(readFile(part()), file_.substr(0, 200000));
  EXPECT_EQ(notices_.str(), "");

  std::ostringstream progress;
  output::Screen progressScreen(progress);
  auto second =
      get(cutting.server, {.expectedSHA = sha256Hex(file_), .progress = &progressScreen, .resume = true});
  ASSERT_TRUE(second) << second.error().message;
  EXPECT_EQ(notices_.str(), "resuming pkg.zip at byte 200000 of 400000\n");
  // at(1) is the second run's request, which must start at the first byte not kept.
  EXPECT_EQ(rangeOf(cutting.server.heads().at(1)), "bytes=200000-");
  EXPECT_TRUE(second->Verified);
  EXPECT_EQ(second->Bytes, 400000);
  EXPECT_EQ(second->ContentLength, 400000);
  EXPECT_EQ(readFile(dir_.file("pkg.zip")), file_);
  // Only the finished file remains: the part and its record are gone after success.
  EXPECT_EQ(entries(dir_.path()), std::vector<std::string>{"pkg.zip"});
  // The kept bytes count as done: the line ends at the whole file, never beyond it.
  EXPECT_TRUE(progress.str().ends_with("] 100% 390.6 KiB/390.6 KiB\n")) << progress.str();
}

TEST_F(ResumeTest, WithoutADigestTheValidatorGuardsTheRest) {
  // The first answer's ETag is sent back as If-Range; this server honours it like any other.
  std::string current = file_;
  std::string tag = "\"v1\"";
  std::atomic<int> count{0};
  RawServer server([&](RawConnection& c) {
    std::string head = c.head();
    // A range whose If-Range differs from the current tag is answered as if it were a plain GET,
    // so the whole current file comes back as a 200.
    if (!rangeOf(head).empty() && headerOf(head, "If-Range") != tag) head = "GET / HTTP/1.1\r\n";
    auto answer = rangedAnswer(head, current, "ETag: " + tag + "\r\n");
    if (count++ == 0) answer.body.resize(answer.body.size() / 2);
    c.send(answer.head + answer.body);
  });
  // With no digest, only the ETag in the cut answer lets the part be kept.
  ASSERT_FALSE(get(server, {.resume = true}));
  ASSERT_TRUE(fs::exists(part() + ".meta"));

  // Unchanged: the rest comes as a 206.
  auto resumed = get(server, {.resume = true});
  ASSERT_TRUE(resumed) << resumed.error().message;
  EXPECT_EQ(headerOf(server.heads().at(1), "If-Range"), "\"v1\"");
  // Not verified, since no digest was given.
  EXPECT_FALSE(resumed->Verified);
  EXPECT_EQ(readFile(dir_.file("pkg.zip")), file_);

  // Changed meanwhile: the server sends the new file whole, and that is what lands.
  count = 0;
  ASSERT_FALSE(get(server, {.resume = true}));
  current = payload(300000, 7);
  tag = "\"v2\"";
  auto changed = get(server, {.resume = true});
  ASSERT_TRUE(changed) << changed.error().message;
  // The 300000-byte replacement lands whole; nothing of the old part is mixed in.
  EXPECT_EQ(readFile(dir_.file("pkg.zip")), current);
  EXPECT_EQ(entries(dir_.path()), std::vector<std::string>{"pkg.zip"});
}

// Each case first keeps half the file. The server then answers the range in a way that does not
// continue, and the run must restart from zero and still land the right file.
TEST_F(ResumeTest, AnswersThatDoNotContinueStartFromZero) {
  struct Case {
    std::string name;
    std::function<std::string(const std::string& head)> answer;
  };
  const std::string file = file_;
  const std::vector<Case> cases = {
      {"200 to a range",
       [&](const std::string&) {
         return "HTTP/1.1 200 OK\r\nContent-Length: 400000\r\n\r\n" + file;
       }},
      {"another start",
       [&](const std::string& head) {
         // A plain request gets the whole file: the head rangedAnswer builds, followed by every
         // byte.
         if (rangeOf(head).empty()) return rangedAnswer(head, file).head + file;
         return "HTTP/1.1 206 Partial Content\r\nContent-Range: bytes 100-399999/400000\r\n"
                "Content-Length: 399900\r\n\r\n" +
                file.substr(100);
       }},
      {"another total",
       [&](const std::string& head) {
         if (rangeOf(head).empty()) return rangedAnswer(head, file).head + file;
         return "HTTP/1.1 206 Partial Content\r\nContent-Range: bytes 200000-499999/500000\r\n"
                "Content-Length: 300000\r\n\r\n" +
                std::string(300000, 'x');
       }},
      {"416",
       [&](const std::string& head) {
         if (rangeOf(head).empty()) return rangedAnswer(head, file).head + file;
         return std::string("HTTP/1.1 416 Range Not Satisfiable\r\nContent-Length: 0\r\n\r\n");
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    keepHalf(file_);
    RawServer server([&](RawConnection& conn) { conn.send(c.answer(conn.head())); });
    auto result = get(server, {.expectedSHA = sha256Hex(file_), .resume = true});
    ASSERT_TRUE(result) << result.error().message;
    // The first request still asks for the rest, so the refusal comes from judging the answer.
    EXPECT_EQ(rangeOf(server.heads().front()), "bytes=200000-");
    EXPECT_EQ(readFile(dir_.file("pkg.zip")), file_);
    EXPECT_EQ(entries(dir_.path()), std::vector<std::string>{"pkg.zip"});
  }
}

// The kept half comes from another payload and no ETag guards it. The 206 is accepted, and only
// the digest finds the mix: the old pkg.zip stays and the part is removed.
TEST_F(ResumeTest, AFileChangedUnderneathFailsTheDigestAndLeavesNoPart) {
  // The first half of the old file and the rest of a new one, with no validator to tell.
  writeFile(dir_.file("pkg.zip"), "the old file");
  keepHalf(payload(400000, 99));
  RawServer server([&](RawConnection& c) {
    auto answer = rangedAnswer(c.head(), file_);
    c.send(answer.head + answer.body);
  });
  auto result = get(server, {.expectedSHA = sha256Hex(file_), .resume = true});
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().kind, ErrorKind::Mismatch);
  EXPECT_EQ(rangeOf(server.heads().front()), "bytes=200000-");
  EXPECT_EQ(readFile(dir_.file("pkg.zip")), "the old file");
  EXPECT_EQ(entries(dir_.path()), std::vector<std::string>{"pkg.zip"});
}

TEST_F(ResumeTest, APartThatCannotBeCheckedIsNeverContinued) {
  RawServer server([&](RawConnection& c) {
    auto answer = rangedAnswer(c.head(), file_);
    c.send(answer.head + answer.body);
  });
  // No digest and no validator kept: nothing would tell a wrong continuation. The note says
  // which of the two the user can change.
  const struct {
    bool noVerify;
    std::string why;
  } cases[] = {
      {false, "the portal gives no sha256 for it"},
      {true, "--no-verify leaves no sha256 to check it by"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.why);
    notices_.str("");
    // A 1000-byte part with no record is written for each case, so neither a digest nor a
    // validator can vouch for it.
    writeFile(part(), file_.substr(0, 1000));
    auto unchecked = get(server, {.resume = true, .noVerify = c.noVerify});
    ASSERT_TRUE(unchecked) << unchecked.error().message;
    // back() is this run's only request, which asks for the whole file.
    EXPECT_EQ(rangeOf(server.heads().back()), "");
    EXPECT_EQ(notices_.str(), part() + " cannot be continued: " + c.why +
                                  " and the server sent no strong ETag; downloading from the "
                                  "start\n");
    EXPECT_EQ(readFile(dir_.file("pkg.zip")), file_);
  }
}

// A cut download under --no-verify is kept only when the server's validator can check the rest:
// the advice to run again is given only when that run would continue.
TEST_F(ResumeTest, ACutUnderNoVerifyIsKeptOnlyWhenTheNextRunCouldContinue) {
  {
    // With no ETag and no digest, the cut bytes are discarded, and the message neither names a
    // part nor suggests --resume.
    CuttingServer plain(file_, 1);
    auto cut = get(plain.server, {.resume = true, .noVerify = true});
    ASSERT_FALSE(cut);
    EXPECT_TRUE(cut.error().message.ends_with(
        " (the 200000 bytes received are not kept: --no-verify leaves no sha256 to check it by "
        "and the server sent no strong ETag)"))
        << cut.error().message;
    EXPECT_EQ(cut.error().message.find("--resume"), std::string::npos);
    EXPECT_TRUE(entries(dir_.path()).empty());
  }
  // The same cut with an ETag is kept, and a second run resumes at byte 200000.
  CuttingServer tagged(file_, 1, "ETag: \"v1\"\r\n");
  auto cut = get(tagged.server, {.resume = true, .noVerify = true});
  ASSERT_FALSE(cut);
  EXPECT_TRUE(cut.error().message.ends_with(" (kept 200000 bytes in " + part() +
                                            "; run the same command with --resume to continue)"))
      << cut.error().message;
  auto again = get(tagged.server, {.resume = true, .noVerify = true});
  ASSERT_TRUE(again) << again.error().message;
  EXPECT_EQ(rangeOf(tagged.server.heads().at(1)), "bytes=200000-");
  EXPECT_EQ(notices_.str(), "resuming pkg.zip at byte 200000 of 400000\n");
  EXPECT_EQ(readFile(dir_.file("pkg.zip")), file_);
}

TEST_F(ResumeTest, APartThatIsALinkIsNeverContinued) {
  RawServer server([&](RawConnection& c) {
    auto answer = rangedAnswer(c.head(), file_);
    c.send(answer.head + answer.body);
  });
  // A link at the partial path: its target is neither read nor written.
  const std::string victim = dir_.file("victim");
  writeFile(victim, file_.substr(0, 1000));
  std::error_code linkError;
  // The error-code overload lets a system without symbolic links skip instead of throwing.
  fs::create_symlink(victim, part(), linkError);
  if (linkError) GTEST_SKIP() << "the system cannot make a symbolic link: " << linkError.message();
  auto linked = get(server, {.expectedSHA = sha256Hex(file_), .resume = true});
  ASSERT_TRUE(linked) << linked.error().message;
  EXPECT_EQ(rangeOf(server.heads().at(0)), "");
  EXPECT_EQ(notices_.str(), part() +
                                " cannot be continued: it is a link, a directory or another "
                                "user's file; downloading from the start\n");
  // The link's target keeps its 1000 bytes: the run neither appends to it nor truncates it.
  EXPECT_EQ(readFile(victim), file_.substr(0, 1000));
  EXPECT_EQ(readFile(dir_.file("pkg.zip")), file_);
  EXPECT_EQ(entries(dir_.path()), (std::vector<std::string>{"pkg.zip", "victim"}));
}

TEST_F(ResumeTest, RetriesContinueWhatArrivedAndWaitLonger) {
  // Two resets, the second after part of the body, then the rest.
  std::atomic<int> count{0};
  RawServer server([&](RawConnection& c) {
    const int n = count++;
    auto answer = rangedAnswer(c.head(), file_);
    // The first connection is reset before anything is sent.
    if (n == 0) return c.reset();
    if (n == 1) {
      c.send(answer.head + answer.body.substr(0, 100000));
      // The pause gives the client time to take the 100000 bytes before the reset.
      std::this_thread::sleep_for(50ms);
      return c.reset();
    }
    c.send(answer.head + answer.body);
  });
  // Retries alone, without resume, still continue what arrived earlier in the same run.
  auto result = get(server, {.expectedSHA = sha256Hex(file_), .retries = 2});
  ASSERT_TRUE(result) << result.error().message;
  EXPECT_EQ(readFile(dir_.file("pkg.zip")), file_);
  // Waits double from 1000 ms: 1000, then 2000.
  EXPECT_EQ(waits_, (std::vector<std::chrono::milliseconds>{1000ms, 2000ms}));
  const auto heads = server.heads();
  ASSERT_EQ(heads.size(), 3u);
  // The second request has no Range because the first reset delivered nothing; the third asks from
  // where the 100000 bytes ended.
  EXPECT_EQ(rangeOf(heads[1]), "");
  EXPECT_TRUE(rangeOf(heads[2]).starts_with("bytes=")) << heads[2];
  // retries 2 makes 3 attempts in all, hence "attempt 2 of 3".
  EXPECT_NE(notices_.str().find("retrying in 1s (attempt 2 of 3): Get \""), std::string::npos)
      << notices_.str();
  EXPECT_NE(notices_.str().find("retrying in 2s (attempt 3 of 3): "), std::string::npos);
  EXPECT_EQ(entries(dir_.path()), std::vector<std::string>{"pkg.zip"});
}

// 404, 403 and a digest mismatch are final after one request. A 503 with Retry-After 7 waits 7000
// ms each time. A 429 asking for 3600 s falls back to the doubling waits of 1000 and 2000 ms.
TEST_F(ResumeTest, OnlyTransientFailuresAreRetried) {
  struct Case {
    std::string name;
    std::string answer;
    std::string expectedSHA;
    std::size_t requests;
    std::vector<std::chrono::milliseconds> waits;
  };
  const std::string whole = "HTTP/1.1 200 OK\r\nContent-Length: 5\r\n\r\nhello";
  const std::vector<Case> cases = {
      {"404", "HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\n\r\n", "", 1, {}},
      {"403", "HTTP/1.1 403 Forbidden\r\nContent-Length: 0\r\n\r\n", "", 1, {}},
      {"mismatch", whole, std::string(64, 'a'), 1, {}},
      {"503 with Retry-After",
       "HTTP/1.1 503 Service Unavailable\r\nRetry-After: 7\r\nContent-Length: 0\r\n\r\n",
       "",
       3,
       {7000ms, 7000ms}},
      {"429 waiting too long for us",
       "HTTP/1.1 429 Too Many Requests\r\nRetry-After: 3600\r\nContent-Length: 0\r\n\r\n",
       "",
       3,
       {1000ms, 2000ms}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    waits_.clear();
    // An existing pkg.zip must survive every failed run.
    writeFile(dir_.file("pkg.zip"), "the old file");
    RawServer server([&](RawConnection& conn) { conn.send(c.answer); });
    auto result = get(server, {.expectedSHA = c.expectedSHA, .retries = 2});
    ASSERT_FALSE(result);
    EXPECT_EQ(server.heads().size(), c.requests);
    EXPECT_EQ(waits_, c.waits);
    EXPECT_EQ(readFile(dir_.file("pkg.zip")), "the old file");
    EXPECT_EQ(entries(dir_.path()), std::vector<std::string>{"pkg.zip"});
  }
}

TEST_F(ResumeTest, WithoutTheFlagsNothingIsKeptOrTriedAgain) {
  CuttingServer cutting(file_, 5, "ETag: \"v1\"\r\n");
  auto result = get(cutting.server, {.expectedSHA = sha256Hex(file_)});
  ASSERT_FALSE(result);
  // Without retries a cut answer is final after one request, even with an ETag that could guard a
  // part.
  EXPECT_EQ(cutting.server.heads().size(), 1u);
  EXPECT_EQ(result.error().message.find("kept"), std::string::npos);
  EXPECT_TRUE(entries(dir_.path()).empty());

  // Retries alone keep what arrived only while they last.
  auto retried = get(cutting.server, {.expectedSHA = sha256Hex(file_), .retries = 1});
  ASSERT_FALSE(retried);
  // The heads are counted over both runs: 1 from the first, plus 2 attempts from retries 1, makes
  // 3.
  EXPECT_EQ(cutting.server.heads().size(), 3u);
  // Once the retries are used up, what they kept is removed.
  EXPECT_TRUE(entries(dir_.path()).empty());
  EXPECT_EQ(notices_.str().find("--resume"), std::string::npos);
}

TEST_F(ResumeTest, AFailureOnTheHashingSideFailsTheDownloadCleanly) {
  // Under wine the test server's thread stays blocked sending the rest of the body to the
  // client that stopped reading, in the same process, and the test never ends.
  if (support::underWine()) {
    GTEST_SKIP() << "wine leaves a sender to a closed loopback peer blocked";
  }
  const std::string big = payload(8 * 1024 * 1024);
  RawServer server([&](RawConnection& c) {
    auto answer = rangedAnswer(c.head(), big);
    c.send(answer.head + answer.body);
  });
  writeFile(dir_.file("pkg.zip"), "the old file");
  for (bool resume : {false, true}) {
    SCOPED_TRACE(resume);
    std::atomic<int> blocks{0};
    // Each run, with and without resume, fails at the third block the hook sees, and is not
    // retried although retries is 2.
    auto result = get(server, {.expectedSHA = sha256Hex(big), .resume = resume, .retries = 2},
                      [&](std::string_view) -> Status {
                        if (++blocks == 3) return fail("sha256: injected failure");
                        return {};
                      });
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().message, "sha256: injected failure");
    EXPECT_EQ(blocks.load(), 3);  // nothing is hashed after the failure
    EXPECT_EQ(readFile(dir_.file("pkg.zip")), "the old file");
    EXPECT_EQ(entries(dir_.path()), std::vector<std::string>{"pkg.zip"});
    EXPECT_TRUE(waits_.empty());
  }
  // One request per run: two in all.
  EXPECT_EQ(server.heads().size(), 2u);
}

// A part kept by a broken run is continued only when it is still that run's file, of this user,
// of this download: anything else is left out, and the whole file comes anew, the user's own.
TEST_F(ResumeTest, AKeptPartIsContinuedOnlyWhenItIsThisUsersAndThisDownloads) {
  // Each case keeps half the file under an ETag, spoils it in its own way, then runs again with
  // resume. It must ask for the whole file, give its reason, and leave a file owned by the current
  // user.
  struct Case {
    std::string name;
    std::function<void()> spoil;  // what happens to the kept part before the next run
    DownloadRequest next;
    std::string why;
  };
  const std::string meta = part() + ".meta";
  const std::string linked = dir_.file("linked");
  // downloadName depends on the digest, so running without it names another download.
  std::vector<Case> cases = {
      {"another download's part", [] {}, {.expectedSHA = expectedSHA_, .record = "artifact test/other"},
       "it was left by another download"},
      {"the same download without its digest", [] {}, {}, "it was left by another download"},
      {"the part replaced by a copy",
       [&] {
         // The copy has the same bytes, yet once renamed into place it no longer counts as the
         // part that was kept.
         writeFile(dir_.file("copy"), readFile(part()));
         fs::rename(dir_.file("copy"), part());
       },
       {.expectedSHA = expectedSHA_},
       "it changed after it was kept"},
      {"bytes added after it was kept",
       [&] { writeFile(part(), readFile(part()) + "more"); },
       {.expectedSHA = expectedSHA_},
       "it changed after it was kept"},
      {"a hard link to it", [&] { fs::create_hard_link(part(), linked); },
       {.expectedSHA = expectedSHA_}, "it has more than one name (a hard link)"},
      {"no record", [&] { fs::remove(meta); }, {.expectedSHA = expectedSHA_},
       "no " + meta + " beside it"},
      {"a record that is a directory",
       [&] {
         fs::remove(meta);
         fs::create_directory(meta);
       },
       {.expectedSHA = expectedSHA_}, meta + " is no regular file"},
      // Without a digest: a planted prefix and a record naming the server's real ETag.
      {"a planted part without a digest",
       [&] {
         // The planted record has If-Range and Length but no Download line, which reads back as
         // empty and so matches no download.
         writeFile(part(), "#!/bin/sh\n" + file_.substr(10, 199990));
         writeFile(meta, "If-Range: \"v1\"\nLength: 400000\n");
       },
       {}, "it was left by another download"},
#ifndef _WIN32
      {"a part others may write", [&] { fs::permissions(part(), fs::perms::group_write, fs::perm_options::add); },
       {.expectedSHA = expectedSHA_}, "other users may write to it"},
      {"a record others may write",
       [&] { fs::permissions(meta, fs::perms::others_write, fs::perm_options::add); },
       {.expectedSHA = expectedSHA_}, meta + " is another user's, shared or linked"},
      {"a record that is a FIFO",
       [&] {
         fs::remove(meta);
         ASSERT_EQ(::mkfifo(meta.c_str(), 0600), 0);
       },
       {.expectedSHA = expectedSHA_}, meta + " is no regular file"},
#endif
  };
#ifndef _WIN32
  // Another user's part (as root, which CI is, the part is given away to make one).
  if (::geteuid() == 0) {
    cases.push_back({"another user's part", [&] { ASSERT_EQ(::chown(part().c_str(), 4242, 4242), 0); },
                     {.expectedSHA = expectedSHA_}, "it belongs to another user"});
    cases.push_back({"another user's record", [&] { ASSERT_EQ(::chown(meta.c_str(), 4242, 4242), 0); },
                     {.expectedSHA = expectedSHA_}, meta + " is another user's, shared or linked"});
  }
#endif
  RawServer server([&](RawConnection& c) {
    auto answer = rangedAnswer(c.head(), file_, "ETag: \"v1\"\r\n");
    c.send(answer.head + answer.body);
  });
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The hard link from an earlier case is removed so each case starts from one name per file.
    fs::remove(linked);
    keepHalf(file_, "ETag: \"v1\"\r\n");
    c.spoil();
    const std::string before = fs::exists(linked) ? readFile(linked) : "";
    // The count before this run, so that at(asked) is this run's first request.
    const std::size_t asked = server.heads().size();
    DownloadRequest next = c.next;
    next.resume = true;
    auto result = get(server, next);
    ASSERT_TRUE(result) << result.error().message;
    EXPECT_EQ(rangeOf(server.heads().at(asked)), "");
    EXPECT_EQ(notices_.str(),
              part() + " cannot be continued: " + c.why + "; downloading from the start\n");
    EXPECT_EQ(readFile(dir_.file("pkg.zip")), file_);
    if (fs::exists(linked)) {
      // A hard link to the old part keeps the old bytes: the new file is written elsewhere.
      EXPECT_EQ(readFile(linked), before);
    }
#ifndef _WIN32
    struct stat info {};
    ASSERT_EQ(::stat(dir_.file("pkg.zip").c_str(), &info), 0);
    EXPECT_EQ(info.st_uid, ::geteuid());
    // The finished file is not writable by group or others (mode bits 022).
    EXPECT_EQ(info.st_mode & 022, 0u);
#endif
    // Removing the file leaves the directory empty for the next case's keepHalf, apart from a
    // possible "linked".
    fs::remove(dir_.file("pkg.zip"));
    EXPECT_TRUE(entries(dir_.path()).empty() ||
                entries(dir_.path()) == std::vector<std::string>{"linked"});
  }
}

// A part that another run holds is that run's: this one fails at once, asking for nothing and
// changing nothing, also when only the answer names the part.
TEST_F(ResumeTest, APartAnotherRunHoldsIsLeftAloneAndTheDownloadFails) {
  RawServer server([&](RawConnection& c) {
    auto answer = rangedAnswer(c.head(), file_, "Content-Disposition: attachment; filename=big.iso\r\n");
    c.send(answer.head + answer.body);
  });
  for (bool resume : {false, true}) {
    SCOPED_TRACE(resume);
    // A part this test creates and then locks, standing in for one another run holds.
    writeFile(part(), "theirs");
    {
      auto held = platform::lockFile(part(), platform::LockOpen::OpenExisting, 0644);
      ASSERT_TRUE(held) << held.error().message;
      const std::size_t before = server.heads().size();
      auto result = get(server, {.expectedSHA = expectedSHA_, .resume = resume, .retries = 2});
      ASSERT_FALSE(result);
      EXPECT_EQ(result.error().message, part() + " is in use by another download");
      // A held part is found before anything is asked, so no request is made.
      EXPECT_EQ(server.heads().size(), before);
    }
    EXPECT_EQ(readFile(part()), "theirs");
    fs::remove(part());

    // The answer names big.iso, whose part another run holds.
    const std::string other = dir_.file("big.iso.part");
    writeFile(other, "theirs");
    writeFile(other + ".meta", "theirs");
    // The held part is named only by the answer's Content-Disposition, so exactly one request is
    // made before the run fails.
    const std::size_t asked = server.heads().size();
    {
      auto held = platform::lockFile(other, platform::LockOpen::OpenExisting, 0644);
      ASSERT_TRUE(held) << held.error().message;
      auto result = get(server, {.expectedSHA = expectedSHA_, .resume = resume, .retries = 2});
      ASSERT_FALSE(result);
      EXPECT_EQ(result.error().message, other + " is in use by another download");
      EXPECT_EQ(server.heads().size(), asked + 1);
    }
    EXPECT_EQ(readFile(other), "theirs");
    EXPECT_EQ(readFile(other + ".meta"), "theirs");
    EXPECT_EQ(entries(dir_.path()), (std::vector<std::string>{"big.iso.part", "big.iso.part.meta"}));
    fs::remove(other);
    fs::remove(other + ".meta");
  }
}

// An answer is taken only as far as it keeps to what was asked and what it announced.
TEST_F(ResumeTest, AnswersOutsideTheirRangeFail) {
  // The first case sends a 206 to a plain request. The second answers a kept half with no
  // Content-Length, then runs 5000 bytes past the announced total of 400000.
  struct Case {
    std::string name;
    bool kept;  // a part of half the file waits to be continued
    std::string answer;
    std::string message;
  };
  const std::string rest = file_.substr(200000);
  const std::vector<Case> cases = {
      {"a 206 to a request for the whole file", false,
       "HTTP/1.1 206 Partial Content\r\nContent-Range: bytes 0-999/400000\r\nContent-Length: "
       "1000\r\n\r\n" + file_.substr(0, 1000),
       "unexpected answer: 206 Partial Content to a request for the whole file"},
      {"a 206 running past its range", true,
       "HTTP/1.1 206 Partial Content\r\nContent-Range: bytes 200000-399999/400000\r\n"
       "Connection: close\r\n\r\n" + rest + std::string(5000, 'x'),
       "answer longer than announced: more than 400000 bytes"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.kept) keepHalf(file_);
    RawServer server([&](RawConnection& conn) { conn.send(c.answer); });
    auto result = get(server, {.expectedSHA = expectedSHA_, .resume = true, .retries = 2});
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().message, c.message);
    EXPECT_EQ(server.heads().size(), 1u);  // never taken for a passing fault
    EXPECT_TRUE(waits_.empty());
    // Neither failure is retried, and the kept half is removed as well: the directory ends empty.
    EXPECT_TRUE(entries(dir_.path()).empty());
  }
}

}  // namespace
}  // namespace brelvix::download
