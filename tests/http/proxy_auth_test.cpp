// What the client answers to a proxy's challenge, seen by a bare proxy of the test's own that
// asks once (407, then closes) and records what the next request carries.

#include <gtest/gtest.h>

#include <string>

#include "http/http.h"
#include "support/env_guard.h"
#include "support/native.h"
#include "support/test_server.h"

namespace brelvix::http {
namespace {

using testing::RawConnection;
using testing::RawServer;

struct NullSink : HttpSink {
  Next onResponse(const HttpResponse&) override { return Next::Continue; }
  Next onBody(std::string_view) override { return Next::Continue; }
};

std::string proxyAuthorization(const std::string& head) {
  const std::string name = "\r\nProxy-Authorization: ";
  const std::size_t at = head.find(name);
  if (at == std::string::npos) return "";
  const std::size_t start = at + name.size();
  return head.substr(start, head.find("\r\n", start) - start);
}

TEST(ProxyChallengeTest, AnswersTheStrongestMethodTheProxyOffersAndOnlyWhenAsked) {
  struct Case {
    std::string challenge;  // the Proxy-Authenticate lines of the 407
    std::string answer;     // how the second request's Proxy-Authorization begins
  } cases[] = {
      {"Proxy-Authenticate: Basic realm=\"corp\"\r\n",
       // "proxy.user:p@ss:wörd", decoded from the address.
       "Basic cHJveHkudXNlcjpwQHNzOnfDtnJk"},
      {"Proxy-Authenticate: Digest realm=\"corp\", nonce=\"f00d\", qop=\"auth\"\r\n",
       "Digest username=\"proxy.user\""},
      {"Proxy-Authenticate: NTLM\r\n", "NTLM TlRMTVNTUAAB"},
      {"Proxy-Authenticate: Basic realm=\"corp\"\r\nProxy-Authenticate: Digest realm=\"corp\", "
       "nonce=\"f00d\"\r\n",
       "Digest username=\"proxy.user\""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.challenge);
    // On Windows libcurl answers Digest and NTLM through the system's SSPI, which wine provides
    // for neither (NTLM only over Samba's helper): under wine only Basic can be seen.
    if (support::underWine() && !c.answer.starts_with("Basic ")) continue;
    RawServer proxy([&](RawConnection& connection) {
      if (proxyAuthorization(connection.head()).empty()) {
        connection.send("HTTP/1.1 407 Proxy Authentication Required\r\n" + c.challenge +
                        "Content-Length: 0\r\nConnection: close\r\n\r\n");
      } else {
        connection.send(
            "HTTP/1.1 200 OK\r\nVia: 1.1 test\r\nContent-Length: 2\r\nConnection: close\r\n\r\nok");
      }
    });
    const std::string address =
        "http://proxy%2Euser:p%40ss%3Aw%C3%B6rd@127.0.0.1:" + std::to_string(proxy.port());
    // One spelling only: Windows takes both for the same variable.
    support::EnvGuard env{{"HTTP_PROXY", nullptr},
                          {"http_proxy", address.c_str()},
                          {"NO_PROXY", nullptr},
                          {"no_proxy", nullptr},
                          {"REQUEST_METHOD", nullptr}};
    NullSink sink;
    HttpRequest request;
    request.url = "http://portal.test/api/bootstrap";
    const Status sent = newHttpClient()->send(request, sink);

    const auto heads = proxy.heads();
    ASSERT_GE(heads.size(), 2u) << (sent ? "" : sent.error().message);
    EXPECT_EQ(proxyAuthorization(heads[0]), "") << "credentials sent before the proxy asked";
    EXPECT_TRUE(proxyAuthorization(heads[1]).starts_with(c.answer)) << heads[1];
  }
}

}  // namespace
}  // namespace brelvix::http
