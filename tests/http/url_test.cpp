#include "http/url.h"

#include <gtest/gtest.h>

namespace brelvix::http {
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
    ASSERT_EQ(parts.has_value(), c.ok) << (parts ? "" : parts.error().message);
    if (!c.ok) continue;
    EXPECT_EQ(parts->scheme, c.scheme);
    EXPECT_EQ(parts->host, c.host);
    EXPECT_EQ(parts->hostname(), c.hostname);
    EXPECT_EQ(parts->port(), c.port);
  }
}

TEST(URLTest, DefaultPortsAndRedaction) {
  EXPECT_EQ(parseURL("http://h")->portOrDefault(), "80");
  EXPECT_EQ(parseURL("https://h")->portOrDefault(), "443");
  EXPECT_EQ(parseURL("https://h:8443")->portOrDefault(), "8443");
  EXPECT_EQ(redactPassword("https://me:secret@h/x?y=1"), "https://me:***@h/x?y=1");
  EXPECT_EQ(redactPassword("https://me@h/x"), "https://me@h/x");
  EXPECT_EQ(redactPassword("https://h/a@b:c"), "https://h/a@b:c");
}

TEST(URLTest, ParsesIPAddressesByGosRules) {
  auto v4 = [](unsigned char a, unsigned char b, unsigned char c, unsigned char d) {
    return IPAddress{0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xff, 0xff, a, b, c, d};
  };
  IPAddress loopback6{};
  loopback6[15] = 1;
  struct Case {
    std::string text;
    std::optional<IPAddress> want;
  };
  const std::vector<Case> cases = {
      {"127.0.0.1", v4(127, 0, 0, 1)},
      {"0.0.0.0", v4(0, 0, 0, 0)},
      {"255.255.255.255", v4(255, 255, 255, 255)},
      {"::1", loopback6},
      {"::ffff:10.1.2.3", v4(10, 1, 2, 3)},  // the same address as 10.1.2.3
      {"0000:0::1", loopback6},
      // Leading zeros could be octal to another reader: refused, also inside IPv6 text.
      {"010.0.0.1", std::nullopt},
      {"10.0.0.01", std::nullopt},
      {"::ffff:010.1.2.3", std::nullopt},
      {"256.0.0.1", std::nullopt},
      {"1.2.3", std::nullopt},
      {"1.2.3.4.", std::nullopt},
      {" 1.2.3.4", std::nullopt},
      {std::string("1.2.3.4\0", 8), std::nullopt},
      {"0x7f.0.0.1", std::nullopt},
      {"2130706433", std::nullopt},
      {"1::2::3", std::nullopt},
      {"12345::", std::nullopt},
      {"fe80::1%eth0", std::nullopt},
      {"[::1]", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(parseIP(c.text), c.want);
  }
}

}  // namespace
}  // namespace brelvix::http
