/*
 * Tests the styling helpers. style wraps text in an escape and a reset only while colour is on,
 * and colour is off exactly when NO_COLOR is non-empty, read afresh on every call. stripANSI drops
 * everything from ESC to the next "m". displayWidth counts code points outside such sequences
 * rather than terminal columns. EnvGuard sets the variables for a test's scope and puts them back
 * afterwards.
 */
#include "output/style.h"

#include <gtest/gtest.h>

#include <string>

#include "support/env_guard.h"

namespace brelvix::output {
namespace {

TEST(Style, WrapsInEscapesUnlessNoColorIsNonEmpty) {
  struct Case {
    const char* noColor;
    bool colour;
  };
  // An empty NO_COLOR counts as unset, and any non-empty value, even "false", turns colour off.
  const Case cases[] = {{nullptr, true}, {"", true}, {"1", false}, {"false", false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.noColor ? std::string("NO_COLOR=") + c.noColor : "NO_COLOR unset");
    support::EnvGuard env{{"NO_COLOR", c.noColor}};
    EXPECT_EQ(colorEnabled(), c.colour);
    if (c.colour) {
      EXPECT_EQ(style("\x1b[1m", "id"), "\x1b[1mid\x1b[0m");
      EXPECT_EQ(ok("OK"), "\x1b[32mOK\x1b[0m");
      EXPECT_EQ(danger("Unknown choice"), "\x1b[31mUnknown choice\x1b[0m");
      EXPECT_EQ(title("=="), "\x1b[1m\x1b[36m==\x1b[0m");
      // Empty text still gets both codes.
      EXPECT_EQ(ok(""), "\x1b[32m\x1b[0m");
    } else {
      EXPECT_EQ(style("\x1b[1m", "id"), "id");
      EXPECT_EQ(ok("OK"), "OK");
      EXPECT_EQ(danger("Unknown choice"), "Unknown choice");
      EXPECT_EQ(title("=="), "==");
    }
  }
}

TEST(Style, ReadsNoColorOnEveryCall) {
  support::EnvGuard env{{"NO_COLOR", nullptr}};
  EXPECT_EQ(ok("x"), "\x1b[32mx\x1b[0m");
  // Changing the variable mid-test changes the next result, so nothing is cached between calls.
  env.set("NO_COLOR", "1");
  EXPECT_EQ(ok("x"), "x");
  env.unset("NO_COLOR");
  EXPECT_EQ(ok("x"), "\x1b[32mx\x1b[0m");
}

TEST(StyleStripANSI, DropsFromEscapeToTheNextM) {
  struct Case {
    std::string in, want;
  };
  const Case cases[] = {
      {"", ""},
      {"plain text", "plain text"},
      {"\x1b[1mid\x1b[0m", "id"},
      {"\x1b[1m\x1b[36m==\x1b[0m x", "== x"},
      {"a\x1b[31", "a"},     // no "m" swallows the rest
      {"m\x1bxyzm!", "m!"},  // anything up to "m" counts as the sequence
      {"\x1b"
       "m\x1b"
       "m",
       ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.in));
    EXPECT_EQ(stripANSI(c.in), c.want);
  }
}

TEST(StyleDisplayWidth, CountsCodePointsOutsideEscapes) {
  EXPECT_EQ(displayWidth(""), 0u);
  EXPECT_EQ(displayWidth("Alpha"), 5u);
  // Escapes are skipped the same way stripANSI drops them, so only "name" counts: 4.
  EXPECT_EQ(displayWidth("\x1b[1mname\x1b[0m"), 4u);
  EXPECT_EQ(displayWidth("caf\u00e9"), 4u);
  EXPECT_EQ(displayWidth("\u4e16\u754c"), 2u);  // wide characters are one column each
  EXPECT_EQ(displayWidth("e\u0301"), 2u);       // and so are combining marks
  // Each invalid UTF-8 byte counts as one column.
  EXPECT_EQ(displayWidth("\xff\xfe"), 2u);
}

}  // namespace
}  // namespace brelvix::output
