// brelvix mirror run as a process against a loopback portal whose listings and files a test
// changes between runs: what is fetched, what is trusted, what a dry run shows, what a kill in
// the middle leaves, and where hostile names land.

#ifdef _WIN32
#include <windows.h>

#include "platform/wide_windows.h"
#else
#include <fcntl.h>
#include <sys/stat.h>
#endif

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <map>
#include <mutex>
#include <nlohmann/json.hpp>
#include <set>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "support/command_env.h"
#include "support/native.h"
#include "support/process.h"
#include "support/sha256.h"
#include "support/temp_dir.h"
#include "support/test_server.h"
#include "support/together.h"

namespace brelvix::e2e {
namespace {

namespace fs = std::filesystem;

// Sets a file's last write time to `nanoseconds` since 1970, as finely as the system keeps it
// (std::filesystem's MinGW build keeps whole seconds only). Throws when it cannot.
void setModified(const std::string& path, std::int64_t nanoseconds) {
#ifdef _WIN32
  // Asks only for FILE_WRITE_ATTRIBUTES, which is enough for SetFileTime. The share flags let the
  // open succeed while another handle holds the file.
  const HANDLE file = ::CreateFileW(platform::toWide(path).c_str(), FILE_WRITE_ATTRIBUTES,
                                    FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                    OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) throw std::runtime_error("cannot open " + path);
  // Converts nanoseconds to 100 ns ticks and moves the count from the Unix epoch onto the FILETIME
  // epoch. For example, 0 becomes 116444736000000000 ticks. Precision below 100 ns is dropped.
  const std::uint64_t ticks = static_cast<std::uint64_t>(nanoseconds / 100) + 116444736000000000ULL;
  // FILETIME holds the 64-bit tick count as a low and a high 32-bit half.
  FILETIME time{static_cast<DWORD>(ticks & 0xffffffffu), static_cast<DWORD>(ticks >> 32)};
  // Null creation and access times leave those unchanged. The handle is closed before any throw,
  // so a failure leaks nothing.
  const bool set = ::SetFileTime(file, nullptr, nullptr, &time) != 0;
  ::CloseHandle(file);
  if (!set) throw std::runtime_error("cannot set the time of " + path);
#else
  // UTIME_OMIT keeps the access time. The modification time is split into whole seconds and the
  // remainder, e.g. 1500000000123456789 becomes {1500000000, 123456789}.
  const struct timespec times[2] = {{0, UTIME_OMIT},
                                    {static_cast<time_t>(nanoseconds / 1000000000),
                                     static_cast<long>(nanoseconds % 1000000000)}};
  if (::utimensat(AT_FDCWD, path.c_str(), times, 0) != 0) {
    throw std::runtime_error("cannot set the time of " + path);
  }
#endif
}
using nlohmann::json;
using support::readFile;
using support::sha256Hex;

// A portal of one product whose records and file bodies the test sets. Every body request is
// counted; in slow mode bodies trickle out, so that a run can be killed in the middle.
class FakePortal {
 public:
  // One body the portal can serve. With digest false, its records carry an empty sha256.
  struct File {
    std::string content;
    bool digest = true;
  };

  // Every request goes through serve, which picks the response from the target.
  FakePortal() {
    server.fallback([this](const httplib::Request& req, httplib::Response& res) { serve(req, res); });
  }

  // The artifacts and bundles of `product`, as JSON records without their addresses and digests,
  // which are filled from the file named by each record's "file" member.
  void set(const std::string& product, json artifacts, json bundles) {
    // Held because the server's threads read product_ and the lists in serve.
    std::lock_guard lock(mutex_);
    product_ = product;
    // Rewrites each record of both lists the same way. The "file" member is replaced by a download
    // address under /files/ and the digest of that file's current content, so files must be filled
    // before set is called.
    for (json* list : {&artifacts, &bundles}) {
      for (json& record : *list) {
        const std::string file = record["file"];
        record.erase("file");
        record["downloadUrl"] = "/files/" + file;
        record["sha256"] = files[file].digest ? sha256Hex(files[file].content) : "";
      }
    }
    // The stored lists are the rewritten copies. Changing files later does not update their
    // digests until set is called again.
    artifacts_ = artifacts;
    bundles_ = bundles;
  }

  // The counters are atomics, read without the lock.
  int bodyRequests() const { return bodies_; }
  int rangedRequests() const { return ranged_; }
  // Returned as a copy under the lock, since serve appends to it from server threads.
  std::vector<std::string> fetched() const {
    std::lock_guard lock(mutex_);
    return fetched_;
  }

  testing::TestServer server;
  std::map<std::string, File> files;  // by name; change only between runs
  // Read on every chunk, so switching it between runs changes how fast bodies are sent.
  std::atomic<bool> slow{false};

 private:
  void serve(const httplib::Request& req, httplib::Response& res) {
    std::lock_guard lock(mutex_);
    // The product name is percent-escaped as one segment, e.g. "a/b" becomes "a%2Fb", so only a
    // client that escapes it the same way reaches the listings. The target is compared whole, so
    // any query string falls through to 404.
    const std::string base = "/api/client/" + escaped(product_) + "/";
    if (req.target == base + "artifacts") {
      res.set_content(json{{"artifacts", artifacts_}}.dump(), "application/json");
    } else if (req.target == base + "feeds") {
      res.set_content(json{{"bundles", bundles_}}.dump(), "application/json");
    } else if (req.target == base + "download-manifest") {
      // The manifest counts the files, so adding a file changes the manifest and makes a run
      // rewrite manifest.json.
      res.set_content(json{{"product", product_}, {"files", files.size()}}.dump(),
                      "application/json");
    } else if (req.path.starts_with("/files/") && files.contains(req.path.substr(7))) {
      // Counted when the request arrives, before any bytes are sent, so a body cut off by a kill
      // still counts.
      ++bodies_;
      if (req.has_header("Range")) ++ranged_;
      fetched_.push_back(req.path.substr(7));
      // Copied so the provider, which keeps sending after serve returns and releases the lock,
      // never reads files.
      const std::string content = files[req.path.substr(7)].content;
      res.set_content_provider(
          content.size(), "application/octet-stream",
          [this, content](std::size_t offset, std::size_t length, httplib::DataSink& sink) {
            // In slow mode each call sends at most 16 KiB after a 40 ms pause. A 2000000-byte body
            // then needs 123 calls, about 4.9 s; 300000 bytes need 19, about 0.8 s.
            const std::size_t chunk = slow ? 16 * 1024 : length;
            if (slow) std::this_thread::sleep_for(std::chrono::milliseconds(40));
            return sink.write(content.data() + offset, std::min(chunk, length));
          });
    } else {
      res.status = 404;
      res.set_content(R"({"error":"not found"})", "application/json");
    }
  }

  // Percent-encodes every byte except letters, digits and "-._~", using upper-case hex. For '/'
  // (0x2F), c >> 4 is 2 and c & 15 is 15, giving "%2F".
  static std::string escaped(const std::string& segment) {
    std::string out;
    for (unsigned char c : segment) {
      if (std::isalnum(c) || std::string_view("-._~").find(static_cast<char>(c)) != std::string::npos) {
        out += static_cast<char>(c);
      } else {
        out += '%';
        out += "0123456789ABCDEF"[c >> 4];
        out += "0123456789ABCDEF"[c & 15];
      }
    }
    return out;
  }

  // Mutable so the const fetched() can lock it.
  mutable std::mutex mutex_;
  std::string product_;
  json artifacts_ = json::array();
  json bundles_ = json::array();
  std::atomic<int> bodies_{0};
  std::atomic<int> ranged_{0};
  std::vector<std::string> fetched_;
};

// Each test gets a fresh portal and config directory. The mirror tree is a not-yet-created
// directory inside that config directory.
class MirrorCommandTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Bodies of 300000, 11, 70000 and 11 bytes. Files a and c are both named relay.tar.gz but have
    // different versions, so they land at different paths.
    portal.files = {{"a", {std::string(300000, 'a')}},
                    {"b", {"bravo bytes"}},
                    {"c", {std::string(70000, 'c')}},
                    {"t", {"threat feed"}}};
    // Three artifacts and one full bundle give four bodies. With manifest.json, a run sees five
    // files.
    portal.set("p1",
               json::array({{{"id", "a1"}, {"name", "relay.tar.gz"}, {"version", "1.0"},
                             {"file", "a"}},
                            {{"id", "a2"}, {"name", "notes.txt"}, {"version", "1.0"},
                             {"file", "b"}},
                            {{"id", "a3"}, {"name", "relay.tar.gz"}, {"version", "2.0"},
                             {"file", "c"}}}),
               json::array({{{"id", "f1"}, {"feedId", "threats"}, {"version", "2024.1"},
                             {"bundleType", "full"}, {"file", "t"}}}));
    env.seed(support::oneProfile("default", portal.server.url(), "tok", "p1"));
  }

  // The tree is always appended last, after the caller's flags, as the positional argument.
  support::ProcessResult mirror(std::vector<std::string> flags,
                                std::chrono::milliseconds timeout = std::chrono::seconds(60)) {
    support::CommandEnv::Invocation call;
    call.args = {"mirror"};
    call.args.insert(call.args.end(), flags.begin(), flags.end());
    call.args.push_back(tree);
    support::ProcessOptions options;
    options.args = call.args;
    // HOME and the config file point into the test directory, so no user configuration is read.
    options.setEnv = {{"BRELVIX_CONFIG", env.config}, {"HOME", env.dir.path()}, {"NO_COLOR", "1"}};
    // Removed so values from the environment running the tests cannot reach the child.
    options.unsetEnv = {"XDG_CONFIG_HOME", "BRELVIX_PORTAL", "BRELVIX_PASSWORD"};
    options.timeout = timeout;
    return support::runBrelvix(options);
  }

  // A run with --json that is expected to succeed: its summary record.
  json mirrorJSON(std::vector<std::string> flags = {}) {
    flags.push_back("--json");
    const auto r = mirror(flags);
    // EXPECT rather than ASSERT, so the output is still parsed. Output that is not JSON makes
    // json::parse throw, which fails the test.
    EXPECT_EQ(r.exitCode, 0) << r.out << r.err;
    return json::parse(r.out);
  }

  support::ProcessResult verify() {
    support::ProcessOptions options;
    options.args = {"verify", tree};
    options.setEnv = {{"BRELVIX_CONFIG", env.config}, {"NO_COLOR", "1"}};
    return support::runBrelvix(options);
  }

  // The paths of the summary's entries with one of `actions`, sorted.
  static std::set<std::string> withAction(const json& summary, std::set<std::string> actions) {
    std::set<std::string> paths;
    for (const json& file : summary["files"]) {
      if (actions.contains(file["action"])) paths.insert(file["path"]);
    }
    return paths;
  }

  // Every file below the tree with its bytes and modification time.
  std::map<std::string, std::pair<std::string, fs::file_time_type>> snapshot() const {
    std::map<std::string, std::pair<std::string, fs::file_time_type>> files;
    for (const auto& entry : fs::recursive_directory_iterator(tree)) {
      const std::string relative = fs::relative(entry.path(), tree).generic_string();
      if (entry.is_regular_file()) {
        files[relative] = {readFile(entry.path().string()), entry.last_write_time()};
      } else {
        files[relative] = {"(directory)", {}};
      }
    }
    return files;
  }

  std::string file(const std::string& relative) const { return support::nativeJoin(tree, relative); }

  FakePortal portal;
  support::CommandEnv env;
  // Initialized from env, which is declared just above and therefore constructed first.
  std::string tree = env.dir.file("mirror");
};

// Expected layout: artifacts under product/artifacts/version/name, bundles under
// product/feeds/feedId/ with a name built from product, feed, version and type.
const std::string kRelay1 = "p1/artifacts/1.0/relay.tar.gz";
const std::string kNotes = "p1/artifacts/1.0/notes.txt";
const std::string kRelay2 = "p1/artifacts/2.0/relay.tar.gz";
const std::string kFeed = "p1/feeds/threats/p1-threats-2024.1-full.tar.zst";

TEST_F(MirrorCommandTest, FetchesEverythingOnceAndNothingFromAnUnchangedMirror) {
  const auto first = mirror({});
  ASSERT_EQ(first.exitCode, 0) << first.out << first.err;
  EXPECT_TRUE(first.out.starts_with("Mirrored " + tree + ": 5 new, 0 changed, 0 same, 0 removed, 0 failed; "))
      << first.out;
  // Not a terminal: one plain line per finished file.
  EXPECT_NE(first.err.find("+ " + kNotes + " (11 B)\n"), std::string::npos) << first.err;
  EXPECT_EQ(readFile(file(kRelay1)), portal.files["a"].content);
  EXPECT_EQ(readFile(file(kNotes)), "bravo bytes");
  EXPECT_EQ(readFile(file(kRelay2)), portal.files["c"].content);
  EXPECT_EQ(readFile(file(kFeed)), "threat feed");
  EXPECT_EQ(json::parse(readFile(file("p1/manifest.json")))["product"], "p1");
  // The lines use sha256sum's "digest, two spaces, path" format and are sorted by path: notes.txt
  // sorts before relay.tar.gz within 1.0, and artifacts sort before feeds. manifest.json is not
  // listed.
  EXPECT_EQ(readFile(file("SHA256SUMS")),
            sha256Hex("bravo bytes") + "  " + kNotes + "\n" + sha256Hex(portal.files["a"].content) +
                "  " + kRelay1 + "\n" + sha256Hex(portal.files["c"].content) + "  " + kRelay2 +
                "\n" + sha256Hex("threat feed") + "  " + kFeed + "\n");
  // One request per body. The manifest comes from the download-manifest endpoint, which is not
  // counted.
  EXPECT_EQ(portal.bodyRequests(), 4);
  const auto checked = verify();
  EXPECT_EQ(checked.exitCode, 0) << checked.out << checked.err;
  if (!support::kWindows && fs::exists("/usr/bin/sha256sum")) {
    support::ProcessOptions options;
    options.args = {"-c", "--quiet", "SHA256SUMS"};
    options.workingDir = tree;
    const auto sums = support::runProcess("/usr/bin/sha256sum", options);
    EXPECT_EQ(sums.exitCode, 0) << sums.out << sums.err;
  }

  // The snapshot includes modification times, so equality below shows nothing was rewritten even
  // with identical bytes.
  const auto before = snapshot();
  const json again = mirrorJSON();
  // Nothing written, not even the state or the list: a sync of the tree has nothing to carry.
  EXPECT_EQ(snapshot(), before);
  EXPECT_EQ(portal.bodyRequests(), 4);
  // Size and time matched the state for every file, so none was read to be hashed.
  EXPECT_EQ(again["hashed"], 0);
  EXPECT_EQ(again["bytes"], 0);
  EXPECT_EQ(again["same"], 5);
  EXPECT_EQ(again["new"], 0);
  EXPECT_EQ(again["files"][0]["path"], kRelay1);
  EXPECT_EQ(again["files"][0]["sha256"], sha256Hex(portal.files["a"].content));
}

TEST_F(MirrorCommandTest, ATruncatedOrFlippedFileIsTheOnlyOneFetchedAgain) {
  ASSERT_EQ(mirror({}).exitCode, 0);
  const int before = portal.bodyRequests();
  // One byte shorter, so the size alone marks the file for fetching.
  fs::resize_file(file(kRelay2), portal.files["c"].content.size() - 1);
  json run = mirrorJSON();
  EXPECT_EQ(withAction(run, {"changed", "new"}), std::set<std::string>{kRelay2});
  EXPECT_EQ(portal.bodyRequests(), before + 1);
  EXPECT_EQ(readFile(file(kRelay2)), portal.files["c"].content);

  // One byte flipped, size and time kept (the time the state recorded): trusted until --checksum.
  const std::int64_t time =
      json::parse(readFile(file(".brelvix-mirror.json")))["files"][kRelay1]["modified"];
  std::string flipped = portal.files["a"].content;
  flipped[1000] = 'x';
  support::writeFile(file(kRelay1), flipped);
  setModified(file(kRelay1), time);
  run = mirrorJSON();
  EXPECT_EQ(withAction(run, {"changed", "new"}), std::set<std::string>{});
  EXPECT_EQ(portal.bodyRequests(), before + 1);

  run = mirrorJSON({"--checksum"});
  EXPECT_EQ(withAction(run, {"changed", "new"}), std::set<std::string>{kRelay1});
  EXPECT_EQ(portal.bodyRequests(), before + 2);
  // With --checksum, every downloaded file is hashed: 300000 + 11 + 70000 + 11 = 370022 bytes.
  // manifest.json is not counted.
  EXPECT_EQ(run["hashed"], 300000 + 11 + 70000 + 11);
  EXPECT_EQ(readFile(file(kRelay1)), portal.files["a"].content);
  EXPECT_EQ(verify().exitCode, 0);
}

TEST_F(MirrorCommandTest, ADryRunChangesNothingAndListsWhatTheRunThenFetches) {
  ASSERT_EQ(mirror({}).exitCode, 0);
  // Afterwards: one file gone, one cut short, one record new, one no longer offered.
  fs::remove(file(kNotes));
  fs::resize_file(file(kRelay1), 10);
  // The new record a4 uses file d, and a3 (relay 2.0) is no longer listed. The manifest's file
  // count also rises from 4 to 5.
  portal.files["d"] = {"delta"};
  portal.set("p1",
             json::array({{{"id", "a1"}, {"name", "relay.tar.gz"}, {"version", "1.0"}, {"file", "a"}},
                          {{"id", "a2"}, {"name", "notes.txt"}, {"version", "1.0"}, {"file", "b"}},
                          {{"id", "a4"}, {"name", "delta.bin"}, {"version", "3.0"}, {"file", "d"}}}),
             json::array({{{"id", "f1"}, {"feedId", "threats"}, {"version", "2024.1"},
                           {"bundleType", "full"}, {"file", "t"}}}));
  const auto before = snapshot();
  const int requests = portal.bodyRequests();

  // --delete makes the dry run list removals as well as fetches.
  const auto dry = mirror({"--dry-run", "--delete"});
  ASSERT_EQ(dry.exitCode, 0) << dry.out << dry.err;
  EXPECT_EQ(snapshot(), before);
  EXPECT_EQ(portal.bodyRequests(), requests);
  std::set<std::string> planned, removed;
  // Lines starting with "+ " or "* " are planned writes, and "- " lines are removals.
  for (std::size_t start = 0, end; (end = dry.out.find('\n', start)) != std::string::npos;
       start = end + 1) {
    const std::string line = dry.out.substr(start, end - start);
    if (line.starts_with("+ ") || line.starts_with("* ")) planned.insert(line.substr(2));
    if (line.starts_with("- ")) removed.insert(line.substr(2));
  }
  // relay 1.0 was cut short, notes was removed, delta is new, and manifest.json changes because
  // the portal now has five files.
  EXPECT_EQ(planned, (std::set<std::string>{kRelay1, kNotes, "p1/artifacts/3.0/delta.bin",
                                            "p1/manifest.json"}));
  EXPECT_EQ(removed, std::set<std::string>{kRelay2});

  const json run = mirrorJSON({"--delete"});
  EXPECT_EQ(withAction(run, {"new", "changed"}), planned);
  EXPECT_EQ(withAction(run, {"removed"}), removed);
  // Exactly three bodies are fetched: relay 1.0, notes and delta.
  EXPECT_EQ(portal.fetched().size(), static_cast<std::size_t>(requests) + 3);
  EXPECT_FALSE(fs::exists(file(kRelay2)));
  EXPECT_FALSE(fs::exists(file("p1/artifacts/2.0")));  // left empty, so removed
  EXPECT_EQ(verify().exitCode, 0);
}

TEST_F(MirrorCommandTest, AKilledRunLeavesNoFalseLineAndTheNextOneFinishes) {
  ASSERT_EQ(mirror({}).exitCode, 0);
  // A changed file and two large new ones, all trickling in: the run is killed in the middle.
  portal.files["a"] = {std::string(300000, 'A')};
  portal.files["e"] = {std::string(2000000, 'e')};
  portal.files["f"] = {std::string(2000000, 'f')};
  portal.set("p1",
             json::array({{{"id", "a1"}, {"name", "relay.tar.gz"}, {"version", "1.0"}, {"file", "a"}},
                          {{"id", "a2"}, {"name", "notes.txt"}, {"version", "1.0"}, {"file", "b"}},
                          {{"id", "a5"}, {"name", "e.iso"}, {"version", "4.0"}, {"file", "e"}},
                          {{"id", "a6"}, {"name", "f.iso"}, {"version", "4.0"}, {"file", "f"}}}),
             json::array());
  portal.slow = true;
  // Two jobs let two bodies trickle at once. At 2500 ms, a 2000000-byte body, needing about 4.9 s,
  // is still in transfer.
  const auto killed = mirror({"--jobs", "2"}, std::chrono::milliseconds(2500));
  ASSERT_TRUE(killed.timedOut) << killed.out << killed.err;
  // Every line the list holds now is a complete file with that digest.
  const auto sums = readFile(file("SHA256SUMS"));
  EXPECT_EQ(sums.find(kRelay1), std::string::npos) << sums;
  // Passing verify means every line left in SHA256SUMS matches the file it names.
  const auto checked = verify();
  EXPECT_EQ(checked.exitCode, 0) << checked.out << checked.err;
  // What the killed run received waits in its partial files, each with its record.
  int parts = 0;
  // Only partial files holding bytes count, and each must have its .meta record beside it.
  for (const auto& [path, content] : snapshot()) {
    if (path.ends_with(".part") && !content.first.empty()) {
      ++parts;
      EXPECT_TRUE(fs::exists(file(path + ".meta"))) << path;
    }
  }
  if (!support::kWindows) {
    EXPECT_GT(parts, 0);
  }

  portal.slow = false;
  const json finished = mirrorJSON();
  EXPECT_EQ(finished["failed"], 0);
  // Each partial file is continued where it ended, not fetched from the start.
  EXPECT_EQ(portal.rangedRequests(), parts);
  EXPECT_EQ(readFile(file(kRelay1)), portal.files["a"].content);
  EXPECT_EQ(readFile(file("p1/artifacts/4.0/e.iso")), portal.files["e"].content);
  EXPECT_EQ(readFile(file("p1/artifacts/4.0/f.iso")), portal.files["f"].content);
  EXPECT_NE(readFile(file("SHA256SUMS")).find(sha256Hex(portal.files["e"].content) + "  p1/artifacts/4.0/e.iso\n"),
            std::string::npos);
  EXPECT_EQ(verify().exitCode, 0);
}

TEST_F(MirrorCommandTest, TwoRunsAtOnceIntoOneTreeLoseNothing) {
  portal.slow = true;
  support::ProcessResult one, two;
  // Both runs start together while bodies trickle, so one holds the lock while the other tries to
  // take it.
  support::runTogether({[&] { one = mirror({"--quiet"}); }, [&] { two = mirror({"--quiet"}); }});
  // The run that finds the tree taken fails at once, having changed nothing; the other finishes.
  int finished = 0;
  for (const auto* r : {&one, &two}) {
    if (r->exitCode == 0) {
      ++finished;
      continue;
    }
    EXPECT_EQ(r->exitCode, 1);
    EXPECT_EQ(r->out, "");
    EXPECT_EQ(r->err, "brelvix: " + tree + " is being mirrored by another run (" +
                          file(".brelvix-mirror.lock") + " is held)\n");
  }
  EXPECT_GE(finished, 1) << one.err << two.err;
  // Each run that finished fetched all four bodies, and a locked-out run fetched none. If both
  // finished one after the other, the count is 8.
  EXPECT_EQ(portal.bodyRequests(), 4 * finished);
  EXPECT_EQ(verify().exitCode, 0);
  // Four lines of 64 hex digits, two spaces, a path and a newline: 264 + 29 + 26 + 29 + 47 + 4 =
  // 399 bytes. The exact size rules out duplicated or torn lines.
  EXPECT_EQ(readFile(file("SHA256SUMS")).size(), 4 * (64 + 2) + kRelay1.size() + kNotes.size() +
                                                     kRelay2.size() + kFeed.size() + 4);
  portal.slow = false;
  const json again = mirrorJSON();
  EXPECT_EQ(again["same"], 5);
  EXPECT_EQ(portal.bodyRequests(), 4 * finished);
}

TEST_F(MirrorCommandTest, HostileNamesStayInsideAndCollisionsAreNamed) {
  // Product "a/b", names and versions climbing with "..", two names differing only in case, and
  // the feed name CON.
  portal.set("a/b",
             json::array({{{"id", "h1"}, {"name", "../../evil.sh"}, {"version", "../../x"},
                           {"file", "a"}},
                          {{"id", "h2"}, {"name", ".bashrc"}, {"version", "1.0"}, {"file", "b"}},
                          {{"id", "h3"}, {"name", ".BASHRC"}, {"version", "1.0"}, {"file", "c"}}}),
             json::array({{{"id", "f1"}, {"feedId", "CON"}, {"version", "1"},
                           {"bundleType", "full"}, {"file", "t"}}}));
  const auto r = mirror({"--product", "a/b", "--json"});
  EXPECT_EQ(r.exitCode, 1);
  // Three artifacts, one bundle and manifest.json make five files. Only the colliding artifact
  // fails.
  EXPECT_NE(r.err.find("1 failed and 0 unverified of 5 files"), std::string::npos) << r.err;
  const json summary = json::parse(r.out);
  EXPECT_EQ(summary["files"][2]["action"], "cannot");
  EXPECT_EQ(summary["files"][2]["error"],
            "artifact \"h3\" maps to the same path as artifact \"h2\"");
  std::set<std::string> inside;
  for (const auto& [path, content] : snapshot()) {
    if (content.first != "(directory)") inside.insert(path);
  }
  // Going by these paths, '/' becomes '_', and a leading dot or the name CON gets '_' in front.
  // The product becomes a_b, and only h2's file is written for the colliding pair.
  EXPECT_EQ(inside, (std::set<std::string>{
                        ".brelvix-mirror.json", ".brelvix-mirror.lock", "SHA256SUMS",
                        "a_b/artifacts/1.0/_.bashrc", "a_b/artifacts/_.._.._x/_.._.._evil.sh",
                        "a_b/feeds/_CON/a_b-CON-1-full.tar.zst", "a_b/manifest.json"}));
  // Nothing beside the tree but what the test itself made.
  EXPECT_EQ(support::entries(env.dir.path()), (std::vector<std::string>{"config.json", "mirror"}));
}

TEST_F(MirrorCommandTest, NeitherAPlantedLinkNorAnEditedStateReachesOutside) {
  const std::string outside = env.dir.file("outside");
  fs::create_directories(outside);
  support::writeFile(env.dir.file("victim"), "keep me");
  fs::create_directories(tree);
  // A state entry whose path climbs out of the tree to victim, with victim's size of 7. With
  // --delete, an unlisted entry like this is a removal candidate.
  support::writeFile(file(".brelvix-mirror.json"),
                     R"({"version":1,"files":{"p1/artifacts/../../../victim":)"
                     R"({"size":7,"modified":0,"sha256":"","verified":true,"validator":""}}})");
  std::error_code error;
  // p1 becomes a link to a directory outside the tree. On Windows, or if the link cannot be made,
  // only the victim check below applies.
  if (!support::kWindows) fs::create_directory_symlink(outside, file("p1"), error);
  const bool linked = !support::kWindows && !error;
  const auto r = mirror({"--delete", "--json"});
  EXPECT_EQ(readFile(env.dir.file("victim")), "keep me");
  if (!linked) return;
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_TRUE(support::entries(outside).empty());
  const json summary = json::parse(r.out);
  // The first entry, relay 1.0, is refused because its path passes through the planted link.
  EXPECT_EQ(summary["files"][0]["action"], "cannot");
  EXPECT_EQ(summary["files"][0]["error"],
            "a link on the way to " + kRelay1 + " leads out of the mirror");
}

TEST_F(MirrorCommandTest, AFileWithoutADigestIsKeptButReportedUnverified) {
  // Set before portal.set, which reads the digest flag when filling the records.
  portal.files["b"].digest = false;
  portal.set("p1",
             json::array({{{"id", "a2"}, {"name", "notes.txt"}, {"version", "1.0"}, {"file", "b"}}}),
             json::array());
  const auto r = mirror({"--quiet"});
  EXPECT_EQ(r.exitCode, 1);
  // The two files are notes.txt and manifest.json. The file is kept, but the run still exits with
  // 1.
  EXPECT_EQ(r.err, "brelvix: 0 failed and 1 unverified of 2 files in " + tree +
                       "; run brelvix mirror again to finish\n");
  EXPECT_NE(r.out.find(", 1 unverified; "), std::string::npos) << r.out;
  EXPECT_EQ(readFile(file(kNotes)), "bravo bytes");
  // Empty: the unverified file gets no line, and manifest.json is never listed.
  EXPECT_EQ(readFile(file("SHA256SUMS")), "");
}

}  // namespace
}  // namespace brelvix::e2e
