/*
 * Tests decoding JSON text into typed records, into free-form `JsonValue` trees and objects, and
 * encoding records back to text. Decoding follows the rules and error messages of Go's
 * encoding/json. Keys match exactly or else by case folding, with the later key winning. Null
 * leaves a field at its default, only the first value is read, and a wrong kind fails the whole
 * answer with a path. Nesting is capped at 10000 levels, and a size budget refuses text that would
 * build far more than its length. Free-form numbers keep their literal text, objects come out
 * sorted with the last duplicate kept, and deep values are handled without recursion. Encoding
 * writes fields in declaration order under their JSON names, and written records decode back
 * unchanged.
 */
#include "json/record_json.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <map>
#include <nlohmann/json.hpp>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "api/records.h"
#include "download/download_result.h"
#include "support/small_stack.h"

namespace brelvix::api {
namespace {

using json::compactJSON;
using json::decodeObject;
using json::decodeRecord;
using json::decodeValue;
using json::JsonExtent;
using json::JsonValue;
using json::JsonWriter;
using json::writeJSON;

// The decoding error of text into R, or "" when it decodes.
template <class R>
std::string decodeError(std::string_view text) {
  // Returns "" on success. Otherwise it also checks that the error kind is Decode, so every
  // expected message in these tests is implicitly a decoding error.
  const auto got = decodeRecord<R>(text);
  if (got) return "";
  EXPECT_EQ(got.error().kind, ErrorKind::Decode);
  return got.error().message;
}

// The same key "artifacts" binds to an int64 count in Release and to a list of Artifact in
// Dashboard. A release nested inside a dashboard still reads it as a count.
TEST(RecordDecodeTest, ArtifactsKeyIsACountInAReleaseAndAListElsewhere) {
  const auto release = decodeRecord<Release>(R"({"version": "2.0", "artifacts": 3})");
  ASSERT_TRUE(release.has_value()) << release.error().message;
  EXPECT_EQ(release->Version, "2.0");
  EXPECT_EQ(release->ArtifactCount, 3);

  // Kind errors name the JSON kind, the record and field, and the target type in Go spelling, such
  // as []Artifact or int64.
  EXPECT_EQ(decodeError<Dashboard>(R"({"artifacts": 3})"),
            "json: cannot unmarshal number into field Dashboard.artifacts of type []Artifact");
  EXPECT_EQ(decodeError<Release>(R"({"artifacts": []})"),
            "json: cannot unmarshal array into field Release.artifacts of type int64");

  const auto dashboard =
      decodeRecord<Dashboard>(R"({"latestRelease": {"artifacts": 2}, "artifacts": [{"id": "a"}]})");
  ASSERT_TRUE(dashboard.has_value()) << dashboard.error().message;
  EXPECT_EQ(dashboard->LatestRelease.ArtifactCount, 2);
  ASSERT_TRUE(dashboard->Artifacts.has_value());
  ASSERT_EQ(dashboard->Artifacts->size(), 1u);
  EXPECT_EQ((*dashboard->Artifacts)[0].ID, "a");
}

TEST(RecordDecodeTest, KeysMatchExactlyElseIgnoringCase) {
  struct Case {
    std::string json;
    std::int64_t sizeMB;
  };
  // An exact key match is tried first, then a case-insensitive one with Unicode folding. "size_mb"
  // matches nothing, so SizeMB stays 0. Among keys that reach the same field, document order
  // decides and the last one wins, whether exact or folded. A null does not overwrite an earlier
  // value, so {2, null} keeps 2.
  const std::vector<Case> cases = {
      {R"({"sizeMb": 7})", 7},
      {R"({"SIZEMB": 7})", 7},
      {R"({"SizeMB": 7})", 7},
      {R"({"sizemb": 7})", 7},
      {"{\"\xC5\xBFizeMb\": 7}", 7},  // U+017F, long s, folds to s
      {R"({"size_mb": 7})", 0},
      // Keys are taken in document order and a later one for the same field wins.
      {R"({"SIZEMB": 1, "sizeMb": 2})", 2},
      {R"({"sizeMb": 2, "SIZEMB": 1})", 1},
      {R"({"sizeMb": 2, "sizeMb": 5})", 5},
      {R"({"sizeMb": 2, "sizeMb": null})", 2},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.json);
    const auto artifact = decodeRecord<Artifact>(c.json);
    ASSERT_TRUE(artifact.has_value()) << artifact.error().message;
    EXPECT_EQ(artifact->SizeMB, c.sizeMB);
  }

  // "published" does not reach Published, while "PublishedAt" does by case folding. "FIXEDIN"
  // folds onto FixedIn.
  const auto advisory = decodeRecord<Advisory>(R"({"published": "2024-01-01", "FIXEDIN": "1.2"})");
  ASSERT_TRUE(advisory.has_value());
  EXPECT_EQ(advisory->Published, "");
  EXPECT_EQ(advisory->FixedIn, "1.2");
  EXPECT_EQ(decodeRecord<Advisory>(R"({"PublishedAt": "x"})")->Published, "x");
}

TEST(RecordDecodeTest, IntegerFieldsTakeOnlyInt64Literals) {
  struct Case {
    std::string value;
    std::string error;  // "" when it decodes
    std::int64_t daysLeft;
  };
  // Only integer literals in int64 range are accepted. 12.0 fails even though its value is whole,
  // as do exponents and out-of-range digits, and the message quotes the literal. Other kinds are
  // named without their text. "-0" gives 0, and null leaves the default 0.
  const std::string into = " into field License.daysLeft of type int64";
  const std::vector<Case> cases = {
      {"12", "", 12},
      {"-3", "", -3},
      {"-0", "", 0},
      {"null", "", 0},
      {"9223372036854775807", "", INT64_MAX},
      {"-9223372036854775808", "", INT64_MIN},
      {"12.5", "json: cannot unmarshal number 12.5" + into, 0},
      {"1e2", "json: cannot unmarshal number 1e2" + into, 0},
      {"12.0", "json: cannot unmarshal number 12.0" + into, 0},
      {"9223372036854775808", "json: cannot unmarshal number 9223372036854775808" + into, 0},
      {"-9223372036854775809", "json: cannot unmarshal number -9223372036854775809" + into, 0},
      {"1e400", "json: cannot unmarshal number 1e400" + into, 0},
      {"\"12\"", "json: cannot unmarshal string" + into, 0},
      {"true", "json: cannot unmarshal bool" + into, 0},
      {"[12]", "json: cannot unmarshal array" + into, 0},
      {"{}", "json: cannot unmarshal object" + into, 0},
  };
  for (const auto& c : cases) {
    // Plan is set before daysLeft in every case, so a success also proves that the fields around
    // the tested one decoded normally.
    const std::string json = R"({"plan": "pro", "daysLeft": )" + c.value + "}";
    SCOPED_TRACE(json);
    const auto license = decodeRecord<License>(json);
    if (!c.error.empty()) {
      ASSERT_FALSE(license.has_value());
      EXPECT_EQ(license.error().message, c.error);
      continue;
    }
    ASSERT_TRUE(license.has_value()) << license.error().message;
    EXPECT_EQ(license->DaysLeft, c.daysLeft);
    EXPECT_EQ(license->Plan, "pro");
  }
}

TEST(RecordDecodeTest, WrongKindsFailTheWholeAnswerNamingThePath) {
  struct Case {
    std::string json;
    std::string error;
  };
  // The message names the record type that holds the bad field and then the dotted key path from
  // the root, such as License.license.daysLeft. A bad list element or map value reports the path
  // of the list or map field with no index, and the element's type. A top-level kind mismatch
  // reads "into value of type Dashboard".
  const std::vector<Case> cases = {
      {R"({"license": {"daysLeft": "12"}})",
       "json: cannot unmarshal string into field License.license.daysLeft of type int64"},
      {R"({"product": {"id": 5}})",
       "json: cannot unmarshal number into field Product.product.id of type string"},
      {R"({"product": {"capabilities": ["a", 1]}})",
       "json: cannot unmarshal number into field Product.product.capabilities of type string"},
      {R"({"product": {"capabilities": "a"}})",
       "json: cannot unmarshal string into field Product.product.capabilities of type []string"},
      {R"({"license": []})",
       "json: cannot unmarshal array into field Dashboard.license of type License"},
      {R"({"license": {"signatureVerified": "true"}})",
       "json: cannot unmarshal string into field License.license.signatureVerified of type bool"},
      {R"({"license": {"signatureVerified": 1}})",
       "json: cannot unmarshal number into field License.license.signatureVerified of type bool"},
      {R"({"artifacts": [{"id": "a"}, {"sizeMb": 1.5}]})",
       "json: cannot unmarshal number 1.5 into field Artifact.artifacts.sizeMb of type int64"},
      {R"({"installation": {"feedVersions": {"core": 3}}})",
       "json: cannot unmarshal number into field Installation.installation.feedVersions of type "
       "string"},
      {R"({"installation": {"feedVersions": ["core"]}})",
       "json: cannot unmarshal array into field Installation.installation.feedVersions of type "
       "map[string]string"},
      {R"({"audit": [{"metadata": [1]}]})",
       "json: cannot unmarshal array into field AuditRecord.audit.metadata of type object"},
      {R"({"audit": [{"metadata": "x"}]})",
       "json: cannot unmarshal string into field AuditRecord.audit.metadata of type object"},
      // The first wrong value in document order is the one reported.
      {R"({"product": {"name": 1}, "license": {"daysLeft": "x"}})",
       "json: cannot unmarshal number into field Product.product.name of type string"},
      {R"([])", "json: cannot unmarshal array into value of type Dashboard"},
      {R"("x")", "json: cannot unmarshal string into value of type Dashboard"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.json);
    EXPECT_EQ(decodeError<Dashboard>(c.json), c.error);
  }
}

TEST(RecordDecodeTest, NullAndAbsenceLeaveFieldsEmpty) {
  // A null string becomes "", and a null or absent list stays a disengaged optional. A top-level
  // "null" yields a default record.
  const auto empty = decodeRecord<Bootstrap>(R"({"mode": null, "actor": null, "products": null})");
  ASSERT_TRUE(empty.has_value());
  EXPECT_EQ(empty->Mode, "");
  EXPECT_FALSE(empty->Products.has_value());
  EXPECT_FALSE(decodeRecord<Bootstrap>("{}")->Products.has_value());
  EXPECT_FALSE(decodeRecord<Bootstrap>("null")->Products.has_value());

  // An empty array is different from null: it gives an engaged, empty optional.
  const auto none = decodeRecord<Bootstrap>(R"({"products": []})");
  ASSERT_TRUE(none->Products.has_value());
  EXPECT_TRUE(none->Products->empty());

  // Null elements keep their default value, as in Go.
  const auto some = decodeRecord<Bootstrap>(
      R"({"products": [{"id": "p1", "capabilities": ["a", null, "b"]}, null]})");
  ASSERT_TRUE(some.has_value()) << some.error().message;
  // The trailing null element still produces a record: all its fields are at their defaults and
  // its Capabilities is disengaged, not empty.
  ASSERT_EQ(some->Products->size(), 2u);
  EXPECT_EQ((*some->Products)[0].Capabilities, (std::vector<std::string>{"a", "", "b"}));
  EXPECT_EQ((*some->Products)[1].ID, "");
  EXPECT_FALSE((*some->Products)[1].Capabilities.has_value());

  const auto installation =
      decodeRecord<Installation>(R"({"feedVersions": {"b": "2", "a": "1", "c": null}})");
  ASSERT_TRUE(installation.has_value());
  // Map members are kept in key order regardless of input order, and a null map value becomes "".
  EXPECT_EQ(installation->FeedVersions,
            (std::map<std::string, std::string>{{"a", "1"}, {"b", "2"}, {"c", ""}}));
  EXPECT_FALSE(decodeRecord<Installation>(R"({"feedVersions": null})")->FeedVersions.has_value());

  // A null free-form field stays a null `JsonValue` rather than an empty object.
  const auto audit = decodeRecord<AuditRecord>(R"({"metadata": null})");
  EXPECT_TRUE(audit->Metadata.isNull());
}

TEST(RecordDecodeTest, UnknownKeysAreSkippedAtAnyDepth) {
  // Unknown keys are skipped at every depth, including within known sub-records and list elements.
  // The skipped 1e400 raises no range error because skipped numbers are not converted.
  const auto got = decodeRecord<ArtifactsResponse>(R"({
    "extra": {"deep": [1, {"x": ["y", {"z": null}]}], "huge": 1e400},
    "product": {"id": "p", "unknown": [true]},
    "artifacts": [{"id": "a", "weird": {"artifacts": 5}, "os": "linux"}]
  })");
  ASSERT_TRUE(got.has_value()) << got.error().message;
  EXPECT_EQ(got->Product.ID, "p");
  ASSERT_EQ(got->Artifacts->size(), 1u);
  EXPECT_EQ((*got->Artifacts)[0].OS, "linux");

  // A skipped value must still be valid JSON, and a syntax error anywhere beats a type error.
  EXPECT_EQ(decodeError<Product>(R"({"unknown": [1,,], "id": "p"})"),
            "invalid character ',' looking for beginning of value");
  EXPECT_EQ(decodeError<Product>(R"({"id": 1, "x": ]})"),
            "invalid character ']' looking for beginning of value");
}

TEST(RecordDecodeTest, OnlyTheFirstValueIsDecoded) {
  // Leading whitespace is allowed, and anything after the first complete value is ignored, whether
  // a second object, junk or a stray "]".
  const auto first = decodeRecord<APIError>(R"( {"error": "no such product"} {"error": "x"} junk)");
  ASSERT_TRUE(first.has_value()) << first.error().message;
  EXPECT_EQ(first->Error, "no such product");
  EXPECT_EQ(decodeRecord<APIError>(R"({"error": "a"}])")->Error, "a");

  // Empty text, whitespace only and a truncated object all report the same end-of-input error.
  for (const std::string_view text : {"", "   \n", R"({"error": "a")"}) {
    EXPECT_EQ(decodeError<APIError>(text), "unexpected end of JSON input");
  }
  EXPECT_EQ(decodeError<APIError>("<html>"),
            "invalid character '<' looking for beginning of value");
}

TEST(RecordDecodeTest, StringEscapesAreDecodedInKeysAndValues) {
  const auto got = decodeRecord<Artifact>(
      R"({"n\u0061me": "\"\\\/\b\f\n\r\t\u00e9\u20AC\ud83d\ude00\u0000.", "s\u0069zeMB": 3})");
  ASSERT_TRUE(got.has_value()) << got.error().message;
  EXPECT_EQ(got->Name, std::string("\"\\/\b\f\n\r\t\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80\0.", 19));
  EXPECT_EQ(got->SizeMB, 3);
}

TEST(RecordDecodeTest, BadTextInStringsBecomesReplacementCharacters) {
  const auto got = decodeRecord<Product>(
      "{\"name\": \"a\xFF"
      "b\\ud800c\\ud83d\\ude00\", \"na\xFFme\": \"x\", \"DESCRIPTION\": \"\xC3\"}");
  ASSERT_TRUE(got.has_value()) << got.error().message;
  EXPECT_EQ(got->Name,
            "a\xEF\xBF\xBD"
            "b\xEF\xBF\xBD"
            "c\xF0\x9F\x98\x80");
  EXPECT_EQ(got->Description, "\xEF\xBF\xBD");
}

TEST(RecordDecodeTest, DeepNestingFailsCleanly) {
  // The limit counts every level, starting with the record's own object. At 9999 that is 1 + 9999
  // = 10000 levels and succeeds, while 10000 reaches 10001 and fails. Metadata adds one level for
  // its object, hence 9998. A bare value may itself be 10000 levels deep.
  const auto nested = [](std::size_t depth) {
    return std::string(depth, '[') + std::string(depth, ']');
  };
  // The record's own object is one level; the skipped value adds the rest.
  EXPECT_EQ(decodeError<Product>(R"({"x": )" + nested(9999) + "}"), "");
  EXPECT_EQ(decodeError<Product>(R"({"x": )" + nested(10000) + "}"),
            "invalid character '[' exceeded max depth");
  const auto audit = decodeRecord<AuditRecord>(R"({"metadata": {"a": )" + nested(9998) + "}}");
  ASSERT_TRUE(audit.has_value()) << audit.error().message;
  EXPECT_TRUE(decodeValue(nested(10000)).has_value());
  EXPECT_FALSE(decodeValue(nested(10001)).has_value());
}

TEST(FreeFormDecodeTest, ObjectsKeepEveryMemberAndExactIntegers) {
  // `decodeObject` keeps every member, and writing sorts them by key.
  const auto got = decodeObject(
      R"({"b": 1, "a": [true, null], "big": 9007199254740993, "neg": -9223372036854775808,
          "u": 18446744073709551615, "f": 1.50, "e": 1e2, "s": "\u00e9", "o": {"k": {}}})");
  ASSERT_TRUE(got.has_value()) << got.error().message;
  EXPECT_EQ(compactJSON(*got),
            R"({"a":[true,null],"b":1,"big":9007199254740993,"e":100,"f":1.5,)"
            R"("neg":-9223372036854775808,"o":{"k":{}},"s":"é","u":18446744073709551615})"
            "\n");
  // `find` returns a pointer to the member's value.
  ASSERT_NE(got->find("big"), nullptr);
  // `text()` gives the original literal, so 9007199254740993 is not rounded to 2^53.
  EXPECT_EQ(got->find("big")->text(), "9007199254740993");
  EXPECT_EQ(got->find("f")->text(), "1.50");  // the literal is kept; writing shortens it

  // A later duplicate replaces the earlier one.
  EXPECT_EQ(compactJSON(*decodeObject(R"({"a": 1, "b": 0, "a": [2]})")), "{\"a\":[2],\"b\":0}\n");
}

// Numbers keep the text they came with: integers of any length and -0 are written back exactly,
// where a double would round them.
TEST(FreeFormDecodeTest, NumbersKeepTheirLiteralText) {
  struct Case {
    std::string literal;
    std::string written;
  };
  // Integers of any length come back with their literal digits. A fraction or exponent is
  // converted for writing: "1.50" becomes 1.5, "-0.0" becomes -0, "1E+21" becomes 1e+21 and
  // "1e-400" underflows to 0. Each literal is tried alone and again inside an object's array.
  const std::vector<Case> cases = {
      {"-0", "-0"},
      {"0", "0"},
      {"18446744073709551616", "18446744073709551616"},
      {"-123456789012345678901234567890123456789", "-123456789012345678901234567890123456789"},
      {std::string(400, '9'), std::string(400, '9')},
      {"1.50", "1.5"},
      {"-0.0", "-0"},
      {"1e2", "100"},
      {"1E+21", "1e+21"},
      {"1e-400", "0"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.literal);
    const auto value = decodeValue(c.literal);
    ASSERT_TRUE(value.has_value()) << value.error().message;
    EXPECT_EQ(value->text(), c.literal);
    EXPECT_EQ(compactJSON(*value), c.written + "\n");
    const auto inObject = decodeObject(R"({"n": [)" + c.literal + "]}");
    ASSERT_TRUE(inObject.has_value());
    EXPECT_EQ(compactJSON(*inObject), R"({"n":[)" + c.written + "]}\n");
  }
}

// {"a":{"a":...1...}} with `depth` objects.
std::string deepObject(std::size_t depth) {
  // Builds `depth` nested objects around 1; with depth 2 that is {"a":{"a":1}}.
  std::string text;
  for (std::size_t i = 0; i < depth; ++i) text += "{\"a\":";
  text += '1';
  return text + std::string(depth, '}');
}

// A free-form value nested as deep as the reader allows is decoded, copied, compared, written and
// destroyed on a small stack: none of them recurses once per level.
TEST(FreeFormDecodeTest, DeepValuesNeverRecurse) {
  // The dashboard object, the audit array and the record add 3 levels to 9997, which reaches
  // exactly the 10000-level limit.
  const std::string deep = deepObject(9997);
  support::onSmallStack([&] {
    // A duplicate key: like a Go map, the second metadata object adds to the first.
    const auto dashboard =
        decodeRecord<Dashboard>(R"({"audit":[{"metadata":)" + deep + R"(,"metadata":{}}]})");
    ASSERT_TRUE(dashboard.has_value()) << dashboard.error().message;
    const JsonValue* level = &(*dashboard->Audit)[0].Metadata;
    // The loop stops early if any level lacks "a". The pointer check that follows then fails
    // instead of dereferencing null.
    for (int i = 0; i < 9997 && level; ++i) level = level->find("a");
    ASSERT_NE(level, nullptr);
    EXPECT_EQ(level->text(), "1");

    // Copy construction, equality, writing, copy assignment over a deep value and assignment of an
    // empty record each walk or free the whole deep tree inside the small stack.
    Dashboard copy = *dashboard;
    EXPECT_EQ((*copy.Audit)[0].Metadata, (*dashboard->Audit)[0].Metadata);
    const std::string written = compactJSON(copy);
    EXPECT_NE(written.find("\"metadata\":" + deep + "}"), std::string::npos);
    copy = *dashboard;
    copy = Dashboard{};

    // A later duplicate inside a free-form object drops the deep one.
    const auto replaced = decodeObject(R"({"x":)" + deep + R"(,"x":2})");
    ASSERT_TRUE(replaced.has_value()) << replaced.error().message;
    EXPECT_EQ(compactJSON(*replaced), "{\"x\":2}\n");
    // Wrapping in an array gives 9998 levels, still within the limit. Assigning it over an
    // existing array exercises replacing one value with another deep one.
    const auto any = decodeValue("[" + deep + "]");
    ASSERT_TRUE(any.has_value());
    JsonValue other = JsonValue::array();
    other = *any;
    EXPECT_EQ(other, *any);
    EXPECT_FALSE(other == *replaced);
  });
}

TEST(FreeFormDecodeTest, OnlyAnObjectOrNullIsAnObject) {
  // Only an object or null is accepted; other kinds fail with "into value of type object". Inside
  // an object, 1e400 fails as a float64 overflow and quotes the literal. A top-level -1e400 fails
  // on its kind first, so no literal appears in that message.
  EXPECT_TRUE(decodeObject("null")->isNull());
  EXPECT_TRUE(decodeObject(" {} ")->isObject());
  struct Case {
    std::string json;
    std::string error;
  };
  const std::vector<Case> cases = {
      {"[1]", "json: cannot unmarshal array into value of type object"},
      {"\"x\"", "json: cannot unmarshal string into value of type object"},
      {"12", "json: cannot unmarshal number into value of type object"},
      {"true", "json: cannot unmarshal bool into value of type object"},
      {"", "unexpected end of JSON input"},
      {"{\"a\": 1e400}", "json: cannot unmarshal number 1e400 into value of type float64"},
      {"-1e400", "json: cannot unmarshal number into value of type object"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.json);
    const auto got = decodeObject(c.json);
    ASSERT_FALSE(got.has_value());
    EXPECT_EQ(got.error().message, c.error);
  }
}

TEST(FreeFormDecodeTest, AnyValueDecodes) {
  // By default text after the first value is ignored, while `JsonExtent::WholeText` turns trailing
  // text into an error.
  EXPECT_EQ(compactJSON(*decodeValue("[1, \"x\", 2.5, false] tail")), "[1,\"x\",2.5,false]\n");
  EXPECT_EQ(*decodeValue("-7"), JsonValue::integer(-7));
  EXPECT_EQ(*decodeValue("\"s\""), JsonValue::string("s"));
  EXPECT_TRUE(decodeValue("true")->isTrue());
  EXPECT_TRUE(decodeValue("null")->isNull());
  EXPECT_EQ(decodeValue("{").error().message, "unexpected end of JSON input");
  EXPECT_EQ(decodeValue("[1] x", JsonExtent::WholeText).error().message,
            "invalid character 'x' after top-level value");
}

// Random documents written by nlohmann, in both its plain and its ASCII-only form (which
// spells non-ASCII text as \u escapes and surrogate pairs), read back the same.
TEST(FreeFormDecodeTest, ReadsBackWhatNlohmannWrites) {
  // The fixed seed makes every run generate the same documents.
  std::mt19937 random(12345);
  const std::vector<std::string> texts = {"",         "plain",       "tab\tquote\"back\\slash",
                                          "\x01\x1f", "caf\xC3\xA9", "\xE2\x82\xAC\xF0\x9F\x98\x80",
                                          "</>&"};
  const std::function<nlohmann::json(int)> generate = [&](int depth) -> nlohmann::json {
    // Past depth 3 only cases 0–5, the scalars, can be picked, so nesting stops there. Below that,
    // arrays and objects come up about a quarter of the time.
    switch (random() % (depth > 3 ? 6 : 8)) {
      case 0:
        return nullptr;
      case 1:
        return random() % 2 == 0;
      case 2:
        // Signed values are shifted left by up to 30 bits, giving integers across a wide range of
        // magnitudes.
        return static_cast<std::int64_t>(random()) * (random() % 2 ? -1 : 1) << (random() % 31);
      case 3:
        // Doubles span exponents from about 2^-100 to 2^131, so both plain and exponent forms
        // appear.
        return std::ldexp(static_cast<double>(random()), static_cast<int>(random() % 200) - 100);
      case 4:
        // Values just under UINT64_MAX exercise integers that fit only as unsigned.
        return static_cast<std::uint64_t>(UINT64_MAX - random());
      case 5:
        return texts[random() % texts.size()];
      case 6: {
        auto array = nlohmann::json::array();
        for (int n = random() % 5; n > 0; --n) array.push_back(generate(depth + 1));
        return array;
      }
      default: {
        auto object = nlohmann::json::object();
        for (int n = random() % 5; n > 0; --n) {
          // The suffix `n` means two keys drawn from the same text can still differ; when they
          // collide, nlohmann keeps the later value, as the decoder does.
          object[texts[random() % texts.size()] + std::to_string(n)] = generate(depth + 1);
        }
        return object;
      }
    }
  };
  for (int i = 0; i < 300; ++i) {
    const nlohmann::json doc = generate(0);
    for (const bool ascii : {false, true}) {
      // Every third document is indented by 2 and the rest are compact. The ASCII flag escapes all
      // non-ASCII text.
      const std::string text = doc.dump(i % 3 == 0 ? 2 : -1, ' ', ascii);
      const auto got = decodeValue(text);
      ASSERT_TRUE(got.has_value()) << text << ": " << got.error().message;
      // nlohmann compares numbers by value across its integer and float kinds.
      ASSERT_EQ(nlohmann::json::parse(compactJSON(*got)), doc) << text;
    }
  }
}

// An object's members are sorted by key whatever order they come in, and of duplicates the last
// is kept.
TEST(FreeFormDecodeTest, MembersAreSortedAndTheLastDuplicateKept) {
  // Keys are drawn from members/2 + 1 names, so duplicates are certain. The std::map `want` keeps
  // the last index for each key and iterates in byte order, which is the order the decoder must
  // produce.
  std::mt19937 random(7);
  for (const int members : {2, 3, 50, 2000}) {
    std::string text = "{";
    std::map<std::string, std::string> want;
    for (int i = 0; i < members; ++i) {
      const std::string key = "k" + std::to_string(random() % (members / 2 + 1));
      if (i > 0) text += ',';
      text += '"' + key + "\":" + std::to_string(i);
      want[key] = std::to_string(i);
    }
    const auto got = decodeObject(text + "}");
    ASSERT_TRUE(got.has_value()) << got.error().message;
    // `keys()` and `items()` are parallel sequences in sorted order, so index i pairs a key with
    // its value.
    ASSERT_EQ(got->keys().size(), want.size()) << members;
    std::size_t i = 0;
    for (const auto& [key, value] : want) {
      EXPECT_EQ(got->keys()[i], key) << members;
      EXPECT_EQ(got->items()[i].text(), value) << members << " " << key;
      ++i;
    }
  }
}

// Decoding is charged for what it builds: text whose values are small but many, each of which
// becomes far more than its few bytes, is refused once the charge passes six times the text plus
// 32 MiB, whether it comes whole or in pieces; the pieces after that are not read.
TEST(DecodeBudgetTest, ManySmallValuesBeyondTheBudgetAreRefused) {
  // Joins `n` copies of `item` with commas between `head` and `tail`, reserving the final length
  // first.
  const auto repeated = [](std::string_view head, std::string_view item, std::size_t n,
                           std::string_view tail) {
    std::string text(head);
    text.reserve(head.size() + n * (item.size() + 1) + tail.size());
    for (std::size_t i = 0; i < n; ++i) {
      if (i > 0) text += ',';
      text += item;
    }
    return text += tail;
  };
  const std::string rule = "json: text decodes to more than 6 times its size plus 32 MiB";

  // Empty records, each a dozen strings.
  const std::string empties = repeated(R"({"artifacts":[)", "{}", 200000, "]}");
  // The error comes from the budget, not the syntax: the same shape with real content decodes in
  // the next test.
  EXPECT_EQ(decodeError<ArtifactsResponse>(empties), rule);
  // Empty strings in a list of a record in a list.
  EXPECT_EQ(decodeError<ReleasesResponse>(
                repeated(R"({"releases":[{"notes":[)", R"("")", 1000000, "]}]}")),
            rule);
  // Free-form values, in a record and alone.
  const std::string arrays = repeated("[", "[]", 400000, "]");
  // Nested empty arrays count against the budget both under a record's free-form field and in a
  // bare `decodeValue`, with the same message and the Decode kind.
  EXPECT_EQ(decodeError<AuditRecord>(R"({"metadata":{"a":)" + arrays + "}}"), rule);
  const auto value = decodeValue(arrays);
  ASSERT_FALSE(value.has_value());
  EXPECT_EQ(value.error().message, rule);
  EXPECT_EQ(value.error().kind, ErrorKind::Decode);

  // In pieces, the decoding stops wanting more at the piece that passes the budget.
  ArtifactsResponse response;
  // Feeds the text 4096 bytes at a time. `feed` returns true once the decoder wants no more input,
  // which ends the loop.
  json::detail::StreamDecoder decoder(&response, json::detail::opsOf<ArtifactsResponse>(),
                                      JsonExtent::FirstValue);
  std::size_t fed = 0;
  while (fed < empties.size() && !decoder.feed(std::string_view(empties).substr(fed, 4096))) {
    fed += 4096;
  }
  EXPECT_TRUE(decoder.overBudget());
  // Passing the budget must stop reading early, before half the text has been fed.
  EXPECT_LT(fed, empties.size() / 2);
  // `finish` reports the budget error that stopped the feeding.
  const auto finished = decoder.finish();
  ASSERT_FALSE(finished.has_value());
  EXPECT_EQ(finished.error().message, rule);
}

// The same number of values with their real content decodes: the budget is far above what
// real answers take, and small answers always have the fixed part.
TEST(DecodeBudgetTest, RealAnswersOfTheSameCountDecode) {
  // Each artifact takes about 300 bytes of text, so 200000 of them produce a budget of six times
  // tens of megabytes plus 32 MiB, comfortably above what they build.
  std::string text = R"({"artifacts":[)";
  for (int i = 0; i < 200000; ++i) {
    if (i > 0) text += ',';
    const std::string n = std::to_string(i);
    text += R"({"id":"a)" + n + R"(","name":"pkg-)" + n +
            R"(.tar.gz","type":"archive","version":"1.0","channel":"stable","os":"linux",)"
            R"("arch":"amd64","sha256":")" +
            std::string(64, 'f') + R"(","signature":"sig","sizeMb":)" + std::to_string(i % 900) +
            R"(,"signedUrlTtl":"15m","downloadUrl":"/downloads/pkg-)" + n + R"(.tar.gz"})";
  }
  const auto got = decodeRecord<ArtifactsResponse>(text + "]}");
  ASSERT_TRUE(got.has_value()) << got.error().message;
  ASSERT_EQ(got->Artifacts->size(), 200000u);
  EXPECT_EQ(got->Artifacts->back().Name, "pkg-199999.tar.gz");
  EXPECT_EQ(got->Artifacts->back().SizeMB, 199999 % 900);

  // 40,000 empty records are within the fixed part.
  std::string few = R"({"artifacts":[{})";
  for (int i = 1; i < 40000; ++i) few += ",{}";
  const auto small = decodeRecord<ArtifactsResponse>(few + "]}");
  ASSERT_TRUE(small.has_value()) << small.error().message;
  EXPECT_EQ(small->Artifacts->size(), 40000u);
}

}  // namespace
}  // namespace brelvix::api

namespace brelvix::api {
namespace {

// Same as the helper in the writer tests, but it checks the Status through a named local before
// returning the indented text.
std::string indented(const auto& value) {
  std::ostringstream out;
  const auto status = writeJSON(out, value);
  EXPECT_TRUE(status.has_value());
  return out.str();
}

TEST(RecordEncodeTest, DecodedAnswerIsWrittenBackInFieldOrder) {
  // Unknown keys at any depth are dropped, and case-folded keys such as "NAME" and "SIZEMB" fill
  // their fields.
  const auto dashboard = decodeRecord<Dashboard>(R"({
    "ignored": {"deep": true},
    "product": {"id": "p1", "NAME": "Widget", "capabilities": [], "color": "red"},
    "license": {"status": "active", "daysLeft": 12, "signatureVerified": true, "extra": {"a": 1}},
    "latestRelease": {"version": "2.0", "artifacts": 3, "notes": ["a < b"], "channel": "stable"},
    "installation": {"version": "1.9", "feedVersions": {"z": "1", "a": "2"}},
    "advisories": [],
    "artifacts": [{"id": "a1", "SIZEMB": 5, "unknown": [1], "sha256": "ab"}],
    "audit": [{"action": "login", "metadata": {"b": 1, "a": [true, null],
               "big": 9007199254740993, "f": 1.50, "e": 1e2, "o": {"y": {}, "x": []}}}]
  })");
  ASSERT_TRUE(dashboard.has_value()) << dashboard.error().message;
  // Fields come out in declaration order under their canonical names. Unset strings are "", absent
  // lists are null (breaking, nextActions), and an empty list stays []. The map and free-form
  // metadata are sorted by key, metadata numbers are normalized (1.50 to 1.5, 1e2 to 100), and <
  // in notes is escaped.
  EXPECT_EQ(indented(*dashboard), R"({
  "product": {
    "id": "p1",
    "name": "Widget",
    "accent": "",
    "description": "",
    "access": "",
    "capabilities": []
  },
  "license": {
    "id": "",
    "productId": "",
    "plan": "",
    "status": "active",
    "issuedAt": "",
    "expiresAt": "",
    "daysLeft": 12,
    "type": "",
    "signatureVerified": true,
    "key": "",
    "document": "",
    "publicKey": "",
    "downloadUrl": ""
  },
  "latestRelease": {
    "productId": "",
    "version": "2.0",
    "channel": "stable",
    "publishedAt": "",
    "notes": [
      "a \u003c b"
    ],
    "breaking": null,
    "artifacts": 3
  },
  "installation": {
    "instanceId": "",
    "version": "1.9",
    "deploymentMode": "",
    "lastSeenAt": "",
    "registrationSource": "",
    "source": "",
    "telemetryMode": "",
    "fingerprint": "",
    "feedVersions": {
      "a": "2",
      "z": "1"
    }
  },
  "advisories": [],
  "artifacts": [
    {
      "id": "a1",
      "name": "",
      "type": "",
      "version": "",
      "channel": "",
      "os": "",
      "arch": "",
      "sha256": "ab",
      "signature": "",
      "sizeMb": 5,
      "signedUrlTtl": "",
      "downloadUrl": ""
    }
  ],
  "nextActions": null,
  "audit": [
    {
      "action": "login",
      "product": "",
      "targetId": "",
      "createdAt": "",
      "metadata": {
        "a": [
          true,
          null
        ],
        "b": 1,
        "big": 9007199254740993,
        "e": 100,
        "f": 1.5,
        "o": {
          "x": [],
          "y": {}
        }
      }
    }
  ]
}
)");
}

TEST(RecordEncodeTest, ListsOfRecordsAndCompactBodies) {
  std::vector<Artifact> artifacts(2);
  artifacts[0].ID = "a";
  artifacts[1].SizeMB = -1;
  // A list of records indents each record as an element, and a negative int64 is written with its
  // sign.
  const std::string listed = indented(artifacts);
  EXPECT_EQ(listed.substr(0, 20), "[\n  {\n    \"id\": \"a\",");
  EXPECT_NE(listed.find("\"sizeMb\": -1,"), std::string::npos);
  EXPECT_EQ(indented(std::vector<Artifact>{}), "[]\n");
  // A default `List` writes null while an empty vector writes [], so `List` starts disengaged.
  EXPECT_EQ(indented(List<Artifact>{}), "null\n");

  // Aggregate initialisation fills fields in declaration order, which is also their order in the
  // output.
  EXPECT_EQ(compactJSON(APIError{"bad & worse"}), "{\"error\":\"bad \\u0026 worse\"}\n");
  EXPECT_EQ(compactJSON(Quota{"seats", 3, 10, "month"}),
            "{\"key\":\"seats\",\"used\":3,\"limit\":10,\"period\":\"month\"}\n");
  const Bootstrap empty;
  // A default Bootstrap writes its nested records in full with empty strings, and its unset
  // product list as null.
  EXPECT_EQ(compactJSON(empty),
            "{\"mode\":\"\",\"actor\":{\"id\":\"\",\"email\":\"\",\"scope\":\"\",\"tenantId\":\"\","
            "\"role\":\"\",\"organizationType\":\"\"},\"tenant\":{\"id\":\"\",\"name\":\"\","
            "\"slug\":\"\"},\"products\":null}\n");
}

TEST(RecordEncodeTest, DownloadResultUsesItsFieldNames) {
  // Keys here are the member names as spelled, unlike the camel-case API records. ContentLength
  // defaults to -1.
  download::DownloadResult result;
  result.Path = "/tmp/x.bin";
  result.Bytes = 42;
  result.Verified = true;
  EXPECT_EQ(compactJSON(result),
            "{\"Path\":\"/tmp/x.bin\",\"Bytes\":42,\"SHA256\":\"\",\"Verified\":true,"
            "\"ExpectedSHA\":\"\",\"RemoteName\":\"\",\"ContentLength\":-1}\n");
}

TEST(RecordEncodeTest, WrittenRecordsDecodeBackUnchanged) {
  // Whatever a record holds, writing it and decoding the text gives the same record back.
  FeedsResponse feeds;
  // U+2028 and < must be escaped on writing and restored on reading.
  feeds.Product.ID = "p\xE2\x80\xA8<";
  feeds.Sources = std::vector<FeedSource>{{"s", "p", "n", "t", true, "now", 7, "ok"}};
  FeedBundle bundle;
  bundle.ID = "b";
  bundle.SizeMB = INT64_MAX;
  // The manifest holds int64's minimum, a value that is not exact in binary (0.1) and negative
  // zero, all of which must survive the round trip by value.
  bundle.Manifest = *decodeObject(R"({"n": -9223372036854775808, "f": 0.1, "-": -0})");
  feeds.Bundles = std::vector<FeedBundle>{bundle};
  // An engaged but empty list must come back engaged, not disengaged.
  feeds.Installed = std::vector<Installation>{};
  const auto back = decodeRecord<FeedsResponse>(indented(feeds));
  ASSERT_TRUE(back.has_value()) << back.error().message;
  // Writing the decoded record again must give the identical text, so no field is lost or changed
  // on the way through.
  EXPECT_EQ(indented(*back), indented(feeds));
  EXPECT_EQ(back->Product.ID, feeds.Product.ID);
  EXPECT_EQ((*back->Bundles)[0].Manifest, bundle.Manifest);
  EXPECT_EQ((*back->Bundles)[0].SizeMB, INT64_MAX);
  ASSERT_TRUE(back->Installed.has_value());
  EXPECT_TRUE(back->Installed->empty());
}

}  // namespace
}  // namespace brelvix::api

// From outside both namespaces, the one writeJSON encodes the portal's records.
TEST(RecordEncodeLookupTest, WriteJSONEncodesRecordsFromAnywhere) {
  // Fully qualified calls from the global namespace must still find the encoders for api records,
  // both alone and inside a vector.
  std::ostringstream out;
  ASSERT_TRUE(brelvix::json::writeJSON(out, brelvix::api::APIError{"x"}).has_value());
  EXPECT_EQ(out.str(), "{\n  \"error\": \"x\"\n}\n");
  EXPECT_EQ(brelvix::json::compactJSON(brelvix::api::Tenant{"t", "n", "s"}),
            "{\"id\":\"t\",\"name\":\"n\",\"slug\":\"s\"}\n");
  EXPECT_EQ(brelvix::json::compactJSON(std::vector<brelvix::api::Tenant>(1)),
            "[{\"id\":\"\",\"name\":\"\",\"slug\":\"\"}]\n");
}
