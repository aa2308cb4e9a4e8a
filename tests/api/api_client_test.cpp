/*
 * Tests the portal API client against a local HTTP test server and a raw socket server that can
 * stall, reset or stream without end. They check URL checking and joining, the path and headers
 * each operation sends, how error answers become messages, the size, decoding and time limits on
 * answers, and the login and licence-report bodies. Several tests end only because the client
 * stops reading, so a regression there shows as a hang rather than a failure.
 */
#include "api/api_client.h"

#include <gtest/gtest.h>

#include <chrono>
#include <functional>

#include "http/http.h"
#include "json/record_json.h"
#include "support/test_server.h"

namespace brelvix::api {
namespace {

using brelvix::testing::RawConnection;
using brelvix::testing::RawServer;
using brelvix::testing::TestServer;
using namespace std::chrono_literals;

// The body and content type are captured by value, so the handler outlives the call that made it.
// An empty body sets no content, so the answer carries no Content-Type.
httplib::Server::Handler reply(int status, std::string body,
                               std::string type = "application/json") {
  return [=](const httplib::Request&, httplib::Response& res) {
    res.status = status;
    if (!body.empty()) res.set_content(body, type.c_str());
  };
}

// Records a test failure when construction fails, with the client's error message.
APIClient client(const std::string& url, const std::string& token = "") {
  auto made = NewAPIClient(url, token);
  EXPECT_TRUE(made) << made.error().message;
  return std::move(*made);
}

// Names in the order the recorded request keeps them; the expected lists below are written in that
// order.
std::vector<std::string> headerNames(const brelvix::testing::RecordedRequest& request) {
  std::vector<std::string> names;
  for (const auto& [name, value] : request.headers) names.push_back(name);
  return names;
}

TEST(NewAPIClientTest, ChecksAndTrimsThePortalURL) {
  struct Case {
    std::string url;
    std::string base;   // empty when refused
    std::string error;  // empty when accepted
  };
  const std::vector<Case> cases = {
      {"  http://127.0.0.1:8080///  ", "http://127.0.0.1:8080", ""},
      {"https://portal.example/portal/", "https://portal.example/portal", ""},
      {"ftp://portal.example", "ftp://portal.example", ""},  // the scheme is not examined here
      {"", "", "portal URL is required"},
      {" \t/// ", "", "portal URL is required"},
      {"localhost:8080", "", "invalid portal URL \"localhost:8080\""},
      {"portal.example/x", "", "invalid portal URL \"portal.example/x\""},
      {"http://", "", "invalid portal URL \"http:\""},
      {"http://host:port", "", "invalid portal URL \"http://host:port\""},
      {"http://a\"b\x01", "", "invalid portal URL \"http://a\\\"b\\x01\""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.url);
    auto made = NewAPIClient(c.url, "  tok  ");
    if (c.error.empty()) {
      ASSERT_TRUE(made) << made.error().message;
      EXPECT_EQ(made->baseURL(), c.base);
      // The token is trimmed the same way as the URL.
      EXPECT_EQ(made->token(), "tok");
    } else {
      ASSERT_FALSE(made);
      EXPECT_EQ(made.error().message, c.error);
    }
  }
}

TEST(APIClientTest, AbsURLJoinsRelativePathsToTheBase) {
  // The trailing slash of the base is dropped, and a relative path is joined with one slash
  // whether or not it starts with one.
  APIClient c = client("http://127.0.0.1:1/portal/");
  EXPECT_EQ(c.absURL("api/x"), "http://127.0.0.1:1/portal/api/x");
  EXPECT_EQ(c.absURL("/api/x"), "http://127.0.0.1:1/portal/api/x");
  EXPECT_EQ(c.absURL("https://cdn.example/f"), "https://cdn.example/f");
  EXPECT_EQ(c.absURL("HTTP://cdn.example/f"), "http://127.0.0.1:1/portal/HTTP://cdn.example/f");
}

TEST(APIClientTest, EachOperationSendsOneRequestToItsPath) {
  TestServer server;
  server.fallback(reply(200, "{}"));
  // The triple slash on the base is dropped, so every expected target starts with "/portal/api".
  APIClient c = client(server.url("/portal///"), "tok");
  struct Case {
    std::string name;
    std::function<Status()> call;
    std::string method, target;
  };
  // Drops the value of any Result so that all calls fit one Status signature.
  auto ok = [](auto result) -> Status {
    if (!result) return fail(result.error());
    return {};
  };
  // Product identifiers are escaped as single path segments: the slash, space, '?', ';' and ','
  // become %XX, and "." or ".." become %2E forms so they cannot move the request to another path.
  const std::vector<Case> cases = {
      {"bootstrap", [&] { return ok(c.Bootstrap()); }, "GET", "/portal/api/bootstrap"},
      {"dashboard", [&] { return ok(c.Dashboard("a/b c")); }, "GET",
       "/portal/api/client/a%2Fb%20c/dashboard"},
      {"dot dot", [&] { return ok(c.Dashboard("..")); }, "GET",
       "/portal/api/client/%2E%2E/dashboard"},
      {"dot", [&] { return ok(c.Releases(".")); }, "GET", "/portal/api/client/%2E/releases"},
      {"artifacts", [&] { return ok(c.Artifacts("p?x;y,z")); }, "GET",
       "/portal/api/client/p%3Fx%3By%2Cz/artifacts"},
      {"license", [&] { return ok(c.License("p1")); }, "GET", "/portal/api/client/p1/license"},
      {"feeds", [&] { return ok(c.Feeds("p1")); }, "GET", "/portal/api/client/p1/feeds"},
      {"manifest", [&] { return ok(c.Manifest("p1")); }, "GET",
       "/portal/api/client/p1/download-manifest"},
      {"report", [&] { return c.UploadLicenseReport("p1", json::JsonValue::object()); }, "POST",
       "/portal/api/client/p1/license-report"},
  };
  for (const auto& tc : cases) {
    SCOPED_TRACE(tc.name);
    const std::size_t before = server.requests().size();
    ASSERT_TRUE(tc.call());
    ASSERT_EQ(server.requests().size(), before + 1);
    const auto sent = server.lastRequest();
    EXPECT_EQ(sent.method, tc.method);
    EXPECT_EQ(sent.target, tc.target);
    EXPECT_EQ(sent.header("Authorization").value_or(""), "Bearer tok");
    EXPECT_EQ(sent.header("Accept").value_or(""), "application/json");
    // Only POST carries a body, so only it may send Content-Type.
    EXPECT_EQ(sent.hasHeader("Content-Type"), tc.method == "POST");
  }
}

TEST(APIClientTest, SetsExactlyItsThreeHeaders) {
  TestServer server;
  server.fallback(reply(200, R"({"ok":true,"token":"t"})"));
  // Without a token no Authorization header is sent at all, rather than an empty one.
  APIClient anonymous = client(server.url());
  ASSERT_TRUE(anonymous.Bootstrap());
  EXPECT_EQ(headerNames(server.lastRequest()),
            (std::vector<std::string>{"Accept", "Accept-Encoding", "Host", "User-Agent"}));

  ASSERT_TRUE(anonymous.Login("a@b.c", "pw"));
  EXPECT_EQ(headerNames(server.lastRequest()),
            (std::vector<std::string>{"Accept", "Accept-Encoding", "Content-Length", "Content-Type",
                                      "Host", "User-Agent"}));
  EXPECT_EQ(server.lastRequest().header("Content-Type").value_or(""), "application/json");

  // Login stores the token from its answer, so later calls are authorised with it.
  ASSERT_TRUE(anonymous.Bootstrap());  // now with the token of the login answer
  EXPECT_EQ(server.lastRequest().header("Authorization").value_or(""), "Bearer t");
}

TEST(APIClientTest, AFailedAnswerCarriesThePortalsOwnMessage) {
  struct Case {
    int status;
    std::string body;
    std::string message;
  };
  // The portal's message is the "error" field only when the body is exactly one JSON value,
  // optionally padded with white space, whose error is a non-empty string. Otherwise the trimmed
  // body is the message. A body that is empty or blank gives the status code and reason phrase
  // instead.
  const std::vector<Case> cases = {
      {404, R"({"error":"product not found"})", "product not found"},
      {502, "", "502 Bad Gateway"},
      {500, R"({"message":"x"})", R"({"message":"x"})"},
      {400, R"({"error":""})", R"({"error":""})"},
      {403, "  \n denied \t\n", "denied"},
      // Only a body that is one JSON value and nothing more is an error record.
      {409, R"({"error":"Taken"} trailing)", R"({"error":"Taken"} trailing)"},
      {500, " {\"error\":\"a\"} \n", "a"},
      {500, R"({"error":"a"}{"error":"b"})", R"({"error":"a"}{"error":"b"})"},
      {500, R"({"error":"a")", R"({"error":"a")"},
      {401, R"({"error":7})", R"({"error":7})"},
      {503, "   ", "503 Service Unavailable"},
      {302, "", "302 Found"},  // a redirect without Location is not followed
      {304, "", "304 Not Modified"},
  };
  TestServer server;
  APIClient c = client(server.url());
  for (const auto& tc : cases) {
    SCOPED_TRACE(tc.status);
    server.on("GET", "/api/bootstrap", reply(tc.status, tc.body));
    auto result = c.Bootstrap();
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().message, tc.message);
    // Every non-2xx answer, redirects included, has kind Status and the status code in detail.
    EXPECT_EQ(result.error().kind, ErrorKind::Status);
    EXPECT_EQ(result.error().detail, tc.status);
  }
}

TEST(APIClientTest, ReadsAtMostOneMebibyteOfAFailedAnswer) {
  // The server would send far more and then hold the connection: the call returns only because
  // the client stops reading at the cap.
  RawServer raw([](RawConnection& conn) {
    // Twenty 64 KiB blocks come to 1.25 MiB, more than the cap. The message holds exactly 1 MiB of
    // them.
    conn.send("HTTP/1.1 500 Internal Server Error\r\nContent-Length: 100000000\r\n\r\n");
    const std::string block(64 * 1024, 'e');
    for (int i = 0; i < 20; ++i) {
      // send fails once the client has closed the connection, which ends the handler.
      if (!conn.send(block)) return;
    }
    conn.stall();
  });
  APIClient c = client(raw.url());
  auto result = c.Bootstrap();
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().message, std::string(1024 * 1024, 'e'));
}

TEST(APIClientTest, AFailedAnswerCutShortStillGivesWhatWasRead) {
  RawServer raw([](RawConnection& conn) {
    // The header promises 500 bytes, but only eleven arrive before the reset. The message is built
    // from those eleven instead of being replaced by a transport error.
    conn.send("HTTP/1.1 503 Service Unavailable\r\nContent-Length: 500\r\n\r\nmaintenance");
    conn.reset();
  });
  auto result = client(raw.url()).Bootstrap();
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().message, "maintenance");
}

TEST(APIClientTest, DecodesOnlyTheFirstJSONValue) {
  TestServer server;
  server.on("GET", "/api/bootstrap", reply(200, R"({"mode":"client"} {"mode":"other"} junk)"));
  // An empty success body is a decode error, not an empty record.
  server.on("GET", "/api/client/p/dashboard", reply(200, ""));
  // A field of the wrong JSON type fails the whole decode.
  server.on("GET", "/api/client/p/releases", reply(200, R"({"releases": 5})"));
  APIClient c = client(server.url());
  auto bootstrap = c.Bootstrap();
  ASSERT_TRUE(bootstrap) << bootstrap.error().message;
  EXPECT_EQ(bootstrap->Mode, "client");

  auto empty = c.Dashboard("p");
  ASSERT_FALSE(empty);
  EXPECT_EQ(empty.error().message, "unexpected end of JSON input");

  EXPECT_FALSE(c.Releases("p"));
}

TEST(APIClientTest, StopsReadingOnceTheFirstValueIsComplete) {
  // After the value the server either holds the connection open or keeps sending: in both cases
  // the call returns only because the client stopped the transfer.
  const std::string value = R"({"mode":"client","products":[{"id":"p1"}]})";
  RawServer stalls([&](RawConnection& conn) {
    // The value is split across two sends, so the client must recognise its end within a body that
    // claims 100 MB.
    conn.send("HTTP/1.1 200 OK\r\nContent-Length: 100000000\r\n\r\n" + value.substr(0, 10));
    conn.send(value.substr(10) + "\n");
    conn.stall();
  });
  RawServer streams([&](RawConnection& conn) {
    conn.send("HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n");
    const std::string chunk = std::string(4096, ' ') + "[1,2,3]";
    std::string framed = std::to_string(value.size()) + "\r\n" + value + "\r\n";
    // After the first chunk carries the value, chunks of padding and an array follow until the
    // client closes the connection; the chunk sizes are written in hex.
    while (conn.send(framed)) {
      char size[16];
      std::snprintf(size, sizeof size, "%zx", chunk.size());
      framed = std::string(size) + "\r\n" + chunk + "\r\n";
    }
  });
  for (RawServer* raw : {&stalls, &streams}) {
    auto bootstrap = client(raw->url()).Bootstrap();
    ASSERT_TRUE(bootstrap) << bootstrap.error().message;
    ASSERT_TRUE(bootstrap->Products.has_value());
    EXPECT_EQ(bootstrap->Products->at(0).ID, "p1");
  }
}

TEST(APIClientTest, RefusesAGoodAnswerBeyondTheSizeLimit) {
  // The server never ends its list: only the limit ends the call.
  RawServer endless([](RawConnection& conn) {
    conn.send("HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n");
    std::string items;
    // Each chunk repeats 1000 products, and the list is never closed.
    for (int i = 0; i < 1000; ++i) items += R"({"id":"p"},)";
    std::string framed = "e\r\n{\"products\":[\r\n";
    char size[16];
    std::snprintf(size, sizeof size, "%zx", items.size());
    while (conn.send(framed)) framed = std::string(size) + "\r\n" + items + "\r\n";
  });
  APIClient c = client(endless.url());
  c.setMaxAnswerBody(1024 * 1024);
  auto bootstrap = c.Bootstrap();
  ASSERT_FALSE(bootstrap);
  EXPECT_EQ(bootstrap.error().message,
            "Get \"" + endless.url() + "/api/bootstrap\": answer larger than 1 MiB");

  // A value complete within the limit is taken, whatever follows it.
  TestServer server;
  // The value ends within 4096 bytes. The 5000 spaces and the "x" after it are never read, so the
  // answer is accepted.
  server.on("GET", "/api/bootstrap", reply(200, R"({"mode":"m"})" + std::string(5000, ' ') + "x"));
  APIClient small = client(server.url());
  small.setMaxAnswerBody(4096);
  auto within = small.Bootstrap();
  ASSERT_TRUE(within) << within.error().message;
  EXPECT_EQ(within->Mode, "m");
  // The same bytes in the other order put the start of the value beyond the limit, so it is
  // refused.
  server.on("GET", "/api/bootstrap", reply(200, std::string(5000, ' ') + R"({"mode":"m"})"));
  auto beyond = small.Bootstrap();
  ASSERT_FALSE(beyond);
  EXPECT_EQ(beyond.error().message,
            "Get \"" + server.url() + "/api/bootstrap\": answer larger than 4096 bytes");
}

// An endless list of empty records, each a dozen strings once decoded: the decoding budget ends
// the call long before the size limit would.
TEST(APIClientTest, RefusesAnAnswerThatDecodesToFarMoreThanItsSize) {
  RawServer endless([](RawConnection& conn) {
    conn.send("HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n");
    std::string items;
    // Each "{}" is three bytes on the wire with its comma, but decodes to a full record.
    for (int i = 0; i < 10000; ++i) items += "{},";
    std::string framed = "e\r\n{\"artifacts\":[\r\n";
    char size[16];
    std::snprintf(size, sizeof size, "%zx", items.size());
    while (conn.send(framed)) framed = std::string(size) + "\r\n" + items + "\r\n";
  });
  auto artifacts = client(endless.url()).Artifacts("edge");
  ASSERT_FALSE(artifacts);
  // The decoding budget reports kind Decode, unlike the plain size limit.
  EXPECT_EQ(artifacts.error().kind, ErrorKind::Decode);
  EXPECT_EQ(artifacts.error().message,
            "Get \"" + endless.url() +
                "/api/client/edge/artifacts\": answer decodes to more than 6 times its size "
                "plus 32 MiB");
}

TEST(APIClientTest, DecodesACompressedAnswer) {
  TestServer server;
  std::string big = R"({"mode":"client","products":[)";
  // Two thousand product records make the body large, and the test checks that every one is
  // decoded.
  for (int i = 0; i < 2000; ++i) big += std::string(i ? "," : "") + R"({"id":"product-)" + std::to_string(i) + "\"}";
  big += "]}";
  server.on("GET", "/api/bootstrap", reply(200, big));
  APIClient c = client(server.url());
  auto bootstrap = c.Bootstrap();
  ASSERT_TRUE(bootstrap) << bootstrap.error().message;
  EXPECT_EQ(bootstrap->Products->size(), 2000u);
  // The request offers Accept-Encoding, which the client sends on every call.
  EXPECT_TRUE(server.lastRequest().hasHeader("Accept-Encoding"));
}

TEST(APIClientTest, ReportsNoAnswerAsTheTransportDoes) {
  const int port = brelvix::testing::unusedLoopbackPort();
  const std::string base = "http://127.0.0.1:" + std::to_string(port);
  auto result = client(base).Bootstrap();
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().kind, ErrorKind::Transport);
  // The message names the method in Go style ("Get"), the quoted URL, and a dial error with the
  // system's reason for refusing the connection.
  EXPECT_EQ(result.error().message, "Get \"" + base + "/api/bootstrap\": dial tcp 127.0.0.1:" +
                                        std::to_string(port) + ": " +
                                        brelvix::testing::refusedConnectionReason());

  auto login = client(base).Login("a@b", "c");
  ASSERT_FALSE(login);
  // POST calls are named "Post" in the same way.
  EXPECT_TRUE(login.error().message.starts_with("Post \"" + base + "/api/auth/login\": "));
}

TEST(APIClientTest, TheTimeLimitCoversTheBodyToo) {
  RawServer raw([](RawConnection& conn) {
    // Headers and part of the body arrive in time; the limit must still end the call while the
    // body is being read.
    conn.send("HTTP/1.1 200 OK\r\nContent-Length: 1000\r\n\r\n{\"mode\":");
    conn.stall();
  });
  auto made =
      NewAPIClient(raw.url(), "", http::newHttpClient(http::HttpLimits{1000ms, 1000ms, 1000ms}));
  ASSERT_TRUE(made);
  auto result = made->Bootstrap();
  ASSERT_FALSE(result);
  // The duration in the message is spelt out in words, as "1 second".
  EXPECT_EQ(result.error().message, "Get \"" + raw.url("/api/bootstrap") +
                                        "\": time limit of 1 second exceeded while reading body");
}

TEST(APIClientLoginTest, SendsTheBodyInItsOwnOrder) {
  TestServer server;
  server.on("POST", "/api/auth/login", reply(200, R"({"ok":true,"token":" t0k "})"));
  APIClient c = client(server.url(), "old");
  auto session = c.Login("  User@Example.COM \n", " pa<ss& ");
  ASSERT_TRUE(session) << session.error().message;
  const auto sent = server.lastRequest();
  EXPECT_EQ(sent.body,
            "{\"email\":\"user@example.com\",\"method\":\"password\",\"password\":"
            "\" pa\\u003css\\u0026 \"}\n");
  // The login request itself still carries the token the client held before.
  EXPECT_EQ(sent.header("Authorization").value_or(""), "Bearer old");
  EXPECT_EQ(c.token(), " t0k ");  // kept exactly as received
}

TEST(APIClientLoginTest, RefusesVendorsAndAnswersWithoutAToken) {
  struct Case {
    std::string answer;
    std::string error;  // empty when the login succeeds
  };
  // A vendor actor scope or a mode of exactly "vendor" is refused even when a token is present;
  // the mode is compared with case, so "Vendor" logs in. A token that is blank after trimming
  // counts as missing, and a token of the wrong type gives the decoder's message.
  const std::vector<Case> cases = {
      {R"({"actor":{"scope":"vendor"},"token":"t"})",
       "brelvix CLI is client-only; use the web portal for vendor administration"},
      {R"({"mode":"vendor","token":"t"})",
       "brelvix CLI is client-only; use the web portal for vendor administration"},
      {R"({"actor":{"scope":"vendor"}})",
       "brelvix CLI is client-only; use the web portal for vendor administration"},
      {R"({"mode":"Vendor","token":"t"})", ""},
      {R"({"token":"   "})", "login response did not include a session token"},
      {R"({"ok":true})", "login response did not include a session token"},
      {R"({"token":5})", "json: cannot unmarshal number into field Session.token of type string"},
  };
  TestServer server;
  for (const auto& tc : cases) {
    SCOPED_TRACE(tc.answer);
    server.on("POST", "/api/auth/login", reply(200, tc.answer));
    APIClient c = client(server.url(), "before");
    auto session = c.Login("a@b.c", "pw");
    if (tc.error.empty()) {
      ASSERT_TRUE(session) << session.error().message;
      EXPECT_EQ(c.token(), "t");
    } else {
      ASSERT_FALSE(session);
      EXPECT_EQ(session.error().message, tc.error);
      // A refused login leaves the earlier token in place.
      EXPECT_EQ(c.token(), "before");
    }
  }
}

TEST(APIClientTest, UploadsTheReportAndWantsAnObjectBack) {
  TestServer server;
  APIClient c = client(server.url(), "tok");
  const json::JsonValue report = *json::decodeObject(R"({"z":1,"a":{"y":"<b>","b":[true,null]}})");
  struct Case {
    std::string answer;
    bool ok;
  };
  // Only a JSON object or null is accepted as the answer; an array, a string or an empty body
  // fails.
  for (const auto& tc : std::vector<Case>{{R"({"accepted":true})", true},
                                          {"null", true},
                                          {"[1]", false},
                                          {"\"done\"", false},
                                          {"", false}}) {
    SCOPED_TRACE(tc.answer);
    server.on("POST", "/api/client/p1/license-report", reply(200, tc.answer));
    EXPECT_EQ(c.UploadLicenseReport("p1", report).has_value(), tc.ok);
    EXPECT_EQ(server.lastRequest().body,
              "{\"a\":{\"b\":[true,null],\"y\":\"\\u003cb\\u003e\"},\"z\":1}\n");
  }
}

}  // namespace
}  // namespace brelvix::api
