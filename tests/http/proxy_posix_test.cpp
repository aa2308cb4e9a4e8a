// The proxy rules against a real proxy: tinyproxy, run by the test. The portal and the file
// host are names that resolve nowhere; tinyproxy hands their requests to the test's servers on
// loopback, so each server sees what travelled through the proxy.

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "api/api_client.h"
#include "download/download.h"
#include "support/env_guard.h"
#include "support/temp_dir.h"
#include "support/test_server.h"
#include "support/tinyproxy.h"
#include "support/tls_certs.h"

namespace brelvix::http {
namespace {

using support::EnvGuard;
using testing::RawConnection;
using testing::RawServer;
using testing::RecordedRequest;
using testing::TestServer;

// Sets the proxy variables as the test wants them and clears every other spelling.
void setProxies(EnvGuard& env, const std::string& http, const std::string& https,
                const std::string& noProxy) {
  for (const char* name : {"http_proxy", "https_proxy", "no_proxy", "REQUEST_METHOD"}) {
    env.unset(name);
  }
  env.set("HTTP_PROXY", http).set("HTTPS_PROXY", https).set("NO_PROXY", noProxy);
}

bool carriesToken(const RecordedRequest& request) {
  return request.header("Authorization") == "Bearer secret-token";
}

class ProxyTest : public ::testing::Test {
 protected:
  ProxyTest() {
    // Reached through the proxy, the servers see absolute targets: route by the path in them.
    portal.fallback([](const httplib::Request& req, httplib::Response& res) {
      if (req.target.ends_with("/api/bootstrap")) {
        res.set_content(R"({"mode":"client"})", "application/json");
      } else if (req.target.ends_with("/files/moved.bin")) {
        res.status = 302;
        res.set_header("Location", "http://files.test/pkg.bin");
      } else {
        res.set_content("from the portal", "application/octet-stream");
      }
    });
    files.fallback([](const httplib::Request&, httplib::Response& res) {
      res.set_content("from the file host", "application/octet-stream");
    });
  }

  support::TempDir dir;
  TestServer portal;
  TestServer files;
};

TEST_F(ProxyTest, HTTPProxyCarriesTheTokenToThePortalAndNowhereElse) {
  support::Tinyproxy proxy(dir.path(),
                           {{"portal.test", portal.port()}, {"files.test", files.port()}});
  EnvGuard env;
  setProxies(env, proxy.url(), "", "");
  auto client = api::NewAPIClient("http://portal.test", "secret-token");
  ASSERT_TRUE(client) << client.error().message;

  auto bootstrap = client->Bootstrap();
  ASSERT_TRUE(bootstrap) << bootstrap.error().message << "\n" << proxy.log();
  EXPECT_EQ(bootstrap->Mode, "client");
  ASSERT_EQ(portal.requests().size(), 1u);
  // The absolute form shows the request came through the proxy; tinyproxy spells out the port
  // as it passes the request on to its upstream.
  EXPECT_EQ(portal.lastRequest().target, "http://portal.test:80/api/bootstrap");
  EXPECT_TRUE(carriesToken(portal.lastRequest()));

  // A download on the portal keeps the token; one on another host, given by the portal or
  // reached by a redirect from it, goes without.
  for (const std::string url :
       {"/files/own.bin", "http://files.test/direct.bin", "/files/moved.bin"}) {
    SCOPED_TRACE(url);
    auto result = client->Download(
        {.url = url, .output = dir.file("out/"), .fallbackName = "x.bin", .quiet = true});
    ASSERT_TRUE(result) << result.error().message;
  }
  ASSERT_EQ(portal.requests().size(), 3u);
  for (const auto& request : portal.requests())
    EXPECT_TRUE(carriesToken(request)) << request.target;
  ASSERT_EQ(files.requests().size(), 2u);
  for (const auto& request : files.requests()) {
    EXPECT_FALSE(request.hasHeader("Authorization")) << request.target;
  }
}

TEST_F(ProxyTest, NoProxyHostsAndLoopbackGoDirect) {
  support::Tinyproxy proxy(dir.path(),
                           {{"portal.test", portal.port()}, {"files.test", files.port()}});
  EnvGuard env;
  setProxies(env, proxy.url(), proxy.url(), "example.org, .test");
  // portal.test is excluded, so the client resolves it itself, which fails: nothing reaches
  // the proxy.
  auto client = api::NewAPIClient("http://portal.test", "secret-token");
  ASSERT_TRUE(client);
  auto bootstrap = client->Bootstrap();
  ASSERT_FALSE(bootstrap);
  EXPECT_EQ(bootstrap.error().kind, ErrorKind::Transport);
  EXPECT_TRUE(portal.requests().empty());

  // A loopback portal is never proxied, NO_PROXY or not.
  TestServer local;
  local.on("GET", "/api/bootstrap", [](const httplib::Request&, httplib::Response& res) {
    res.set_content(R"({"mode":"client"})", "application/json");
  });
  setProxies(env, proxy.url(), proxy.url(), "");
  auto direct = api::NewAPIClient(local.url(), "secret-token");
  ASSERT_TRUE(direct);
  ASSERT_TRUE(direct->Bootstrap());
  EXPECT_EQ(local.lastRequest().target, "/api/bootstrap");
  EXPECT_TRUE(carriesToken(local.lastRequest()));
  EXPECT_TRUE(portal.requests().empty());
  EXPECT_TRUE(files.requests().empty());
}

TEST_F(ProxyTest, HTTPSProxyTunnelsWithConnectAndTheTokenStaysWithThePortal) {
  // One TLS server for both names; the proxy's upstream for them is a tunnel to it.
  const auto certificates =
      support::makeTestCertificates(dir.path(), "DNS:portal.test,DNS:files.test");
  TestServer tls(certificates.server);
  tls.fallback([](const httplib::Request& req, httplib::Response& res) {
    if (req.path == "/api/bootstrap") {
      res.set_content(R"({"mode":"client"})", "application/json");
    } else {
      res.set_content("over TLS", "application/octet-stream");
    }
  });
  RawServer tunnel([&](RawConnection& c) {
    if (!c.head().starts_with("CONNECT ")) return;
    if (!c.send("HTTP/1.1 200 Connection established\r\n\r\n")) return;
    c.relay(tls.port());
  });
  support::Tinyproxy proxy(dir.path(),
                           {{"portal.test", tunnel.port()}, {"files.test", tunnel.port()}});
  EnvGuard env{{"SSL_CERT_FILE", certificates.authorityFile.c_str()}, {"SSL_CERT_DIR", nullptr}};
  setProxies(env, "", proxy.url(), "");

  auto client = api::NewAPIClient("https://portal.test", "secret-token");
  ASSERT_TRUE(client);
  auto bootstrap = client->Bootstrap();
  ASSERT_TRUE(bootstrap) << bootstrap.error().message << "\n" << proxy.log();
  auto result = client->Download(
      {.url = "https://files.test/pkg.bin", .output = dir.file("out/"), .quiet = true});
  ASSERT_TRUE(result) << result.error().message;

  const auto heads = tunnel.heads();
  ASSERT_EQ(heads.size(), 2u);
  EXPECT_TRUE(heads[0].starts_with("CONNECT portal.test:443 ")) << heads[0];
  EXPECT_TRUE(heads[1].starts_with("CONNECT files.test:443 ")) << heads[1];
  const auto requests = tls.requests();
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[0].header("Host"), "portal.test");
  EXPECT_TRUE(carriesToken(requests[0]));
  EXPECT_EQ(requests[1].header("Host"), "files.test");
  EXPECT_FALSE(requests[1].hasHeader("Authorization"));
}

// A proxy that asks for Basic authentication, with the portal and the file host behind it over
// plain HTTP and, through CONNECT, over TLS.
class ProxyAuthTest : public ProxyTest {
 protected:
  static constexpr const char* kUser = "proxy.user";
  static constexpr const char* kPassword = "s3cret-pw";
  // The same credentials as an address carries them, percent-encoded where it need not be, so
  // that only a decoded user part authenticates.
  static constexpr const char* kUserinfo = "proxy%2Euser:s3cret%2Dpw";

  ProxyAuthTest()
      : certificates(support::makeTestCertificates(dir.path(), "DNS:tls-portal.test")),
        tls(certificates.server),
        tunnel([this](RawConnection& c) {
          if (!c.head().starts_with("CONNECT ")) return;
          if (!c.send("HTTP/1.1 200 Connection established\r\n\r\n")) return;
          c.relay(tls.port());
        }),
        proxy(dir.path(),
              {{"portal.test", portal.port()},
               {"files.test", files.port()},
               {"tls-portal.test", tunnel.port()}},
              support::Tinyproxy::BasicAuth{kUser, kPassword}) {
    tls.fallback([](const httplib::Request&, httplib::Response& res) {
      res.set_content(R"({"mode":"client"})", "application/json");
    });
    // Reached through the proxy, the portal sees absolute targets: route by the path in them.
    portal.fallback([](const httplib::Request& req, httplib::Response& res) {
      if (req.target.ends_with("/api/bootstrap")) {
        res.set_content(R"({"mode":"client"})", "application/json");
      } else if (req.target.ends_with("/dashboard")) {
        res.status = 401;
        res.set_header("WWW-Authenticate", "Bearer");
        res.set_content(R"({"error":"session expired"})", "application/json");
      } else {
        res.set_content("from the portal", "application/octet-stream");
      }
    });
  }

  support::TestCertificates certificates;
  TestServer tls;
  RawServer tunnel;
  support::Tinyproxy proxy;
};

TEST_F(ProxyAuthTest, CredentialsOfTheAddressGetThroughAndTheTokenOnlyToThePortal) {
  EnvGuard env{{"SSL_CERT_FILE", certificates.authorityFile.c_str()}, {"SSL_CERT_DIR", nullptr}};
  setProxies(env, proxy.url(kUserinfo), proxy.url(kUserinfo), "");

  auto client = api::NewAPIClient("http://portal.test", "secret-token");
  ASSERT_TRUE(client);
  auto bootstrap = client->Bootstrap();
  ASSERT_TRUE(bootstrap) << bootstrap.error().message << "\n" << proxy.log();
  auto own = client->Download({.url = "/files/own.bin",
                               .output = dir.file("out/"),
                               .fallbackName = "own.bin",
                               .quiet = true});
  ASSERT_TRUE(own) << own.error().message;
  auto other = client->Download(
      {.url = "http://files.test/pkg.bin", .output = dir.file("out/"), .quiet = true});
  ASSERT_TRUE(other) << other.error().message;

  // The portal's own 401, passed on by the proxy, is the portal's message.
  auto expired = client->Dashboard("edge");
  ASSERT_FALSE(expired);
  EXPECT_EQ(expired.error().message, "session expired");

  ASSERT_EQ(portal.requests().size(), 3u);
  for (const auto& request : portal.requests()) {
    EXPECT_TRUE(carriesToken(request)) << request.target;
    EXPECT_FALSE(request.hasHeader("Proxy-Authorization")) << request.target;
  }
  ASSERT_EQ(files.requests().size(), 1u);
  EXPECT_FALSE(files.requests()[0].hasHeader("Authorization"));
  EXPECT_FALSE(files.requests()[0].hasHeader("Proxy-Authorization"));

  // Over TLS the proxy's answer to CONNECT is what asks for the credentials.
  auto secure = api::NewAPIClient("https://tls-portal.test", "secret-token");
  ASSERT_TRUE(secure);
  auto secureBootstrap = secure->Bootstrap();
  ASSERT_TRUE(secureBootstrap) << secureBootstrap.error().message << "\n" << proxy.log();
  ASSERT_EQ(tls.requests().size(), 1u);
  EXPECT_TRUE(carriesToken(tls.requests()[0]));
  EXPECT_FALSE(tls.requests()[0].hasHeader("Proxy-Authorization"));
}

// tinyproxy asks with a 407 and refuses wrong credentials with a 401 of its own.
TEST_F(ProxyAuthTest, WrongOrMissingCredentialsFailOnTheProxysAnswer) {
  const std::string address = "http://127.0.0.1:" + std::to_string(proxy.port());
  const std::string refused =
      " answered 401 Unauthorized: it refused the credentials in its "
      "address";
  const std::string missing =
      " answered 407 Proxy Authentication Required: give its user and "
      "password in the proxy address (http://USER:PASSWORD@HOST:PORT)";
  struct Case {
    std::string portal;
    std::string proxy;
    std::string message;
  } cases[] = {
      {"http://portal.test", proxy.url("proxy.user:wrong-pw"),
       "Get \"http://portal.test/api/bootstrap\": proxy http://***@127.0.0.1:" +
           std::to_string(proxy.port()) + refused},
      {"http://portal.test", proxy.url(),
       "Get \"http://portal.test/api/bootstrap\": proxy " + address + missing},
      {"https://tls-portal.test", proxy.url("nobody:s3cret-pw"),
       "Get \"https://tls-portal.test/api/bootstrap\": proxy http://***@127.0.0.1:" +
           std::to_string(proxy.port()) + refused},
      {"https://tls-portal.test", proxy.url(),
       "Get \"https://tls-portal.test/api/bootstrap\": proxy " + address + missing},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.proxy + " for " + c.portal);
    EnvGuard env{{"SSL_CERT_FILE", certificates.authorityFile.c_str()}, {"SSL_CERT_DIR", nullptr}};
    setProxies(env, c.proxy, c.proxy, "");
    auto client = api::NewAPIClient(c.portal, "secret-token");
    ASSERT_TRUE(client);
    auto bootstrap = client->Bootstrap();
    ASSERT_FALSE(bootstrap);
    EXPECT_EQ(bootstrap.error().message, c.message);
    EXPECT_EQ(bootstrap.error().kind, ErrorKind::Transport);
    EXPECT_EQ(bootstrap.error().detail, static_cast<long>(TransportFault::Other)) << "no retry";
  }
  EXPECT_TRUE(portal.requests().empty());
  EXPECT_TRUE(tls.requests().empty());
}

// Go's wording for a proxy that cannot be reached names the proxy, never its credentials.
TEST_F(ProxyTest, AnUnreachableProxyIsNamedWithoutItsCredentials) {
  const int port = testing::unusedLoopbackPort();
  EnvGuard env;
  setProxies(env, "http://proxy.user:s3cret-pw@127.0.0.1:" + std::to_string(port), "", "");
  auto client = api::NewAPIClient("http://portal.test", "secret-token");
  ASSERT_TRUE(client);
  auto bootstrap = client->Bootstrap();
  ASSERT_FALSE(bootstrap);
  EXPECT_EQ(bootstrap.error().message,
            "Get \"http://portal.test/api/bootstrap\": proxyconnect tcp: dial tcp 127.0.0.1:" +
                std::to_string(port) + ": " + testing::refusedConnectionReason());
}

}  // namespace
}  // namespace brelvix::http
