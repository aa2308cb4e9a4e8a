/*
 * Checks that parseURL splits text into scheme, host, hostname and port, and rejects malformed
 * text; it also checks portOrDefault and redactPassword.
 */
#include "api/url.h"

#include <gtest/gtest.h>

namespace brelvix::api {
namespace {

TEST(URLTest, SplitsLikeGo) {
  struct Case {
    std::string text;
    bool ok;
    std::string scheme, host, hostname, port;
  };
  const std::vector<Case> cases = {
      {"http://portal.example:8080/base", true, "http", "portal.example:8080", "portal.example",
       "8080"},
      {"HTTPS://Portal.Example", true, "https", "Portal.Example", "Portal.Example", ""},
      {"localhost:8080", true, "localhost", "", "", ""},  // scheme "localhost", no host
      {"http:opaque", true, "http", "", "", ""},
      {"http://", true, "http", "", "", ""},
      {"http:///path", true, "http", "", "", ""},
      {"http://:8080", true, "http", ":8080", "", "8080"},
      {"http://u:p@h:1/x?q#f", true, "http", "h:1", "h", "1"},
      {"http://[::1]:9/", true, "http", "[::1]:9", "::1", "9"},
      {"ftp://files.example/x", true, "ftp", "files.example", "files.example", ""},
      {"portal.example/x", true, "", "", "", ""},
      {"127.0.0.1:8080", false, "", "", "", ""},  // first path segment holds a colon
      {":foo", false, "", "", "", ""},
      {"http://host:port/", false, "", "", "", ""},
      {"http://ho st/", false, "", "", "", ""},
      {"http://host/%zz", false, "", "", "", ""},
      {"http://host/#%zz", false, "", "", "", ""},
      {"http://ho%41st/", false, "", "", "", ""},
      {"http://h\tx/", false, "", "", "", ""},
      {"http://us er@h/", false, "", "", "", ""},
      {"http://[::1/", false, "", "", "", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    auto parts = parseURL(c.text);
    // A parse result that disagrees with ok stops this case; the parser's message is shown only
    // when parsing failed.
    ASSERT_EQ(parts.has_value(), c.ok) << (parts ? "" : parts.error().message);
    if (!c.ok) continue;
    EXPECT_EQ(parts->scheme, c.scheme);
    EXPECT_EQ(parts->host, c.host);
    // hostname drops the port and any brackets: "[::1]:9" gives "::1", and ":8080" gives an empty
    // hostname.
    EXPECT_EQ(parts->hostname(), c.hostname);
    EXPECT_EQ(parts->port(), c.port);
  }
}

// portOrDefault falls back to 80 or 443 by scheme; redactPassword masks only the password in the
// userinfo, leaving a user-only form and an '@' in the path unchanged.
TEST(URLTest, DefaultPortsAndRedaction) {
  EXPECT_EQ(parseURL("http://h")->portOrDefault(), "80");
  EXPECT_EQ(parseURL("https://h")->portOrDefault(), "443");
  EXPECT_EQ(parseURL("https://h:8443")->portOrDefault(), "8443");
  EXPECT_EQ(redactPassword("https://me:secret@h/x?y=1"), "https://me:***@h/x?y=1");
  EXPECT_EQ(redactPassword("https://me@h/x"), "https://me@h/x");
  EXPECT_EQ(redactPassword("https://h/a@b:c"), "https://h/a@b:c");
}

}  // namespace
}  // namespace brelvix::api
