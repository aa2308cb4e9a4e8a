/*
 * Tests writeManifestFile. It writes a JSON value with keys sorted, a two-space indent, numbers in
 * shortest form and a final newline, and it replaces any old content whole. It creates new files
 * with mode 0644. Failures are reported as "open PATH: reason" or "write PATH: reason".
 */
#include "app/manifest.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <string>

#include "json/record_json.h"
#include "support/native.h"
#include "support/temp_dir.h"

namespace brelvix::app {
namespace {

json::JsonValue sampleManifest() {
  // 1.50 must come back as 1.5, and "product" must move after "files" once the keys are sorted.
  auto value = json::decodeObject(R"({"product": "p1", "files": [{"size": 10, "sha": 1.50}]})");
  EXPECT_TRUE(value.has_value());
  // If parsing fails, the expectation above fails and a default JsonValue is returned, so the
  // tests can go on.
  return value.value_or(json::JsonValue());
}

const std::string kWritten =
    "{\n"
    "  \"files\": [\n"
    "    {\n"
    "      \"sha\": 1.5,\n"
    "      \"size\": 10\n"
    "    }\n"
    "  ],\n"
    "  \"product\": \"p1\"\n"
    "}\n";

TEST(WriteManifestFileTest, NewFileIs0644AndAnOldOneIsReplacedWhole) {
  support::TempDir dir;
  const std::string path = dir.file("manifest.json");
  // A zero umask makes the file's mode the one the writer asks for, not one reduced by the process
  // mask; the old mask is restored straight after.
  const mode_t old = ::umask(0);
  ASSERT_TRUE(writeManifestFile(path, sampleManifest()).has_value());
  ::umask(old);
  EXPECT_EQ(support::readFile(path), kWritten);
  if (!support::kWindows) {  // Windows files have no permission bits
    struct stat info {};
    ASSERT_EQ(::stat(path.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 07777, 0644u);
  }

  // A longer old file checks truncation: none of the 4096 x's may survive after the shorter new
  // text.
  support::writeFile(path, std::string(4096, 'x'));
  ASSERT_TRUE(writeManifestFile(path, sampleManifest()).has_value());
  EXPECT_EQ(support::readFile(path), kWritten);

  // A default JsonValue is written as null.
  ASSERT_TRUE(writeManifestFile(path, json::JsonValue()).has_value());
  EXPECT_EQ(support::readFile(path), "null\n");
}

TEST(WriteManifestFileTest, OpenAndWriteFailuresAreReported) {
  support::TempDir dir;
  const std::string nested = dir.file("missing/manifest.json");
  auto noDirectory = writeManifestFile(nested, sampleManifest());
  ASSERT_FALSE(noDirectory.has_value());
  EXPECT_EQ(
      noDirectory.error().message,
      "open " + nested + ": " + SYSTEM_TEXT("no such file or directory", ERROR_PATH_NOT_FOUND));
  // The parent directory is missing; the writer must fail and must not create it.
  EXPECT_FALSE(std::filesystem::exists(dir.file("missing")));

  auto isDirectory = writeManifestFile(dir.path(), sampleManifest());
  ASSERT_FALSE(isDirectory.has_value());
  EXPECT_EQ(isDirectory.error().message, "open " + dir.path() + ": is a directory");

  // A full device accepts the open and refuses the bytes.
  if (!support::hasFullDevice()) GTEST_SKIP() << "no /dev/full on this system";
  // /dev/full accepts the open and fails every write, so only the write error path is reached.
  auto full = writeManifestFile("/dev/full", sampleManifest());
  ASSERT_FALSE(full.has_value());
  EXPECT_EQ(full.error().message,
            "write /dev/full: " + SYSTEM_TEXT("no space left on device", ERROR_DISK_FULL));
}

}  // namespace
}  // namespace brelvix::app
