// The commands through a proxy that asks for a password (tinyproxy with Basic authentication,
// run by the test): the credentials of the proxy address are used and never shown, neither in an
// error nor on the progress line, in a retry notice or in JSON output.

#include <gtest/gtest.h>

#include <atomic>
#include <nlohmann/json.hpp>
#include <string>

#include "support/command_env.h"
#include "support/sha256.h"
#include "support/test_server.h"
#include "support/tinyproxy.h"

namespace brelvix::e2e {
namespace {

using json = nlohmann::json;

TEST(ProxyCommandTest, TheCommandsNeverShowTheProxyCredentials) {
  support::CommandEnv env;
  const std::string content(400000, 'x');
  std::atomic<int> downloads{0};
  testing::TestServer portal;
  // Reached through the proxy, the portal sees absolute targets.
  portal.fallback([&](const httplib::Request& req, httplib::Response& res) {
    if (req.target.ends_with("/api/client/edge/artifacts")) {
      const json artifact = {{"id", "pkg"},
                             {"name", "pkg.bin"},
                             {"sha256", support::sha256Hex(content)},
                             {"downloadUrl", "/files/pkg.bin"}};
      res.set_content(json{{"artifacts", {artifact}}}.dump(), "application/json");
    } else if (downloads++ == 0) {
      // One transient failure, so that a retry notice is written too.
      res.status = 503;
      res.set_header("Retry-After", "0");
    } else {
      res.set_content(content, "application/octet-stream");
    }
  });
  support::Tinyproxy proxy(env.dir.path(), {{"portal.test", portal.port()}},
                           support::Tinyproxy::BasicAuth{"proxy.user", "s3cret-pw"});
  env.seed(support::oneProfile("default", "http://portal.test", "secret-token", "edge"));
  auto through = [&](const std::string& proxyURL) {
    return support::CommandEnv::Invocation{
        .args = {"download", "--retry", "2", "--json", "-o", env.dir.file("out/")},
        .env = {{"HTTP_PROXY", proxyURL}, {"http_proxy", ""}, {"NO_PROXY", ""}, {"no_proxy", ""}}};
  };
  auto showsCredentials = [](const std::string& text) {
    for (const char* secret : {"s3cret", "proxy.user", "proxy%2Euser"}) {
      if (text.find(secret) != std::string::npos) return true;
    }
    return false;
  };

  const auto good = env.run(through(proxy.url("proxy%2Euser:s3cret-pw")));
  ASSERT_EQ(good.exitCode, 0) << good.err << proxy.log();
  EXPECT_TRUE(json::parse(good.out)["Verified"].get<bool>()) << good.out;
  EXPECT_NE(good.err.find("retrying"), std::string::npos) << good.err;
  EXPECT_NE(good.err.find("100%"), std::string::npos) << "the progress line: " << good.err;
  EXPECT_FALSE(showsCredentials(good.out)) << good.out;
  EXPECT_FALSE(showsCredentials(good.err)) << good.err;

  const auto bad = env.run(through(proxy.url("proxy.user:s3cret-wrong")));
  EXPECT_EQ(bad.exitCode, 1);
  EXPECT_EQ(bad.out, "");
  EXPECT_EQ(bad.err,
            "brelvix: Get \"http://portal.test/api/client/edge/artifacts\": proxy "
            "http://***@127.0.0.1:" +
                std::to_string(proxy.port()) +
                " answered 401 Unauthorized: it refused the credentials in its "
                "address\n");
}

}  // namespace
}  // namespace brelvix::e2e
