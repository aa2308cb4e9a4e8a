/*
 * Tests reading answers from a stream and login's flag parsing. promptLine writes the prompt, then
 * reads one line and trims white space, including Unicode spaces and a trailing CR. promptPassword
 * on an App built from plain streams reads the same way. parseLoginOptions starts from the global
 * profile and lets a --profile flag replace it.
 */
#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "app/app.h"
#include "app/login.h"
#include "app/prompt.h"

namespace brelvix::app {
namespace {

TEST(PromptLineTest, WritesThePromptAndReturnsOneTrimmedLine) {
  struct Case {
    std::string name;
    std::string input;
    std::vector<std::string> want;  // one answer per prompt
  };
  // At end of input every further prompt still writes its text and returns an empty string, so
  // "tail" gives "tail" and then "".
  const std::vector<Case> cases = {
      {"lines in turn", "a@example.com\nsecond\n", {"a@example.com", "second"}},
      {"white space and CRLF", "  spaced out \t\r\n", {"spaced out"}},
      {"unicode white space", "\u00a0x\u2003\n", {"x"}},
      {"last line without newline", "tail", {"tail", ""}},
      {"end of input", "", {"", ""}},
      {"empty line", "\nnext\n", {"", "next"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::istringstream in(c.input);
    std::ostringstream out;
    std::vector<std::string> got;
    for (std::size_t i = 0; i < c.want.size(); ++i) got.push_back(promptLine(in, out, "Q: "));
    EXPECT_EQ(got, c.want);
    std::string prompts;
    for (std::size_t i = 0; i < c.want.size(); ++i) prompts += "Q: ";
    EXPECT_EQ(out.str(), prompts);
  }
}

TEST(PromptPasswordTest, InputThatIsNoTerminalIsReadAsATrimmedLine) {
  std::istringstream in("  pass word  \nrest\n");
  std::ostringstream out;
  std::ostringstream err;
  App app(in, out, err);  // no descriptor: a stream of the test's own
  // The stream is not a terminal, so the password is read like any line: trimmed at both ends,
  // inner space kept, and the prompt written to out. The next line stays in the stream for
  // promptLine.
  EXPECT_EQ(app.promptPassword(in, "Password: "), "pass word");
  EXPECT_EQ(out.str(), "Password: ");
  EXPECT_EQ(promptLine(in, out, ""), "rest");
}

TEST(LoginFlagsTest, ProfileDefaultsToTheGlobalOptionAndTheFlagWins) {
  struct Case {
    std::string name;
    std::string global;
    Words words;
    LoginOptions want;
  };
  // An empty -profile= replaces the global profile with an empty one. The password keeps its
  // spaces. "extra" ends flag parsing, so the later --portal is ignored. Braced LoginOptions list
  // portal, email, password, profile and product in that order.
  const std::vector<Case> cases = {
      {"nothing", "", {}, {}},
      {"global profile", "work", {}, {.profile = "work"}},
      {"flag wins", "work", {"--profile", "home"}, {.profile = "home"}},
      {"flag given empty", "work", {"-profile="}, {}},
      {"all five, positional ignored",
       "",
       {"-portal", "http://p", "--email=E@x", "--password", " pw ", "-profile", "p", "-product",
        "x", "extra", "--portal", "ignored"},
       {"http://p", "E@x", " pw ", "p", "x"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto got = parseLoginOptions(GlobalOptions{c.global, false}, c.words);
    ASSERT_TRUE(got.has_value()) << got.error().message;
    EXPECT_EQ(got->portal, c.want.portal);
    EXPECT_EQ(got->email, c.want.email);
    EXPECT_EQ(got->password, c.want.password);
    EXPECT_EQ(got->profile, c.want.profile);
    EXPECT_EQ(got->product, c.want.product);
  }

  // An unknown flag, and a value flag at the end of the words, come back as the flag parser's
  // messages.
  auto bad = parseLoginOptions({}, {"--token", "x"});
  ASSERT_FALSE(bad.has_value());
  EXPECT_EQ(bad.error().message, "flag provided but not defined: -token");
  bad = parseLoginOptions({}, {"--email"});
  ASSERT_FALSE(bad.has_value());
  EXPECT_EQ(bad.error().message, "flag needs an argument: -email");
}

}  // namespace
}  // namespace brelvix::app
