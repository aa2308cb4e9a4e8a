// Two runs of the built program downloading one target at once, against a loopback server that
// slows every body and cuts one run's: whatever happens, no run says "Verified" for a file whose
// digest on disk is another.

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>
#include <vector>

#include "e2e/download_commands_fixture.h"
#include "platform/platform.h"
#include "support/ranged_file.h"
#include "support/test_server.h"
#include "support/together.h"

namespace brelvix::e2e {
namespace {

using nlohmann::json;
using namespace std::chrono_literals;
namespace fs = std::filesystem;

class ConcurrentDownloadTest : public PortalCommandTest {
 protected:
  ConcurrentDownloadTest() {
    // Two profiles of one portal: the files of the one logged in as "cut" break off.
    login("P", server.url(), "cut");
    fs::copy_file(configPath, cutConfig);
    login("P", server.url(), "whole");
    server.on("GET", "/api/client/P/artifacts", [this](const httplib::Request& req,
                                                       httplib::Response& res) {
      const bool cut = req.get_header_value("Authorization") == "Bearer cut";
      const json artifact = {{"id", "a1"},
                             {"name", "pkg.bin"},
                             {"os", platform::platformOS()},
                             {"arch", platform::platformArch()},
                             {"sha256", digest},
                             {"downloadUrl", files.url(cut ? "/cut/pkg.bin" : "/whole/pkg.bin")}};
      res.set_content(json{{"product", {{"id", "P"}}}, {"artifacts", {artifact}}}.dump(),
                      "application/json");
    });
  }

  // Both runs at once; the output of each.
  std::pair<support::ProcessResult, support::ProcessResult> race(
      const std::vector<std::string>& args) {
    support::ProcessResult cut, whole;
    support::runTogether({[&] { cut = run(args, {{"BRELVIX_CONFIG", cutConfig}}); },
                          [&] { whole = run(args); }});
    return {cut, whole};
  }

  // What every run of a pair must keep to: one that succeeds verified exactly the file that is
  // on disk; one that fails says why, and nothing on disk is other than the served bytes.
  void expectTrue(const support::ProcessResult& r) {
    if (r.exitCode == 0) {
      EXPECT_EQ(r.out, "Downloaded " + target + "\nVerified sha256 " + digest + "\n");
      EXPECT_EQ(support::sha256Hex(support::readFile(target)), digest);
    } else {
      EXPECT_EQ(r.exitCode, 1) << r.err;
      EXPECT_EQ(r.out, "");
      // Either it met the other run at the part, or its body broke off.
      EXPECT_TRUE(r.err.find("brelvix: " + target + ".part is in use by another download\n") !=
                      std::string::npos ||
                  r.err.find("brelvix: Get \"" + files.url("/cut/pkg.bin") + "\": ") !=
                      std::string::npos)
          << r.err;
    }
  }

  brelvix::testing::TestServer server;
  // Every body in slices with pauses between them, so the two runs overlap.
  brelvix::testing::RawServer files{[this](brelvix::testing::RawConnection& c) {
    const bool cut = c.head().starts_with("GET /cut/");
    auto answer = brelvix::testing::rangedAnswer(c.head(), content);
    if (!c.send(answer.head)) return;
    const std::size_t end = cut ? answer.body.size() * 3 / 4 : answer.body.size();
    for (std::size_t at = 0; at < end; at += 32768) {
      if (!c.send(std::string_view(answer.body).substr(at, std::min<std::size_t>(32768, end - at)))) {
        return;
      }
      std::this_thread::sleep_for(3ms);
    }
  }};
  const std::string content = [] {
    std::string bytes(2 * 1024 * 1024, '\0');
    for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>(i * 7919 >> 8);
    return bytes;
  }();
  const std::string digest = support::sha256Hex(content);
  const std::string cutConfig = dir.file("cut.json");
  const std::string target = dir.file("work/pkg.bin");
};

TEST_F(ConcurrentDownloadTest, NoRunVerifiesAFileThatIsNotOnDisk) {
  for (int round = 0; round < 20; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    fs::remove(target);
    const auto [cut, whole] = race({"download", "--quiet"});
    expectTrue(cut);
    expectTrue(whole);
    EXPECT_NE(cut.exitCode, 0);  // its body always breaks off
    // Without --resume nothing but a whole, verified file is left.
    const auto left = filesInWork();
    EXPECT_TRUE(left.empty() || left == std::vector<std::string>{"pkg.bin"}) << left.size();
    if (!left.empty()) {
      EXPECT_EQ(support::sha256Hex(support::readFile(target)), digest);
    }
  }
}

TEST_F(ConcurrentDownloadTest, WithResumeOnlyTheRunHoldingAPartContinuesIt) {
  for (int round = 0; round < 20; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    fs::remove(target);
    const auto [cut, whole] = race({"download", "--quiet", "--resume"});
    expectTrue(cut);
    expectTrue(whole);
    // A part left is the cut run's, whole as far as it goes and with its record beside it.
    for (const std::string& name : filesInWork()) {
      EXPECT_TRUE(name == "pkg.bin" || name == "pkg.bin.part" || name == "pkg.bin.part.meta")
          << name;
    }
    if (fs::exists(target + ".part")) {
      const std::string kept = support::readFile(target + ".part");
      EXPECT_EQ(kept, content.substr(0, kept.size()));
      EXPECT_TRUE(fs::exists(target + ".part.meta"));
    }
  }
}

}  // namespace
}  // namespace brelvix::e2e
