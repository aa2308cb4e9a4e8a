#include "json/json_scan.h"

#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

namespace brelvix::json {
namespace {

// Writes down what the reader reports, one token per part: { } [ ] k:KEY s:TEXT n:LITERAL true
// false null.
class Recorder final : public JsonHandler {
 public:
  std::string parts;
  bool beginObject() override { return add("{"); }
  bool key(std::string_view name) override { return add("k:" + std::string(name)); }
  bool endObject() override { return add("}"); }
  bool beginArray() override { return add("["); }
  bool endArray() override { return add("]"); }
  bool string(std::string&& text) override { return add("s:" + text); }
  bool number(std::string_view literal) override { return add("n:" + std::string(literal)); }
  bool boolean(bool value) override { return add(value ? "true" : "false"); }
  bool null() override { return add("null"); }
  bool wantsText(bool) override { return true; }

 private:
  bool add(const std::string& part) {
    if (!parts.empty()) parts += ' ';
    parts += part;
    return true;
  }
};

struct Outcome {
  std::string parts;
  std::size_t consumed = 0;
  std::string error;  // empty when the text reads
};

Outcome read(const std::vector<std::string_view>& pieces,
             JsonExtent extent = JsonExtent::FirstValue) {
  Recorder recorder;
  JsonReader reader(recorder, extent);
  for (const auto piece : pieces) {
    if (reader.feed(piece)) break;
  }
  const auto finished = reader.finish();
  Outcome outcome{recorder.parts, reader.consumed(), ""};
  if (!finished) {
    EXPECT_EQ(finished.error().kind, ErrorKind::Decode);
    outcome.error = finished.error().message;
  }
  return outcome;
}

Outcome read(std::string_view text, JsonExtent extent = JsonExtent::FirstValue) {
  return read(std::vector<std::string_view>{text}, extent);
}

TEST(JsonReaderTest, FirstValueEndsWhereGoDecoderStops) {
  struct Case {
    std::string input;
    std::string parts;
    std::size_t consumed;
  };
  const std::vector<Case> cases = {
      {" \t\r\n{\"a\": [1, 2]}  and more", "{ k:a [ n:1 n:2 ] }", 17},
      {"{}{}", "{ }", 2},
      {"[1,2]]", "[ n:1 n:2 ]", 5},
      {"\"x\"y", "s:x", 3},
      {"123 456", "n:123", 3},
      {"123", "n:123", 3},  // a number at the end of the input is complete
      {"-0.5e+3,", "n:-0.5e+3", 7},
      {"01", "n:0", 1},  // a leading zero ends the number; the rest is trailing text
      {"truex", "true", 4},
      {"[false,null]", "[ false null ]", 12},
      {"{\"k\\\"}\": \"v]\"} x", "{ k:k\"} s:v] }", 14},
      {"[{\"a\":{}},[[]],-1]", "[ { k:a { } } [ [ ] ] n:-1 ]", 18},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE("input: " + c.input);
    const Outcome got = read(c.input);
    EXPECT_EQ(got.error, "");
    EXPECT_EQ(got.parts, c.parts);
    EXPECT_EQ(got.consumed, c.consumed);
  }
}

TEST(JsonReaderTest, SyntaxErrorsUseGoWording) {
  const std::string end = "unexpected end of JSON input";
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"", end},
      {" \n\t ", end},
      {"{\"a\":", end},
      {"[1, 2", end},
      {"\"open", end},
      {"tru", end},
      {"12.", end},
      {"x", "invalid character 'x' looking for beginning of value"},
      {"]", "invalid character ']' looking for beginning of value"},
      {"[1,]", "invalid character ']' looking for beginning of value"},
      {"{\"a\" 1}", "invalid character '1' after object key"},
      {"{\"a\":1 \"b\":2}", "invalid character '\"' after object key:value pair"},
      {"[1 2]", "invalid character '2' after array element"},
      {"{1:2}", "invalid character '1' looking for beginning of object key string"},
      {"{\"a\":1,}", "invalid character '}' looking for beginning of object key string"},
      {"\"a\x01\"", "invalid character '\\x01' in string literal"},
      {"\"a\nb\"", "invalid character '\\n' in string literal"},
      {"\"\\q\"", "invalid character 'q' in string escape code"},
      {"\"\\u12G4\"", "invalid character 'G' in \\u hexadecimal character escape"},
      {"-x", "invalid character 'x' in numeric literal"},
      {"1.x", "invalid character 'x' after decimal point in numeric literal"},
      {"1e+x", "invalid character 'x' in exponent of numeric literal"},
      {"trUe", "invalid character 'U' in literal true (expecting 'u')"},
      {"fals0", "invalid character '0' in literal false (expecting 'e')"},
      {"nil", "invalid character 'i' in literal null (expecting 'u')"},
      {"'a'", "invalid character '\\'' looking for beginning of value"},
      // A byte order mark is not JSON; Go names its first byte as a Latin-1 character.
      {"\xEF\xBB\xBF{}", "invalid character '\xC3\xAF' looking for beginning of value"},
      {"[\x80]", "invalid character '\\u0080' looking for beginning of value"},
      // Outside strings nothing is repaired: the byte is the error.
      {"[\xFF]", "invalid character '\xC3\xBF' looking for beginning of value"},
  };
  for (const auto& [input, error] : cases) {
    SCOPED_TRACE("input: " + input);
    EXPECT_EQ(read(input).error, error);
  }
}

TEST(JsonReaderTest, WholeTextAllowsOnlyWhiteSpaceAfterTheValue) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {" {\"a\":1} \n\t\r", ""},
      {"12 ", ""},
      {"12", ""},
      {"{\"error\":\"a\"} trailing", "invalid character 't' after top-level value"},
      {"{} {}", "invalid character '{' after top-level value"},
      {"12x", "invalid character 'x' after top-level value"},
      {"\"s\"\"", "invalid character '\"' after top-level value"},
      {"null\xFF", "invalid character '\xC3\xBF' after top-level value"},
      {"[1] // note", "invalid character '/' after top-level value"},
  };
  for (const auto& [input, error] : cases) {
    SCOPED_TRACE("input: " + input);
    EXPECT_EQ(read(input, JsonExtent::WholeText).error, error);
  }
}

TEST(JsonReaderTest, RepairsInvalidUTF8AndLoneSurrogatesInsideStrings) {
  const std::string fffd = "\xEF\xBF\xBD";
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"\"a\xFF"
       "b\"",
       "s:a" + fffd + "b"},
      // Each byte of a bad sequence is replaced on its own, as Go's decoder does.
      {"\"\xE2\x82\"", "s:" + fffd + fffd},
      {"\"\xC0\x80\"", "s:" + fffd + fffd},                        // overlong
      {"\"\xED\xA0\x80\"", "s:" + fffd + fffd + fffd},             // encoded surrogate
      {"\"\xF4\x90\x80\x80\"", "s:" + fffd + fffd + fffd + fffd},  // above U+10FFFF
      {"\"\xE2\x82\\u0041\"", "s:" + fffd + fffd + "A"},
      {"\"caf\xC3\xA9 \xF0\x9F\x98\x80\"", "s:caf\xC3\xA9 \xF0\x9F\x98\x80"},
      {"{\"k\xFE\": [\"\xE2\x82\xAC\xFF\"]}", "{ k:k" + fffd + " [ s:\xE2\x82\xAC" + fffd + " ] }"},
      {"\"\\ud800\"", "s:" + fffd},
      {"\"\\uDC00x\"", "s:" + fffd + "x"},
      {"\"\\ud800\\u0041\"", "s:" + fffd + "A"},
      {"\"\\ud800\\n\"", "s:" + fffd + "\n"},
      {"\"\\ud83d\\ud83d\\ude00\"", "s:" + fffd + "\xF0\x9F\x98\x80"},
      {"\"\\ud83d\"  tail \xFF", "s:" + fffd},
      {"\"\\uD83D\\uDE00\\u00e9\\u20AC\\u0000\"",
       std::string("s:\xF0\x9F\x98\x80\xC3\xA9\xE2\x82\xAC\0", 12)},
      {R"("\"\\\/\b\f\n\r\t")", "s:\"\\/\b\f\n\r\t"},
      // Text that only looks like an escape after an escaped backslash is left alone.
      {"\"\\\\ud800\"", "s:\\ud800"},
  };
  for (const auto& [input, parts] : cases) {
    SCOPED_TRACE("input: " + input);
    const Outcome got = read(input);
    EXPECT_EQ(got.error, "");
    EXPECT_EQ(got.parts, parts);
  }
}

TEST(JsonReaderTest, NestingBeyondMaxDepthFails) {
  const auto nested = [](std::size_t depth, std::string_view open, std::string_view close) {
    std::string text;
    for (std::size_t i = 0; i < depth; ++i) text += open;
    text += "0";
    for (std::size_t i = 0; i < depth; ++i) text += close;
    return text;
  };
  EXPECT_EQ(read(nested(kMaxJsonDepth, "[", "]")).error, "");
  EXPECT_EQ(read(nested(kMaxJsonDepth, "{\"a\":", "}")).error, "");

  for (const auto& text : {nested(kMaxJsonDepth + 1, "[", "]"),
                           nested(kMaxJsonDepth + 1, "{\"a\":", "}"), std::string(1000000, '[')}) {
    EXPECT_EQ(read(text).error, text[0] == '[' ? "invalid character '[' exceeded max depth"
                                               : "invalid character '{' exceeded max depth");
  }
}

// A chunk may end anywhere: inside a string, an escape, a surrogate pair, a UTF-8 sequence or a
// number. The reader reports the same parts and stops at the same byte whatever the split.
TEST(JsonReaderTest, SameOutcomeAcrossEveryChunkSplit) {
  const std::vector<std::string> docs = {
      "{\"a\":\"x\\\"}y\",\"b\":[1,-2.5e3,{\"c\":null}],\"d\":true} tail",
      "  [\"\\\\\", \"\\u00e9\\ud83d\\ude00\\ud800\", false]\n",
      "\"caf\xC3\xA9 \xF0\x9F\x98\x80\xE2\x82]\"!",
      "123 456",
      "-0.5e10]",
      "truefalse",
      "{} {}",
      "123",
      "{\"a\": [1, 2",
      "{\"a\" 1}",
      "\xEF\xBB\xBF{}",
  };
  for (const auto& doc : docs) {
    SCOPED_TRACE("doc: " + doc);
    const std::string_view text = doc;
    const Outcome whole = read(text);
    const auto same = [&](const Outcome& got) {
      return got.parts == whole.parts && got.consumed == whole.consumed && got.error == whole.error;
    };
    for (std::size_t i = 0; i <= text.size(); ++i) {
      for (std::size_t j = i; j <= text.size(); ++j) {
        ASSERT_TRUE(same(read({text.substr(0, i), text.substr(i, j - i), text.substr(j)})))
            << "split at " << i << " and " << j;
      }
    }
    std::vector<std::string_view> bytes;
    for (std::size_t i = 0; i < text.size(); ++i) bytes.push_back(text.substr(i, 1));
    EXPECT_TRUE(same(read(bytes)));
  }
}

// A handler that refuses a part stops getting parts, but the syntax of the rest is still checked.
TEST(JsonReaderTest, AStoppedHandlerGetsNoMoreParts) {
  class StopAtNumber final : public JsonHandler {
   public:
    int parts = 0;
    bool beginObject() override { return ++parts > 0; }
    bool key(std::string_view) override { return ++parts > 0; }
    bool endObject() override { return ++parts > 0; }
    bool beginArray() override { return ++parts > 0; }
    bool endArray() override { return ++parts > 0; }
    bool string(std::string&&) override { return ++parts > 0; }
    bool number(std::string_view) override { return ++parts < 0; }
    bool boolean(bool) override { return ++parts > 0; }
    bool null() override { return ++parts > 0; }
    bool wantsText(bool) override { return true; }
  };
  StopAtNumber handler;
  JsonReader reader(handler, JsonExtent::FirstValue);
  EXPECT_FALSE(reader.feed(R"({"a": 1, "b": "x", "c": [)"));
  EXPECT_TRUE(reader.feed("]} rest"));
  EXPECT_TRUE(reader.finish().has_value());
  EXPECT_EQ(handler.parts, 3);  // {, k:a and the refused number

  StopAtNumber broken;
  JsonReader brokenReader(broken, JsonExtent::FirstValue);
  brokenReader.feed(R"({"a": 1, "b": ])");
  EXPECT_EQ(brokenReader.finish().error().message,
            "invalid character ']' looking for beginning of value");
}

}  // namespace
}  // namespace brelvix::json
