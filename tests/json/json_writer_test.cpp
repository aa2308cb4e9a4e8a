/*
 * Tests the JSON writer's output for strings, floats, integers, pretty and compact layout,
 * container and optional overloads, and free-form values, and how it streams output to a
 * std::ostream. The `indented` and `parse` helpers go through the public `writeJSON` and
 * `decodeValue` entry points, so each case exercises the same path that callers use. Writing to a
 * stream adds a trailing newline, and the string-target `JsonWriter` does not, which is why
 * expectations differ by that final "\n". The last tests plug in custom stream buffers to check
 * how write failures are reported and how large the writes are.
 */
#include "json/json_writer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <limits>
#include <map>
#include <optional>
#include <sstream>
#include <streambuf>
#include <string>
#include <vector>

#include "json/record_json.h"

namespace brelvix::json {
namespace {

// Writes `value` through `writeJSON` in its default indented layout and records a failure if the
// returned Status is an error; the text still ends in the newline that `writeJSON` appends.
template <class T>
std::string indented(const T& value) {
  std::ostringstream out;
  EXPECT_TRUE(writeJSON(out, value).has_value());
  return out.str();
}

// The streamed message is evaluated only when the expectation fails, so `error()` is read only on
// a failed decode, and a null value is returned then so the test can go on.
json::JsonValue parse(std::string_view text) {
  auto value = json::decodeValue(text);
  EXPECT_TRUE(value.has_value()) << value.error().message;
  return value.value_or(json::JsonValue());
}

TEST(JsonWriterStrings, EscapeLikeGoWithHTMLEscaping) {
  struct Case {
    std::string in, want;
  };
  const Case cases[] = {
      {"", R"("")"},
      {"plain / text", R"("plain / text")"},
      {"a\"b\\c", R"("a\"b\\c")"},
      {"\n\r\t\b\f", R"("\n\r\t\b\f")"},
      {std::string("\0\x01\x1f\x0b", 4), R"("\u0000\u0001\u001f\u000b")"},
      {"\x7f", "\"\x7f\""},
      {"<a href='x'>&amp;</a>", R"("\u003ca href='x'\u003e\u0026amp;\u003c/a\u003e")"},
      {"\u2028 \u2029", R"("\u2028 \u2029")"},
      {"\u00e9\u4e16\U0001F600\u00a0\u0085\u2027", "\"\u00e9\u4e16\U0001F600\u00a0\u0085\u2027\""},
      {"a\xff"
       "b",
       R"("a\ufffdb")"},
      {"\xe4\xb8", R"("\ufffd\ufffd")"},
      {"\xed\xa0\x80", R"("\ufffd\ufffd\ufffd")"},
      {"\xc0\xaf<", R"("\ufffd\ufffd\u003c")"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.in));
    EXPECT_EQ(indented(c.in), c.want + "\n");
  }
}

TEST(JsonWriterNumbers, FloatsInGoForm) {
  struct Case {
    double in;
    std::string want;
  };
  // Digits are the shortest that read back to the same double. Plain decimal form is used from
  // 1e-6 up to below 1e21, and exponent form outside it: 9.9e-7 becomes "9.9e-7" and 1e21 becomes
  // "1e+21". The literal 9007199254740993.0 is already 2^53 as a double. NaN and infinity have no
  // JSON form and are written as null.
  const Case cases[] = {
      {1.5, "1.5"},
      {100.0, "100"},
      {-0.5, "-0.5"},
      {0.0, "0"},
      {-0.0, "-0"},
      {0.1, "0.1"},
      {1.0 / 3, "0.3333333333333333"},
      {123.456, "123.456"},
      {0.000001, "0.000001"},
      {0.0000012345, "0.0000012345"},
      {9.9e-7, "9.9e-7"},
      {1e-7, "1e-7"},
      {1.2345e-7, "1.2345e-7"},
      {1e-10, "1e-10"},
      {5e-324, "5e-324"},
      {1e20, "100000000000000000000"},
      {1.2345678901234568e20, "123456789012345680000"},
      {9.999999999999999e20, "999999999999999900000"},
      {1e21, "1e+21"},
      {-1e21, "-1e+21"},
      {1.5e300, "1.5e+300"},
      {1.7976931348623157e308, "1.7976931348623157e+308"},
      {9007199254740993.0, "9007199254740992"},
      {std::numeric_limits<double>::quiet_NaN(), "null"},
      {std::numeric_limits<double>::infinity(), "null"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.want);
    EXPECT_EQ(compactJSON(c.in), c.want + "\n");
  }
}

// Integers go out exactly at both 64-bit extremes, signed and unsigned, with no trip through
// double.
TEST(JsonWriterNumbers, IntegersExact) {
  EXPECT_EQ(compactJSON(std::int64_t{0}), "0\n");
  EXPECT_EQ(compactJSON(std::numeric_limits<std::int64_t>::min()), "-9223372036854775808\n");
  EXPECT_EQ(compactJSON(std::numeric_limits<std::uint64_t>::max()), "18446744073709551615\n");
  EXPECT_EQ(compactJSON(42), "42\n");
  EXPECT_EQ(compactJSON(true), "true\n");
  // A literal must not decay to bool.
  EXPECT_EQ(compactJSON("text"), "\"text\"\n");
}

// The same call sequence is run on both layouts. Pretty output indents by two spaces and puts ": "
// after keys, and an empty container stays as "{}" or "[]" on one line. Compact output has no
// whitespace at all, and neither string target gets a trailing newline.
TEST(JsonWriterLayout, IndentsMembersAndKeepsEmptyContainersShort) {
  auto build = [](JsonWriter& w) {
    w.beginObject();
    w.key("id");
    w.integer(1);
    w.key("list");
    w.beginArray();
    w.string("x");
    w.beginObject();
    w.key("<k>");
    w.boolean(false);
    w.endObject();
    w.endArray();
    w.key("emptyObject");
    w.beginObject();
    w.endObject();
    w.key("emptyList");
    w.beginArray();
    w.endArray();
    w.key("none");
    w.null();
    w.endObject();
  };
  std::string text;
  JsonWriter pretty(text);
  build(pretty);
  EXPECT_EQ(text, R"({
  "id": 1,
  "list": [
    "x",
    {
      "\u003ck\u003e": false
    }
  ],
  "emptyObject": {},
  "emptyList": [],
  "none": null
})");

  std::string compact;
  JsonWriter tight(compact, JsonWriter::Layout::Compact);
  build(tight);
  EXPECT_EQ(compact,
            R"({"id":1,"list":["x",{"\u003ck\u003e":false}],"emptyObject":{},"emptyList":[],)"
            R"("none":null})");
}

// An empty vector is "[]" while a disengaged optional is "null", and an engaged optional holding
// an empty vector is "[]" again. std::map iterates by byte order, so "B" (0x42) comes before "a"
// (0x61).
TEST(JsonWriterLayout, ContainerOverloads) {
  using Table = std::map<std::string, std::vector<std::int64_t>>;
  EXPECT_EQ(indented(std::vector<std::string>{}), "[]\n");
  EXPECT_EQ(indented(std::optional<std::vector<std::string>>{}), "null\n");
  EXPECT_EQ(indented(std::optional<std::vector<std::string>>{std::vector<std::string>{}}), "[]\n");
  EXPECT_EQ(indented(std::optional<Table>{}), "null\n");
  EXPECT_EQ(indented(Table{}), "{}\n");
  EXPECT_EQ(indented(Table{{"b", {2, 3}}, {"B", {}}, {"a", {1}}}),
            "{\n  \"B\": [],\n  \"a\": [\n    1\n  ],\n  \"b\": [\n    2,\n    3\n  ]\n}\n");
  EXPECT_EQ(compactJSON(std::vector<std::optional<std::string>>{"a", std::nullopt}),
            "[\"a\",null]\n");
}

TEST(JsonWriterFreeForm, SortsKeysByByteAndKeepsIntegersExact) {
  // Keys come out sorted by byte: "B" (0x42) < "_" (0x5f) < "a" < "z" < "é", whose first UTF-8
  // byte is 0xC3. Integers beyond double precision keep their digits. 1.50 is shortened to 1.5,
  // 1e2 to 100 and 0.1e-6 to 1e-7.
  const json::JsonValue value = parse(R"({
    "z": 1, "\u00e9": "<&>", "B": [], "_": {}, "a": {
      "y": null, "x": [true, false, 1.50, -3, 1e2, 18446744073709551615, 9007199254740993,
                       -9223372036854775808, 0.1e-6, 12345678901234567890123]
    }
  })");
  EXPECT_EQ(indented(value),
            "{\n"
            "  \"B\": [],\n"
            "  \"_\": {},\n"
            "  \"a\": {\n"
            "    \"x\": [\n"
            "      true,\n"
            "      false,\n"
            "      1.5,\n"
            "      -3,\n"
            "      100,\n"
            "      18446744073709551615,\n"
            "      9007199254740993,\n"
            "      -9223372036854775808,\n"
            "      1e-7,\n"
            "      12345678901234567890123\n"
            "    ],\n"
            "    \"y\": null\n"
            "  },\n"
            "  \"z\": 1,\n"
            "  \"\u00e9\": \"\\u003c\\u0026\\u003e\"\n"
            "}\n");
  EXPECT_EQ(compactJSON(value),
            R"({"B":[],"_":{},"a":{"x":[true,false,1.5,-3,100,18446744073709551615,)"
            R"(9007199254740993,-9223372036854775808,1e-7,12345678901234567890123],"y":null},)"
            "\"z\":1,\"\u00e9\":\"\\u003c\\u0026\\u003e\"}\n");
  EXPECT_EQ(indented(json::JsonValue{}), "null\n");
  EXPECT_EQ(indented(parse("\"s\"")), "\"s\"\n");
  EXPECT_EQ(indented(parse("[]")), "[]\n");
  EXPECT_EQ(indented(parse("{}")), "{}\n");
}

// Free-form values held in a typed map pick up the enclosing indentation depth rather than
// starting again at column zero.
TEST(JsonWriterFreeForm, InsideAnEnclosingDocument) {
  std::map<std::string, json::JsonValue> table;
  table.emplace("meta", parse(R"({"k":[1]})"));
  table.emplace("empty", json::JsonValue{});
  EXPECT_EQ(indented(table),
            "{\n  \"empty\": null,\n  \"meta\": {\n    \"k\": [\n      1\n    ]\n  }\n}\n");
}

// The 200000-deep value is built one level at a time in a loop, so only the writer's handling of
// depth is under test. A writer that recursed once per level would exhaust the stack at this
// depth.
TEST(JsonWriterFreeForm, DeepNestingDoesNotExhaustTheStack) {
  constexpr int kDepth = 200000;
  json::JsonValue value = json::JsonValue::array();
  for (int i = 1; i < kDepth; ++i) {
    std::vector<json::JsonValue> items;
    items.push_back(std::move(value));
    value = json::JsonValue::array(std::move(items));
  }
  const std::string text = std::string(kDepth, '[') + std::string(kDepth, ']');
  EXPECT_EQ(compactJSON(value), text + "\n");
}

// A stream buffer that takes a fixed number of bytes and then refuses everything.
class FullDisk : public std::streambuf {
 public:
  // `room` is the total number of bytes accepted over the buffer's lifetime.
  explicit FullDisk(std::size_t room) : room_(room) {}
  // Every byte accepted so far, in order, for comparing with the expected document.
  std::string taken;

 protected:
  // Accepts as much of `s` as the remaining room allows and returns that short count. With room 10
  // and a 30-byte write it keeps 10 and returns 10, and the short count makes the ostream fail.
  std::streamsize xsputn(const char* s, std::streamsize n) override {
    const auto k = static_cast<std::streamsize>(
        std::min<std::size_t>(room_ - taken.size(), static_cast<std::size_t>(n)));
    taken.append(s, static_cast<std::size_t>(k));
    return k;
  }
  // There is no put area, so every single-character write reaches `overflow` and fails even if
  // room remains.
  int_type overflow(int_type) override { return traits_type::eof(); }

 private:
  std::size_t room_;
};

// 50000 escaped strings make a document of well over a megabyte, so the stream path must write it
// in several pieces.
TEST(JsonWriterStream, WritesLargeDocumentsInPiecesAndReportsFailures) {
  std::vector<std::string> many(50000, "artifact <name> & more");
  std::string whole;
  JsonWriter w(whole);
  encode(w, many);
  // The string-target writer adds no newline, so one is appended to match what `writeJSON` emits.
  whole += '\n';
  EXPECT_EQ(indented(many), whole);

  // Every room size is smaller than the document, including 100000 bytes. Each must turn into an
  // error Status of kind File with the message "write error".
  for (std::size_t room : {std::size_t{0}, std::size_t{10}, std::size_t{100000}}) {
    SCOPED_TRACE(room);
    FullDisk disk(room);
    std::ostream out(&disk);
    const Status status = writeJSON(out, many);
    ASSERT_FALSE(status.has_value());
    EXPECT_EQ(status.error().message, "write error");
    EXPECT_EQ(status.error().kind, ErrorKind::File);
  }
  // Room of exactly the document's size is enough. This shows the writer emits no bytes beyond the
  // document and its newline.
  FullDisk roomy(whole.size());
  std::ostream out(&roomy);
  EXPECT_TRUE(writeJSON(out, many).has_value());
  EXPECT_EQ(roomy.taken, whole);
}

// Closing a deep value is a run of indented lines with no value between them: it goes out in
// pieces too, not as one piece the size of the document.
TEST(JsonWriterStream, ClosingADeepValueIsWrittenInPieces) {
  // Records everything written and the largest single `xsputn` call. The inherited `overflow`
  // fails, so any write that bypassed `xsputn` would fail the stream.
  class Pieces : public std::streambuf {
   public:
    std::string taken;
    std::size_t largest = 0;

   protected:
    std::streamsize xsputn(const char* s, std::streamsize n) override {
      taken.append(s, static_cast<std::size_t>(n));
      largest = std::max(largest, static_cast<std::size_t>(n));
      return n;
    }
  };
  // 2000 nested arrays in indented layout: line i carries 2i spaces on the way in and again on the
  // way out. That is about 2·2·(2000²/2) ≈ 8 million bytes, so the size check above 4,000,000
  // holds.
  json::JsonValue value = json::JsonValue::array();
  for (int i = 1; i < 2000; ++i) {
    std::vector<json::JsonValue> items;
    items.push_back(std::move(value));
    value = json::JsonValue::array(std::move(items));
  }
  std::string whole;
  JsonWriter w(whole);
  w.value(value);
  whole += '\n';
  ASSERT_GT(whole.size(), 4'000'000u);

  Pieces pieces;
  std::ostream out(&pieces);
  ASSERT_TRUE(writeJSON(out, value).has_value());
  EXPECT_EQ(pieces.taken, whole);
  // No single write may reach 128 KiB. A writer that built the run of closing lines as one string
  // would hand over megabytes at once.
  EXPECT_LT(pieces.largest, 2u * 64 * 1024);
}

}  // namespace
}  // namespace brelvix::json
