#include <gtest/gtest.h>

#include <memory>

#include "api/api_client.h"
#include "download/download.h"
#include "support/env_guard.h"
#include "support/temp_dir.h"
#include "support/test_server.h"
#include "support/tls_certs.h"

namespace brelvix::http {
namespace {

using brelvix::support::EnvGuard;
using brelvix::testing::TestServer;

// A certificate authority made for the test, and a server certificate for 127.0.0.1 it signed.
class TlsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const auto certificates = support::makeTestCertificates(dir_.path());
    caFile_ = certificates.authorityFile;
    caDir_ = certificates.authorityDir;
    server_ = std::make_unique<TestServer>(certificates.server);
    server_->on("GET", "/api/bootstrap", [](const httplib::Request&, httplib::Response& res) {
      res.set_content(R"({"mode":"client"})", "application/json");
    });
  }

  Result<api::Bootstrap> bootstrap() {
    auto portal = api::NewAPIClient(server_->url(), "");
    if (!portal) return fail(portal.error());
    return portal->Bootstrap();
  }

  brelvix::support::TempDir dir_;
  std::string caFile_;
  std::string caDir_;
  std::unique_ptr<TestServer> server_;
};

TEST_F(TlsTest, TrustsAnAuthorityNamedBySSLCertFile) {
  EnvGuard env{{"SSL_CERT_FILE", caFile_.c_str()}, {"SSL_CERT_DIR", nullptr}};
  auto answer = bootstrap();
  ASSERT_TRUE(answer) << answer.error().message;
  EXPECT_EQ(answer->Mode, "client");
}

TEST_F(TlsTest, TrustsAnAuthorityInSSLCertDir) {
  EnvGuard env{{"SSL_CERT_FILE", nullptr}, {"SSL_CERT_DIR", caDir_.c_str()}};
  auto answer = bootstrap();
  ASSERT_TRUE(answer) << answer.error().message;
}

TEST_F(TlsTest, RefusesAnUnknownAuthority) {
  EnvGuard env{{"SSL_CERT_FILE", nullptr}, {"SSL_CERT_DIR", nullptr}};
  auto answer = bootstrap();
  ASSERT_FALSE(answer);
  EXPECT_EQ(answer.error().kind, ErrorKind::Transport);
  EXPECT_TRUE(
      answer.error().message.starts_with("Get \"" + server_->url("/api/bootstrap") + "\": "))
      << answer.error().message;
  EXPECT_TRUE(server_->requests().empty());
}

TEST_F(TlsTest, ATrustStoreThatCannotBeSetFailsTheRequest) {
  // curl refuses option texts over 8 MB; going on without the file would trust the system's
  // store where the user named another.
  const std::string tooLong(9'000'000, 'a');
  EnvGuard env{{"SSL_CERT_FILE", tooLong.c_str()}, {"SSL_CERT_DIR", caDir_.c_str()}};
  auto answer = bootstrap();
  ASSERT_FALSE(answer);
  EXPECT_EQ(answer.error().kind, ErrorKind::Transport);
  EXPECT_EQ(answer.error().message, "Get \"" + server_->url("/api/bootstrap") +
                                        "\": cannot set the CA file (SSL_CERT_FILE): A libcurl "
                                        "function was given a bad argument");
  EXPECT_TRUE(server_->requests().empty());
}

TEST_F(TlsTest, ADownloadRedirectedFromHTTPSToHTTPLeavesTheTokenBehind) {
  // The same host, one step down from https to http: what the token protects would travel in
  // the clear, so it stays behind.
  TestServer plain;
  plain.on("GET", "/files/pkg.zip", [](const httplib::Request&, httplib::Response& res) {
    res.set_content("payload", "application/octet-stream");
  });
  server_->on("GET", "/files/pkg.zip", [&](const httplib::Request&, httplib::Response& res) {
    res.status = 302;
    res.set_header("Location", plain.url("/files/pkg.zip"));
  });
  EnvGuard env{{"SSL_CERT_FILE", caFile_.c_str()}, {"SSL_CERT_DIR", nullptr}};
  auto portal = api::NewAPIClient(server_->url(), "secret-token");
  ASSERT_TRUE(portal) << portal.error().message;
  auto result =
      portal->Download({.url = "/files/pkg.zip", .output = dir_.file("out/"), .quiet = true});
  ASSERT_TRUE(result) << result.error().message;
  EXPECT_EQ(result->Bytes, 7);
  EXPECT_EQ(server_->lastRequest().header("Authorization"), "Bearer secret-token");
  ASSERT_EQ(plain.requests().size(), 1u);
  EXPECT_FALSE(plain.lastRequest().hasHeader("Authorization"));
}

}  // namespace
}  // namespace brelvix::http
