/*
 * Tests the record kept beside a partial download and the checks that decide whether a server's
 * answer may extend it. A 206 answer's Content-Range is read by parseContentRange and its ETag or
 * Last-Modified by validatorOf. continuation weighs both against the PartMeta that writeMeta
 * stored and readMeta reads back, and against whether a digest will check the finished file.
 * downloadName gives the key that ties a record to one download.
 */
#include "download/part_meta.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "support/temp_dir.h"

namespace brelvix::download {
namespace {

using brelvix::support::readFile;
using brelvix::support::TempDir;
using brelvix::support::writeFile;

// Each case pairs a header value with the range it must yield, or with nullopt. Refusals cover an
// unknown total "*", a missing first-last pair, last below first, a last byte at or past the
// total, a sign, a non-decimal total, another unit, a missing total, swapped separators and
// numbers beyond 64 bits.
TEST(ContentRangeTest, OnlyAWholeKnownRangeIsRead) {
  struct Case {
    std::string value;
    std::optional<ContentRange> expected;
  };
  // "bytes 0-100/100" is refused because the last index of a 100-byte file is 99, so last must
  // stay below total.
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
    // Presence is compared first, so the field comparisons below run only when both sides hold a
    // range.
    ASSERT_EQ(got.has_value(), c.expected.has_value());
    if (!got) continue;
    EXPECT_EQ(got->first, c.expected->first);
    EXPECT_EQ(got->last, c.expected->last);
    EXPECT_EQ(got->total, c.expected->total);
  }
}

// Every case asks continuation about 200 bytes already kept. The rest of a 400-byte file is then
// "bytes 200-399/400" with a Content-Length of 200; any other start, end, total or announced
// length must refuse.
TEST(ContinuationTest, A206ContinuesOnlyTheRestOfTheSameFile) {
  struct Case {
    std::string name;
    std::vector<http::HttpHeader> headers;
    // -1 stands for no Content-Length in the answer, which still continues when the range fits.
    std::int64_t contentLength;
    // Built as {validator, total}; a recorded total of -1 still lets a matching range continue.
    PartMeta meta;
    bool verified;  // a digest will check the result
    bool continues;
  };
  const std::string date = "Sun, 06 Nov 1994 08:49:37 GMT";
  const http::HttpHeader rest = {"Content-Range", "bytes 200-399/400"};
  // With a digest, an answer without an ETag may continue because the digest catches a wrong file.
  // Without one, only the same strong ETag the part began with continues, and a recorded date
  // never does.
  const std::vector<Case> cases = {
      {"the rest", {rest}, 200, {"", 400}, true, true},
      {"no length announced", {rest}, -1, {"", -1}, true, true},
      {"another start", {{"Content-Range", "bytes 100-399/400"}}, 300, {"", 400}, true, false},
      {"short of the end", {{"Content-Range", "bytes 200-299/400"}}, 100, {"", 400}, true, false},
      {"another total", {{"Content-Range", "bytes 200-499/500"}}, 300, {"", 400}, true, false},
      {"a length other than the range", {rest}, 150, {}, true, false},
      {"a length past the range", {rest}, 5200, {}, true, false},
      {"no Content-Range", {}, 200, {"", 400}, true, false},
      {"the same ETag", {rest, {"ETag", "\"v1\""}}, 200, {"\"v1\"", 400}, true, true},
      {"another ETag", {rest, {"ETag", "\"v2\""}}, 200, {"\"v1\"", 400}, true, false},
      {"no ETag in the answer", {rest}, 200, {"\"v1\"", 400}, true, true},
      // Without a digest only the very ETag the part began with stands for the bytes kept.
      {"unverified, the same ETag", {rest, {"ETag", "\"v1\""}}, 200, {"\"v1\"", 400}, false,
       true},
      {"unverified, no ETag in the answer", {rest}, 200, {"\"v1\"", 400}, false, false},
      {"unverified, another ETag", {rest, {"ETag", "\"v2\""}}, 200, {"\"v1\"", 400}, false,
       false},
      {"unverified, a date", {rest, {"Last-Modified", date}}, 200, {date, 400}, false, false},
      {"unverified, a date and another ETag", {rest, {"ETag", "\"v2\""}}, 200, {date, 400}, false,
       false},
      {"unverified, nothing", {rest}, 200, {"", 400}, false, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    http::HttpResponse answer;
    answer.status = 206;
    answer.headers = c.headers;
    answer.contentLength = c.contentLength;
    // Only whether a continuation is returned is checked, not what it holds.
    EXPECT_EQ(continuation(answer, 200, c.meta, c.verified).has_value(), c.continues);
  }
}

// A strong ETag is preferred; a weak one (W/ prefix) falls back to Last-Modified. An ETag holding
// a CR LF, or one of 1102 characters, yields nothing at all, since the value is later sent out
// again as a header.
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
  // The key built from a kind and a 64-character digest is stored on the Download line.
  const std::string name = downloadName("artifact edge/a1", std::string(64, 'a'));
  // Fields in order: validator, total, download key, identity and size; the file writes them as
  // Download, Part, Size, If-Range, Length.
  ASSERT_TRUE(writeMeta(part, {"\"v1\"", 400000, name, "2049:77", 1000}));
  EXPECT_EQ(readFile(part + ".meta"), "Download: " + name +
                                          "\nPart: 2049:77\nSize: 1000\nIf-Range: \"v1\"\n"
                                          "Length: 400000\n");
  auto back = readMeta(part);
  ASSERT_TRUE(back) << back.error().message;
  EXPECT_EQ(back->validator, "\"v1\"");
  EXPECT_EQ(back->total, 400000);
  EXPECT_EQ(back->download, name);
  EXPECT_EQ(back->identity, "2049:77");
  EXPECT_EQ(back->size, 1000);

  // Malformed lines are dropped one by one rather than failing the read: an empty If-Range, a
  // negative Length, a non-numeric Size and an unknown key leave empty strings and -1.
  writeFile(part + ".meta", "If-Range: \nLength: -4\nSize: x\nOther: x\n");
  auto bad = readMeta(part);
  ASSERT_TRUE(bad) << bad.error().message;
  EXPECT_EQ(bad->validator, "");
  EXPECT_EQ(bad->total, -1);
  EXPECT_EQ(bad->size, -1);
  EXPECT_EQ(bad->download, "");

  // A missing record is an error whose message names the .meta path beside the part.
  auto none = readMeta(dir.file("missing.part"));
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error().message, "no " + dir.file("missing.part.meta") + " beside it");
  // A directory at the record's path is refused with its own message instead of being read.
  std::filesystem::create_directory(dir.file("dir.part.meta"));
  auto directory = readMeta(dir.file("dir.part"));
  ASSERT_FALSE(directory);
  EXPECT_EQ(directory.error().message, dir.file("dir.part.meta") + " is no regular file");
}

// The name of a download depends on what it is and on the digest expected, and on nothing else.
TEST(PartMetaTest, ADownloadIsNamedByWhatItIsAndItsDigest) {
  const std::string digest(64, 'a');
  EXPECT_EQ(downloadName("artifact edge/a1", digest), downloadName("artifact edge/a1", digest));
  // This key has 64 characters for these inputs; a digest-sized length here keeps the name short
  // whatever the kind's text is.
  EXPECT_EQ(downloadName("artifact edge/a1", digest).size(), 64u);
  EXPECT_NE(downloadName("artifact edge/a1", digest), downloadName("artifact edge/a2", digest));
  // An empty digest yields another name, so a run that lacks the digest never matches a part kept
  // by one that had it.
  EXPECT_NE(downloadName("artifact edge/a1", digest), downloadName("artifact edge/a1", ""));
  // Never the address itself, which may carry a signature.
  EXPECT_EQ(downloadName("https://cdn.example/f?sig=secret", "").find("secret"),
            std::string::npos);
}

}  // namespace
}  // namespace brelvix::download
