#include "api/json_scan.h"

#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

namespace brelvix::api {
namespace {

struct ValueCase {
  std::string input;
  std::string value;  // the first value as returned, when no error
  std::string error;  // the whole message, when one is expected
};

void expectFirstValue(const ValueCase& c) {
  SCOPED_TRACE("input: " + c.input);
  std::string repaired;
  const auto got = firstJsonValue(c.input, repaired);
  if (!c.error.empty()) {
    ASSERT_FALSE(got.has_value()) << "got value " << *got;
    EXPECT_EQ(got.error().message, c.error);
    EXPECT_EQ(got.error().kind, ErrorKind::Decode);
    return;
  }
  ASSERT_TRUE(got.has_value()) << got.error().message;
  EXPECT_EQ(std::string(*got), c.value);
}

TEST(JsonScanTest, FirstValueEndsWhereGoDecoderStops) {
  const std::vector<ValueCase> cases = {
      {" \t\r\n{\"a\": [1, 2]}  and more", "{\"a\": [1, 2]}", ""},
      {"{}{}", "{}", ""},
      {"[1,2]]", "[1,2]", ""},
      {"\"x\"y", "\"x\"", ""},
      {"123 456", "123", ""},
      {"123", "123", ""},  // a number at the end of the input is complete
      {"-0.5e+3,", "-0.5e+3", ""},
      {"01", "0", ""},  // a leading zero ends the number; the rest is trailing text
      {"truex", "true", ""},
      {"null", "null", ""},
      {"{\"k\\\"}\": \"v]\"} x", "{\"k\\\"}\": \"v]\"}", ""},
  };
  for (const auto& c : cases) expectFirstValue(c);
}

TEST(JsonScanTest, SyntaxErrorsUseGoWording) {
  const std::string end = "unexpected end of JSON input";
  const std::vector<ValueCase> cases = {
      {"", "", end},
      {" \n\t ", "", end},
      {"{\"a\":", "", end},
      {"[1, 2", "", end},
      {"\"open", "", end},
      {"tru", "", end},
      {"12.", "", end},
      {"x", "", "invalid character 'x' looking for beginning of value"},
      {"]", "", "invalid character ']' looking for beginning of value"},
      {"[1,]", "", "invalid character ']' looking for beginning of value"},
      {"{\"a\" 1}", "", "invalid character '1' after object key"},
      {"{\"a\":1 \"b\":2}", "", "invalid character '\"' after object key:value pair"},
      {"[1 2]", "", "invalid character '2' after array element"},
      {"{1:2}", "", "invalid character '1' looking for beginning of object key string"},
      {"{\"a\":1,}", "", "invalid character '}' looking for beginning of object key string"},
      {"\"a\x01\"", "", "invalid character '\\x01' in string literal"},
      {"\"a\nb\"", "", "invalid character '\\n' in string literal"},
      {"\"\\q\"", "", "invalid character 'q' in string escape code"},
      {"\"\\u12G4\"", "", "invalid character 'G' in \\u hexadecimal character escape"},
      {"-x", "", "invalid character 'x' in numeric literal"},
      {"1.x", "", "invalid character 'x' after decimal point in numeric literal"},
      {"1e+x", "", "invalid character 'x' in exponent of numeric literal"},
      {"trUe", "", "invalid character 'U' in literal true (expecting 'u')"},
      {"fals0", "", "invalid character '0' in literal false (expecting 'e')"},
      {"nil", "", "invalid character 'i' in literal null (expecting 'u')"},
      {"'a'", "", "invalid character '\\'' looking for beginning of value"},
      // A byte order mark is not JSON; Go names its first byte as a Latin-1 character.
      {"\xEF\xBB\xBF{}", "", "invalid character '\xC3\xAF' looking for beginning of value"},
      {"[\x80]", "", "invalid character '\\u0080' looking for beginning of value"},
  };
  for (const auto& c : cases) expectFirstValue(c);
}

TEST(JsonScanTest, RepairsInvalidUTF8AndLoneSurrogatesInsideStrings) {
  const std::string fffd = "\xEF\xBF\xBD";
  const std::vector<ValueCase> cases = {
      {"\"a\xFF"
       "b\"",
       "\"a" + fffd + "b\"", ""},
      // Each byte of a bad sequence is replaced on its own, as Go's decoder does.
      {"\"\xE2\x82\"", "\"" + fffd + fffd + "\"", ""},
      {"\"\xC0\x80\"", "\"" + fffd + fffd + "\"", ""},                        // overlong
      {"\"\xED\xA0\x80\"", "\"" + fffd + fffd + fffd + "\"", ""},             // encoded surrogate
      {"\"\xF4\x90\x80\x80\"", "\"" + fffd + fffd + fffd + fffd + "\"", ""},  // above U+10FFFF
      {"{\"k\xFE\": [\"\xE2\x82\xAC\xFF\"]}", "{\"k" + fffd + "\": [\"\xE2\x82\xAC" + fffd + "\"]}",
       ""},
      {"\"\\ud800\"", "\"\\uFFFD\"", ""},
      {"\"\\uDC00x\"", "\"\\uFFFDx\"", ""},
      {"\"\\ud800\\u0041\"", "\"\\uFFFD\\u0041\"", ""},
      {"\"\\ud83d\\ud83d\\ude00\"", "\"\\uFFFD\\ud83d\\ude00\"", ""},
      {"\"\\ud83d\"  tail \xFF", "\"\\uFFFD\"", ""},
      // Text that only looks like an escape after an escaped backslash is left alone.
      {"\"\\\\ud800\"", "\"\\\\ud800\"", ""},
      // Outside strings nothing is repaired: the parser's error stands.
      {"[\xFF]", "", "invalid character '\xC3\xBF' looking for beginning of value"},
  };
  for (const auto& c : cases) expectFirstValue(c);
}

TEST(JsonScanTest, CleanTextIsNotCopied) {
  const std::string text = "  {\"name\": \"caf\xC3\xA9 \\ud83d\\ude00\"} rest";
  std::string repaired;
  const auto got = firstJsonValue(text, repaired);
  ASSERT_TRUE(got.has_value());
  EXPECT_EQ(got->data(), text.data() + 2);
  EXPECT_TRUE(repaired.empty());
}

TEST(JsonScanTest, NestingBeyondMaxDepthFails) {
  const auto nested = [](std::size_t depth, std::string_view open, std::string_view close) {
    std::string text;
    for (std::size_t i = 0; i < depth; ++i) text += open;
    text += "0";
    for (std::size_t i = 0; i < depth; ++i) text += close;
    return text;
  };
  std::string repaired;
  EXPECT_TRUE(firstJsonValue(nested(kMaxJsonDepth, "[", "]"), repaired).has_value());
  EXPECT_TRUE(firstJsonValue(nested(kMaxJsonDepth, "{\"a\":", "}"), repaired).has_value());

  for (const auto& text : {nested(kMaxJsonDepth + 1, "[", "]"),
                           nested(kMaxJsonDepth + 1, "{\"a\":", "}"), std::string(1000000, '[')}) {
    const auto got = firstJsonValue(text, repaired);
    ASSERT_FALSE(got.has_value());
    EXPECT_NE(got.error().message.find("exceeded max depth"), std::string::npos)
        << got.error().message;
  }
}

// Feeds the document in the given pieces and returns end(), or npos when the scanner still
// wants more.
std::size_t scanInPieces(const std::vector<std::string_view>& pieces) {
  JsonPrefixScanner scanner;
  for (const auto piece : pieces) {
    if (scanner.feed(piece)) return scanner.end();
  }
  return std::string::npos;
}

TEST(JsonScanTest, PrefixScannerFindsTheEndAcrossEveryChunkSplit) {
  struct Case {
    std::string doc;
    std::size_t end;  // npos: not complete within the document
  };
  const std::vector<Case> cases = {
      {"{\"a\":\"x\\\"}y\",\"b\":[1,-2.5e3,{\"c\":null}],\"d\":true} tail", 48},
      {"  [\"\\\\\", \"\\u00e9\\ud83d\\ude00\", false]\n", 37},
      {"\"caf\xC3\xA9 \xF0\x9F\x98\x80]\"!", 13},
      {"123 456", 3},
      {"-0.5e10]", 7},
      {"truefalse", 4},
      {"{} {}", 2},
      {"123", std::string::npos},  // a number needs the byte after it
      {"{\"a\": [1, 2", std::string::npos},
      // Text that cannot be JSON needs no more input either: the end is past the bad byte.
      {"{\"a\" 1}", 6},
      {"\xEF\xBB\xBF{}", 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE("doc: " + c.doc);
    const std::string_view doc = c.doc;
    EXPECT_EQ(scanInPieces({doc}), c.end);
    for (std::size_t i = 0; i <= doc.size(); ++i) {
      EXPECT_EQ(scanInPieces({doc.substr(0, i), doc.substr(i)}), c.end) << "split at " << i;
      for (std::size_t j = i; j <= doc.size(); ++j) {
        ASSERT_EQ(scanInPieces({doc.substr(0, i), doc.substr(i, j - i), doc.substr(j)}), c.end)
            << "split at " << i << " and " << j;
      }
    }
    std::vector<std::string_view> bytes;
    for (std::size_t i = 0; i < doc.size(); ++i) bytes.push_back(doc.substr(i, 1));
    EXPECT_EQ(scanInPieces(bytes), c.end);
  }
}

TEST(JsonScanTest, PrefixScannerAgreesWithFirstValue) {
  // What the scanner stops at is what decoding later takes as the first value.
  const std::string doc = "\r\n {\"artifacts\": [{\"id\": \"a\\u0022b\"}], \"n\": 1}{\"x\":2}";
  JsonPrefixScanner scanner;
  ASSERT_TRUE(scanner.feed(doc));
  std::string repaired;
  const auto value = firstJsonValue(doc, repaired);
  ASSERT_TRUE(value.has_value());
  EXPECT_EQ(value->data() + value->size(), doc.data() + scanner.end());
  // Further chunks after the end change nothing.
  EXPECT_TRUE(scanner.feed("more"));
  EXPECT_EQ(value->data() + value->size(), doc.data() + scanner.end());
}

}  // namespace
}  // namespace brelvix::api
