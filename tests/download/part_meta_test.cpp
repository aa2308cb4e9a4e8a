#include "download/part_meta.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "support/temp_dir.h"

namespace brelvix::download {
namespace {

using brelvix::support::readFile;
using brelvix::support::TempDir;
using brelvix::support::writeFile;

TEST(ContentRangeTest, OnlyAWholeKnownRangeIsRead) {
  struct Case {
    std::string value;
    std::optional<ContentRange> expected;
  };
  const std::vector<Case> cases = {
      {"bytes 0-999/1000", ContentRange{0, 999, 1000}},
      {"  bytes  200-399/400 ", ContentRange{200, 399, 400}},
      {"bytes 5-5/6", ContentRange{5, 5, 6}},
      {"bytes 0-999/*", std::nullopt},
      {"bytes */1000", std::nullopt},
      {"bytes 10-9/100", std::nullopt},
      {"bytes 0-100/100", std::nullopt},
      {"bytes -5-9/100", std::nullopt},
      {"bytes 0-9/1e3", std::nullopt},
      {"items 0-9/100", std::nullopt},
      {"bytes 0-9", std::nullopt},
      {"bytes 0/9-100", std::nullopt},
      {"bytes 0-9999999999999999999/99999999999999999999", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.value);
    auto got = parseContentRange(c.value);
    ASSERT_EQ(got.has_value(), c.expected.has_value());
    if (!got) continue;
    EXPECT_EQ(got->first, c.expected->first);
    EXPECT_EQ(got->last, c.expected->last);
    EXPECT_EQ(got->total, c.expected->total);
  }
}

TEST(ContinuationTest, A206ContinuesOnlyTheRestOfTheSameFile) {
  struct Case {
    std::string name;
    std::vector<http::HttpHeader> headers;
    std::int64_t contentLength;
    PartMeta meta;
    bool continues;
  };
  const std::vector<Case> cases = {
      {"the rest", {{"Content-Range", "bytes 200-399/400"}}, 200, {"", 400}, true},
      {"no length announced", {{"Content-Range", "bytes 200-399/400"}}, -1, {"", -1}, true},
      {"another start", {{"Content-Range", "bytes 100-399/400"}}, 300, {"", 400}, false},
      {"short of the end", {{"Content-Range", "bytes 200-299/400"}}, 100, {"", 400}, false},
      {"another total", {{"Content-Range", "bytes 200-499/500"}}, 300, {"", 400}, false},
      {"a length other than the range", {{"Content-Range", "bytes 200-399/400"}}, 150, {}, false},
      {"no Content-Range", {}, 200, {"", 400}, false},
      {"the same ETag",
       {{"Content-Range", "bytes 200-399/400"}, {"ETag", "\"v1\""}},
       200,
       {"\"v1\"", 400},
       true},
      {"another ETag",
       {{"Content-Range", "bytes 200-399/400"}, {"ETag", "\"v2\""}},
       200,
       {"\"v1\"", 400},
       false},
      {"no ETag in the answer",
       {{"Content-Range", "bytes 200-399/400"}},
       200,
       {"\"v1\"", 400},
       true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    http::HttpResponse answer;
    answer.status = 206;
    answer.headers = c.headers;
    answer.contentLength = c.contentLength;
    EXPECT_EQ(continuation(answer, 200, c.meta).has_value(), c.continues);
  }
}

TEST(ValidatorTest, AStrongETagElseLastModifiedThatCanGoOutAgain) {
  struct Case {
    std::string name;
    std::vector<http::HttpHeader> headers;
    std::string expected;
  };
  const std::string date = "Sun, 06 Nov 1994 08:49:37 GMT";
  const std::vector<Case> cases = {
      {"strong ETag", {{"ETag", "\"v1\""}, {"Last-Modified", date}}, "\"v1\""},
      {"weak ETag", {{"ETag", "W/\"v1\""}, {"Last-Modified", date}}, date},
      {"date only", {{"Last-Modified", date}}, date},
      {"a line break", {{"ETag", "\"a\r\nX-Evil: 1\""}}, ""},
      {"too long", {{"ETag", "\"" + std::string(1100, 'a') + "\""}}, ""},
      {"neither", {}, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    http::HttpResponse answer;
    answer.headers = c.headers;
    EXPECT_EQ(validatorOf(answer), c.expected);
  }
}

TEST(PartMetaTest, WrittenRecordReadsBackAndBadLinesAreDropped) {
  TempDir dir;
  const std::string part = dir.file("pkg.zip.part");
  EXPECT_EQ(metaPath(part), part + ".meta");
  ASSERT_TRUE(writeMeta(part, {"\"v1\"", 400000}));
  EXPECT_EQ(readFile(part + ".meta"), "If-Range: \"v1\"\nLength: 400000\n");
  const PartMeta back = readMeta(part);
  EXPECT_EQ(back.validator, "\"v1\"");
  EXPECT_EQ(back.total, 400000);

  writeFile(part + ".meta", "If-Range: \nLength: -4\nOther: x\n");
  const PartMeta bad = readMeta(part);
  EXPECT_EQ(bad.validator, "");
  EXPECT_EQ(bad.total, -1);

  const PartMeta none = readMeta(dir.file("missing.part"));
  EXPECT_EQ(none.validator, "");
  EXPECT_EQ(none.total, -1);
}

}  // namespace
}  // namespace brelvix::download
