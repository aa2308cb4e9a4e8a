// On a terminal, mirror draws one line for the whole run, redrawn in place, instead of a line per
// file and instead of the engine's own progress bar.

#include <gtest/gtest.h>

#include <chrono>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>

#include "support/command_env.h"
#include "support/pty.h"
#include "support/sha256.h"
#include "support/test_server.h"

namespace brelvix::e2e {
namespace {

// Runs mirror under a pseudo-terminal against a server with one 400000-byte artifact, no bundles
// and an empty download manifest, and checks that progress is drawn as one line redrawn in place.
TEST(MirrorTerminalTest, OneLineForTheRunIsRedrawnInPlace) {
  const std::string body(400000, 'z');
  testing::TestServer server;
  server.on("GET", "/api/client/p1/artifacts", [&](const httplib::Request&, httplib::Response& res) {
    const nlohmann::json artifact = {{"id", "a"}, {"name", "a.bin"}, {"version", "1"},
                                     {"sha256", support::sha256Hex(body)},
                                     {"downloadUrl", "/files/a"}};
    res.set_content(nlohmann::json{{"artifacts", {artifact}}}.dump(), "application/json");
  });
  server.on("GET", "/api/client/p1/feeds", [](const httplib::Request&, httplib::Response& res) {
    res.set_content(R"({"bundles":[]})", "application/json");
  });
  server.on("GET", "/api/client/p1/download-manifest",
            [](const httplib::Request&, httplib::Response& res) { res.set_content("{}", "application/json"); });
  // The provider writes at most 32 KiB per call and sleeps 60 ms first, so the 400000 bytes need
  // at least 13 calls, about 0.8 s, long enough for the progress line to be redrawn several times.
  server.on("GET", "/files/a", [&](const httplib::Request&, httplib::Response& res) {
    // Slow enough for several redrawings.
    res.set_content_provider(body.size(), "application/octet-stream",
                             [&](std::size_t offset, std::size_t length, httplib::DataSink& sink) {
                               std::this_thread::sleep_for(std::chrono::milliseconds(60));
                               return sink.write(body.data() + offset,
                                                 std::min<std::size_t>(length, 32 * 1024));
                             });
  });
  support::CommandEnv env;
  env.seed(support::oneProfile("default", server.url(), "tok", "p1"));
  // NO_COLOR keeps colour codes out of the captured terminal text. The config and HOME point into
  // the test's own directory.
  support::PtyProcess child(BRELVIX_BINARY, {"mirror", env.dir.file("m")},
                            {{"BRELVIX_CONFIG", env.config}, {"HOME", env.dir.path()}, {"NO_COLOR", "1"}},
                            {"BRELVIX_PASSWORD", "BRELVIX_PORTAL", "XDG_CONFIG_HOME"});
  // Waits for the summary line first, then for exit, so the output checked below holds the whole
  // run.
  ASSERT_TRUE(child.waitFor("Mirrored ")) << child.output();
  EXPECT_EQ(child.wait().code, 0) << child.output();
  const std::string& shown = child.output();
  // A leading carriage return shows that the line overwrote the previous one rather than starting
  // a new one.
  EXPECT_NE(shown.find("\r[0/1 files] "), std::string::npos) << shown;
  // 400000 bytes / 1024 = 390.625, shown as 390.6 KiB once the single file is done.
  EXPECT_NE(shown.find("\r[1/1 files] 390.6 KiB, "), std::string::npos) << shown;
  EXPECT_EQ(shown.find("+ "), std::string::npos) << shown;  // no plain line per file
  EXPECT_EQ(shown.find('%'), std::string::npos) << shown;   // no bar of the engine's
}

}  // namespace
}  // namespace brelvix::e2e
