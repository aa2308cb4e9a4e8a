#include "http/http.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <map>
#include <thread>

#include "support/env_guard.h"
#include "support/test_server.h"

namespace brelvix::http {
namespace {

using brelvix::testing::RawConnection;
using brelvix::testing::RawServer;
using brelvix::testing::TestServer;
using namespace std::chrono_literals;

// Keeps what the transport delivers; can stop after a number of body bytes.
struct CollectingSink : HttpSink {
  int responses = 0;
  HttpResponse response;
  std::string body;
  std::size_t stopAfter = std::string::npos;
  Next onResponse(const HttpResponse& r) override {
    ++responses;
    response = r;
    return Next::Continue;
  }
  Next onBody(std::string_view chunk) override {
    body += chunk;
    return body.size() >= stopAfter ? Next::Stop : Next::Continue;
  }
};

HttpRequest get(std::string url, std::vector<HttpHeader> headers = {}) {
  HttpRequest r;
  r.url = std::move(url);
  r.headers = std::move(headers);
  return r;
}

TEST(HttpProxyTest, FollowsGoRules) {
  struct Case {
    std::string name;
    std::map<std::string, std::string> env;
    std::string url;
    std::string proxy;
  };
  const std::vector<Case> cases = {
      {"none set", {}, "http://example.com/", ""},
      {"upper case http",
       {{"HTTP_PROXY", "http://p:3128"}},
       "http://example.com/",
       "http://p:3128"},
      {"lower case http",
       {{"http_proxy", "http://p:3128"}},
       "http://example.com/",
       "http://p:3128"},
      {"upper case wins",
       {{"HTTP_PROXY", "http://upper:1"}, {"http_proxy", "http://lower:2"}},
       "http://example.com/",
       "http://upper:1"},
      {"empty upper falls to lower",
       {{"HTTP_PROXY", ""}, {"http_proxy", "http://lower:2"}},
       "http://example.com/",
       "http://lower:2"},
      {"scheme added", {{"HTTP_PROXY", "p:3128"}}, "http://example.com/", "http://p:3128"},
      {"https uses HTTPS_PROXY only",
       {{"HTTP_PROXY", "http://plain:1"}},
       "https://example.com/",
       ""},
      {"https proxy", {{"https_proxy", "http://sec:1"}}, "https://example.com/", "http://sec:1"},
      {"socks5 resolves remotely",
       {{"HTTPS_PROXY", "socks5://s:1080"}},
       "https://example.com/",
       "socks5h://s:1080"},
      {"localhost never", {{"HTTP_PROXY", "http://p:1"}}, "http://localhost:8080/", ""},
      {"loopback v4 never", {{"HTTP_PROXY", "http://p:1"}}, "http://127.3.4.5/", ""},
      {"loopback v6 never", {{"HTTP_PROXY", "http://p:1"}}, "http://[::1]:80/", ""},
      // Go's parser takes no such address, but curl connects to 127.0.0.2 and 127.0.0.1.
      {"loopback in an old form never", {{"HTTP_PROXY", "http://p:1"}}, "http://127.000.2:9/", ""},
      {"loopback in hexadecimal never", {{"HTTP_PROXY", "http://p:1"}}, "http://0x7f.1/", ""},
      {"a name that looks numeric is proxied",
       {{"HTTP_PROXY", "http://p:1"}},
       "http://127.example/",
       "http://p:1"},
      {"no_proxy star", {{"HTTP_PROXY", "http://p:1"}, {"NO_PROXY", "*"}}, "http://a.com/", ""},
      {"no_proxy domain and subdomain",
       {{"HTTP_PROXY", "http://p:1"}, {"NO_PROXY", "x.com, example.com"}},
       "http://dl.example.com/",
       ""},
      {"no_proxy domain itself",
       {{"HTTP_PROXY", "http://p:1"}, {"NO_PROXY", "example.com"}},
       "http://EXAMPLE.com/",
       ""},
      {"no_proxy dot covers only subdomains",
       {{"HTTP_PROXY", "http://p:1"}, {"NO_PROXY", ".example.com"}},
       "http://example.com/",
       "http://p:1"},
      {"no_proxy star dot",
       {{"HTTP_PROXY", "http://p:1"}, {"NO_PROXY", "*.example.com"}},
       "http://a.example.com/",
       ""},
      {"no_proxy suffix is not a domain",
       {{"HTTP_PROXY", "http://p:1"}, {"NO_PROXY", "ample.com"}},
       "http://example.com/",
       "http://p:1"},
      {"no_proxy port must match",
       {{"HTTP_PROXY", "http://p:1"}, {"NO_PROXY", "example.com:8080"}},
       "http://example.com/",
       "http://p:1"},
      {"no_proxy port matches default",
       {{"HTTP_PROXY", "http://p:1"}, {"NO_PROXY", "example.com:80"}},
       "http://example.com/",
       ""},
      {"no_proxy ip",
       {{"HTTP_PROXY", "http://p:1"}, {"NO_PROXY", "10.1.2.3"}},
       "http://10.1.2.3:9/",
       ""},
      {"no_proxy cidr",
       {{"HTTP_PROXY", "http://p:1"}, {"NO_PROXY", "10.0.0.0/8"}},
       "http://10.200.0.1/",
       ""},
      {"no_proxy cidr miss",
       {{"HTTP_PROXY", "http://p:1"}, {"NO_PROXY", "10.0.0.0/8"}},
       "http://11.0.0.1/",
       "http://p:1"},
      {"no_proxy v6 cidr",
       {{"HTTP_PROXY", "http://p:1"}, {"NO_PROXY", "fd00::/8"}},
       "http://[fd12::1]/",
       ""},
      {"lower no_proxy",
       {{"HTTP_PROXY", "http://p:1"}, {"no_proxy", "a.com"}},
       "http://a.com/",
       ""},
      {"cgi ignores HTTP_PROXY",
       {{"HTTP_PROXY", "http://p:1"}, {"REQUEST_METHOD", "GET"}},
       "http://a.com/",
       ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto env = [&](const char* name) -> std::optional<std::string> {
      if (auto it = c.env.find(name); it != c.env.end()) return it->second;
      return std::nullopt;
    };
    EXPECT_EQ(proxyForURL(c.url, env), c.proxy);
  }
}

TEST(HttpRedirectTest, CredentialsStayWithTheirHost) {
  struct Case {
    const char* from;
    const char* to;
    bool keep;
  };
  const Case cases[] = {
      {"http://portal.example/a", "http://portal.example/b", true},
      {"http://portal.example/a", "http://PORTAL.example:8443/b", true},
      {"http://portal.example/a", "http://cdn.portal.example/b", true},
      {"http://portal.example/a", "https://portal.example/b", true},
      {"http://portal.example/a", "http://cdn.example/b", false},
      {"http://portal.example/a", "http://evilportal.example/b", false},
      {"http://127.0.0.1:1/a", "http://localhost:1/b", false},
      {"https://portal.example/a", "http://portal.example/b", false},
      {"http://[::1]/a", "http://[::1]:8/b", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.from) + " -> " + c.to);
    EXPECT_EQ(sameOriginForCredentials(c.from, c.to), c.keep);
  }
}

TEST(HttpStatusTest, ReasonPhrasesAreTheStandardOnes) {
  HttpResponse r;
  r.status = 502;
  r.reason = "Whatever The Server Said";
  EXPECT_EQ(r.statusText(), "502 Bad Gateway");
  r.status = 418;
  EXPECT_EQ(r.statusText(), "418 I'm a teapot");
  r.status = 599;
  EXPECT_EQ(r.statusText(), "599 Whatever The Server Said");
  r.reason.clear();
  EXPECT_EQ(r.statusText(), "599");
}

TEST(HttpClientTest, DeliversHeadersOnceThenTheWholeBody) {
  TestServer server;
  const std::string big(3 * 1024 * 1024 + 7, 'x');
  server.on("GET", "/file", [&](const httplib::Request&, httplib::Response& res) {
    res.set_header("X-Extra", "yes");
    res.set_content(big, "application/octet-stream");
  });
  CollectingSink sink;
  auto client = newHttpClient();
  ASSERT_TRUE(client->send(get(server.url("/file")), sink));
  EXPECT_EQ(sink.responses, 1);
  EXPECT_EQ(sink.response.status, 200);
  EXPECT_EQ(sink.response.header("x-extra").value_or(""), "yes");
  EXPECT_EQ(sink.response.contentLength, static_cast<std::int64_t>(big.size()));
  EXPECT_FALSE(sink.response.decoded);
  EXPECT_EQ(sink.body, big);
}

TEST(HttpClientTest, SendsOnlyItsOwnDefaultsBesideTheGivenHeaders) {
  TestServer server;
  auto client = newHttpClient();
  CollectingSink sink;
  ASSERT_TRUE(client->send(get(server.url("/x/../%2E%2E/y")), sink));
  const auto plain = server.lastRequest();
  EXPECT_EQ(plain.target, "/x/../%2E%2E/y") << "the path must go out as built";
  std::vector<std::string> names;
  for (const auto& [name, value] : plain.headers) names.push_back(name);
  EXPECT_EQ(names, (std::vector<std::string>{"Accept-Encoding", "Host", "User-Agent"}));

  HttpRequest post = get(server.url("/p"), {{"Content-Type", "application/json"}});
  post.method = "POST";
  post.body = std::string(2 * 1024 * 1024, 'b');  // large enough for curl's Expect: 100-continue
  ASSERT_TRUE(client->send(post, sink));
  const auto sent = server.lastRequest();
  EXPECT_EQ(sent.method, "POST");
  EXPECT_EQ(sent.body, post.body);
  EXPECT_EQ(sent.header("Content-Length").value_or(""), std::to_string(post.body.size()));
  EXPECT_EQ(sent.header("Content-Type").value_or(""), "application/json");
  EXPECT_FALSE(sent.hasHeader("Expect"));
  EXPECT_FALSE(sent.hasHeader("Accept"));
}

TEST(HttpClientTest, RefusesHeaderValuesThatWouldSplitTheRequest) {
  TestServer server;
  CollectingSink sink;
  auto status = newHttpClient()->send(
      get(server.url("/x"), {{"Authorization", "Bearer a\r\nX-Injected: 1"}}), sink);
  ASSERT_FALSE(status);
  EXPECT_EQ(status.error().message,
            "Get \"" + server.url("/x") +
                "\": net/http: invalid header field value for \"Authorization\"");
  EXPECT_TRUE(server.requests().empty());
}

TEST(HttpClientTest, DecodesCompressedAnswers) {
  TestServer server;
  const std::string text(200000, 'z');
  server.on("GET", "/z", [&](const httplib::Request&, httplib::Response& res) {
    res.set_content(text, "text/plain");  // cpp-httplib compresses when the client offers it
  });
  CollectingSink sink;
  ASSERT_TRUE(newHttpClient()->send(get(server.url("/z")), sink));
  EXPECT_TRUE(sink.response.header("Content-Encoding").has_value());
  EXPECT_TRUE(sink.response.decoded);
  EXPECT_EQ(sink.response.contentLength, -1);
  EXPECT_EQ(sink.body, text);
}

TEST(HttpClientTest, ReportsTransportErrorsLikeGo) {
  const int port = brelvix::testing::unusedLoopbackPort();
  const std::string url = "http://127.0.0.1:" + std::to_string(port) + "/api/bootstrap";
  CollectingSink sink;
  auto status = newHttpClient()->send(get(url), sink);
  ASSERT_FALSE(status);
  EXPECT_EQ(status.error().kind, ErrorKind::Transport);
  EXPECT_EQ(status.error().message, "Get \"" + url + "\": dial tcp 127.0.0.1:" +
                                        std::to_string(port) + ": " +
                                        brelvix::testing::refusedConnectionReason());

  HttpRequest post = get("ftp://127.0.0.1/x");
  post.method = "POST";
  status = newHttpClient()->send(post, sink);
  ASSERT_FALSE(status);
  EXPECT_EQ(status.error().message, "Post \"ftp://127.0.0.1/x\": unsupported protocol scheme \"ftp\"");

  status = newHttpClient()->send(get("http://user:secret@127.0.0.1:" + std::to_string(port)), sink);
  ASSERT_FALSE(status);
  EXPECT_EQ(status.error().message.find("secret"), std::string::npos) << status.error().message;
  EXPECT_NE(status.error().message.find("user:***@"), std::string::npos);
}

TEST(HttpClientTest, ABodyCutShortIsAnError) {
  struct Case {
    std::string name;
    std::function<void(RawConnection&)> serve;
  };
  const std::vector<Case> cases = {
      {"closed before the announced length",
       [](RawConnection& c) { c.send("HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\nonly ten b"); }},
      {"reset",
       [](RawConnection& c) {
         c.send("HTTP/1.1 200 OK\r\nContent-Length: 100000\r\n\r\n" + std::string(5000, 'r'));
         std::this_thread::sleep_for(50ms);
         c.reset();
       }},
      {"chunked without its last chunk",
       [](RawConnection& c) {
         c.send("HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n5\r\nhello\r\n");
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    RawServer raw(c.serve);
    CollectingSink sink;
    auto status = newHttpClient()->send(get(raw.url("/f")), sink);
    ASSERT_FALSE(status);
    EXPECT_EQ(status.error().kind, ErrorKind::Transport);
    EXPECT_TRUE(status.error().message.starts_with("Get \"" + raw.url("/f") + "\": "))
        << status.error().message;
  }
}

TEST(HttpClientTest, ASinkThatStopsEndsAnAnswerThatNeverEnds) {
  // The server sends a little, then holds the connection open until it is destroyed: the test
  // only gets past send() because the sink stopped the transfer.
  RawServer raw([](RawConnection& c) {
    c.send("HTTP/1.1 200 OK\r\nContent-Length: 1000000\r\n\r\n0123456789");
    c.stall();
  });
  CollectingSink sink;
  sink.stopAfter = 10;
  ASSERT_TRUE(newHttpClient()->send(get(raw.url("/")), sink));
  EXPECT_EQ(sink.body, "0123456789");
}

TEST(HttpClientTest, FollowsRedirectsAsGoDoes) {
  TestServer server;
  server.on("POST", "/see-other", [&](const httplib::Request&, httplib::Response& res) {
    res.status = 303;
    res.set_header("Location", "/landed?x=1");
  });
  server.on("POST", "/temporary", [&](const httplib::Request&, httplib::Response& res) {
    res.status = 307;
    res.set_header("Location", server.url("/landed"));
  });
  server.on("GET", "/other-host", [&](const httplib::Request&, httplib::Response& res) {
    res.status = 302;
    res.set_header("Location", server.urlWithHost("localhost", "/landed"));
  });
  server.on("GET", "/no-location", [&](const httplib::Request&, httplib::Response& res) {
    res.status = 302;
    res.set_content("moved, maybe", "text/plain");
  });
  for (const char* method : {"GET", "POST"}) {
    server.on(method, "/landed", [](const httplib::Request& req, httplib::Response& res) {
      res.set_content("landed " + req.method + " " + req.body, "text/plain");
    });
  }
  server.on("GET", "/loop", [&](const httplib::Request&, httplib::Response& res) {
    res.status = 301;
    res.set_header("Location", "/loop");
  });
  auto client = newHttpClient();
  const std::vector<HttpHeader> auth = {{"Authorization", "Bearer t0k"}};

  HttpRequest post = get(server.url("/see-other"), auth);
  post.method = "POST";
  post.body = "{}";
  CollectingSink seeOther;
  ASSERT_TRUE(client->send(post, seeOther));
  EXPECT_EQ(seeOther.body, "landed GET ");
  EXPECT_EQ(server.lastRequest().target, "/landed?x=1");
  EXPECT_EQ(server.lastRequest().header("Authorization").value_or(""), "Bearer t0k");

  post.url = server.url("/temporary");
  CollectingSink temporary;
  ASSERT_TRUE(client->send(post, temporary));
  EXPECT_EQ(temporary.body, "landed POST {}");

  CollectingSink otherHost;
  ASSERT_TRUE(client->send(get(server.url("/other-host"), auth), otherHost));
  EXPECT_EQ(otherHost.response.url, server.urlWithHost("localhost", "/landed"));
  EXPECT_EQ(server.lastRequest().header("Host").value_or(""),
            "localhost:" + std::to_string(server.port()));
  EXPECT_FALSE(server.lastRequest().hasHeader("Authorization"));

  CollectingSink unmoved;
  ASSERT_TRUE(client->send(get(server.url("/no-location")), unmoved));
  EXPECT_EQ(unmoved.response.status, 302);
  EXPECT_EQ(unmoved.body, "moved, maybe");

  CollectingSink loop;
  auto status = client->send(get(server.url("/loop")), loop);
  ASSERT_FALSE(status);
  EXPECT_EQ(status.error().message,
            "Get \"" + server.url("/loop") + "\": stopped after 10 redirects");
  EXPECT_EQ(loop.responses, 0);
}

TEST(HttpClientTest, UsesTheProxyOfTheEnvironmentButNeverForLoopback) {
  TestServer proxy;
  proxy.fallback([](const httplib::Request&, httplib::Response& res) {
    res.set_content("via proxy", "text/plain");
  });
  support::EnvGuard env{{"HTTP_PROXY", proxy.url().c_str()},
                        {"NO_PROXY", nullptr},
                        {"no_proxy", nullptr},
                        {"REQUEST_METHOD", nullptr}};
  auto client = newHttpClient();

  CollectingSink proxied;
  ASSERT_TRUE(client->send(get("http://portal.invalid/api/bootstrap"), proxied));
  EXPECT_EQ(proxied.body, "via proxy");
  EXPECT_EQ(proxy.lastRequest().target, "http://portal.invalid/api/bootstrap");

  TestServer direct;
  CollectingSink loopback;
  ASSERT_TRUE(client->send(get(direct.url("/d")), loopback));
  EXPECT_EQ(loopback.response.status, 404);
  EXPECT_EQ(direct.requests().size(), 1u);
  EXPECT_EQ(proxy.requests().size(), 1u);
}

TEST(HttpClientTest, AStreamMayRunLongerThanItsLimitsWhileBytesKeepComing) {
  // One byte every 200 ms for about 1.4 s: past the 1 s idle limit and the exchange limit, but
  // never silent for long.
  RawServer raw([](RawConnection& c) {
    c.send("HTTP/1.1 200 OK\r\nContent-Length: 7\r\n\r\n");
    for (int i = 0; i < 7; ++i) {
      std::this_thread::sleep_for(200ms);
      if (!c.send("s")) return;
    }
  });
  const HttpLimits limits{1000ms, 1000ms, 1000ms};
  HttpRequest request = get(raw.url("/slow"));
  request.timing = HttpTiming::Stream;
  CollectingSink streamed;
  ASSERT_TRUE(newHttpClient(limits)->send(request, streamed));
  EXPECT_EQ(streamed.body, "sssssss");

  request.timing = HttpTiming::Exchange;
  CollectingSink exchanged;
  auto status = newHttpClient(limits)->send(request, exchanged);
  ASSERT_FALSE(status);
  EXPECT_EQ(status.error().message,
            "Get \"" + raw.url("/slow") + "\": time limit of 1 second exceeded while reading body");
}

TEST(HttpClientTest, AStreamFailsWhenSilentOrWithoutHeaders) {
  RawServer silentBody([](RawConnection& c) {
    c.send("HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\nabc");
    c.stall();
  });
  RawServer noHeaders([](RawConnection& c) { c.stall(); });
  const HttpLimits limits{60000ms, 500ms, 500ms};
  struct Case {
    std::string url;
    std::string reason;
  };
  for (const Case& c : {Case{silentBody.url("/"), "no data received for 500 milliseconds"},
                        Case{noHeaders.url("/"), "timeout awaiting response headers (500 milliseconds)"}}) {
    SCOPED_TRACE(c.reason);
    HttpRequest request = get(c.url);
    request.timing = HttpTiming::Stream;
    CollectingSink sink;
    auto status = newHttpClient(limits)->send(request, sink);
    ASSERT_FALSE(status);
    EXPECT_EQ(status.error().message, "Get \"" + c.url + "\": " + c.reason);
  }
}

}  // namespace
}  // namespace brelvix::http
