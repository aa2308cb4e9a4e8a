/*
 * Tests the report upload's argument parser and readLicenseReport, which reads a file and decodes
 * it as a single JSON object or null. A word list of the wrong shape gives one usage message,
 * unless a flag itself is wrong, in which case the flag parser's message is returned. Read
 * failures carry an "open" or "read" prefix with the path. Decoding failures wrap the JSON
 * reader's own message after "invalid license report JSON: ".
 */
#include "app/report.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "json/record_json.h"
#include "support/native.h"
#include "support/temp_dir.h"

namespace brelvix::app {
namespace {

TEST(ReportUploadOptionsTest, ExactlyOneWordAfterTheFlags) {
  // Any count other than exactly one word after the flags yields this one message.
  const std::string usage = "usage: brelvix report upload --product <id> ./license-report.json";
  const std::vector<Words> bad = {
      {},
      {"--product", "P"},
      {"a.json", "b.json"},
      // Flags stop at the file name, so three words remain.
      {"./license-report.json", "--product", "P"},
  };
  for (const Words& words : bad) {
    SCOPED_TRACE(::testing::PrintToString(words));
    auto parsed = parseReportUploadOptions(words);
    ASSERT_FALSE(parsed.has_value());
    EXPECT_EQ(parsed.error().message, usage);
  }

  // The double dash ends the flags, so a file name that starts with a dash is still taken as the
  // path.
  auto parsed = parseReportUploadOptions({"--product", "P", "--", "-report.json"});
  ASSERT_TRUE(parsed.has_value()) << parsed.error().message;
  EXPECT_EQ(parsed->product, "P");
  EXPECT_EQ(parsed->path, "-report.json");

  auto flag = parseReportUploadOptions({"--json", "r.json"});
  ASSERT_FALSE(flag.has_value());
  // The upload defines no json flag, so the flag parser's error wins over the usage text.
  EXPECT_EQ(flag.error().message, "flag provided but not defined: -json");
}

TEST(ReadLicenseReportTest, FileErrorsNameThePath) {
  support::TempDir dir;
  const std::string missing = dir.file("nope.json");
  // A missing file fails at the open step, and the message puts the path after "open ".
  auto absent = readLicenseReport(missing);
  ASSERT_FALSE(absent.has_value());
  EXPECT_EQ(
      absent.error().message,
      "open " + missing + ": " + SYSTEM_TEXT("no such file or directory", ERROR_FILE_NOT_FOUND));

  // The directory opens, as on Windows with Go; reading it is what fails.
  auto directory = readLicenseReport(dir.path());
  ASSERT_FALSE(directory.has_value());
  EXPECT_EQ(directory.error().message,
            "read " + dir.path() + ": " + SYSTEM_TEXT("is a directory", ERROR_INVALID_FUNCTION));
}

TEST(ReadLicenseReportTest, OnlyAnObjectOrNullPasses) {
  support::TempDir dir;
  const std::string path = dir.file("report.json");
  // Empty, blank, non-object and truncated inputs must each fail exactly as json::decodeObject
  // fails on the same text, so the reader adds only its prefix.
  for (const std::string content : {"", "  \n", "[1, 2]", "\"text\"", "42", "true", "{\"a\": "}) {
    SCOPED_TRACE(content);
    support::writeFile(path, content);
    auto report = readLicenseReport(path);
    ASSERT_FALSE(report.has_value());
    auto direct = json::decodeObject(content);
    ASSERT_FALSE(direct.has_value());
    EXPECT_EQ(report.error().message, "invalid license report JSON: " + direct.error().message);
  }

  // A second value after the object is refused rather than silently dropped, the character
  // quoted as the JSON reader quotes it everywhere.
  const std::vector<std::pair<std::string, std::string>> trailing = {
      {"{\"a\": 1} {\"b\": 2}", "'{'"},
      {"{}x", "'x'"},
      {"null\n[]", "'['"},
      {"{} \"", "'\"'"},
      {"{}\x01", "'\\x01'"},
  };
  for (const auto& [content, shown] : trailing) {
    SCOPED_TRACE(content);
    support::writeFile(path, content);
    auto report = readLicenseReport(path);
    ASSERT_FALSE(report.has_value());
    EXPECT_EQ(report.error().message,
              "invalid license report JSON: invalid character " + shown + " after top-level value");
  }

  // White space around null is accepted, and null yields a value rather than an error.
  support::writeFile(path, " null\n");
  auto null = readLicenseReport(path);
  ASSERT_TRUE(null.has_value()) << null.error().message;
  EXPECT_TRUE(null->isNull());

  // The upload re-encodes the report: integers of any length and -0 go out as written.
  support::writeFile(path, R"({"z": 1, "a": {"n": 18446744073709551616, "m": -0, "f": 1.50}})");
  auto object = readLicenseReport(path);
  ASSERT_TRUE(object.has_value()) << object.error().message;
  // compactJSON sorts the keys at every level, drops the spaces, trims 1.50 to 1.5 and ends with a
  // newline; 18446744073709551616 is one above the largest 64-bit unsigned value and still keeps
  // every digit.
  EXPECT_EQ(json::compactJSON(*object),
            "{\"a\":{\"f\":1.5,\"m\":-0,\"n\":18446744073709551616},\"z\":1}\n");
}

}  // namespace
}  // namespace brelvix::app
