// brelvix verify run as a process over real trees and their SHA256SUMS, with no portal at all.

#include <gtest/gtest.h>

#include <filesystem>
#include <nlohmann/json.hpp>
#include <string>
#include <system_error>

#include "support/native.h"
#include "support/process.h"
#include "support/sha256.h"
#include "support/temp_dir.h"

namespace brelvix::e2e {
namespace {

namespace fs = std::filesystem;
using support::sha256Hex;
using support::writeFile;

// Builds a tree holding p/artifacts/1.0/a.bin (11 bytes) and p/b.txt (5 bytes). Each test writes
// its own SHA256SUMS at the tree root.
class VerifyCommandTest : public ::testing::Test {
 protected:
  VerifyCommandTest() {
    fs::create_directories(tree + "/p/artifacts/1.0");
    writeFile(tree + "/p/artifacts/1.0/a.bin", "alpha bytes");
    writeFile(tree + "/p/b.txt", "bravo");
  }

  // The arguments are "verify", then any extra flags, then the tree as the last word.
  // BRELVIX_CONFIG names a file that does not exist.
  support::ProcessResult verify(std::vector<std::string> extra = {}) {
    support::ProcessOptions options;
    options.args = {"verify"};
    options.args.insert(options.args.end(), extra.begin(), extra.end());
    options.args.push_back(tree);
    // No configuration at all: the command needs none.
    options.setEnv = {{"BRELVIX_CONFIG", dir.file("absent/config.json")}, {"NO_COLOR", "1"}};
    return support::runBrelvix(options);
  }

  void list(const std::string& text) { writeFile(tree + "/SHA256SUMS", text); }
  // Builds one list line: the hex digest, two spaces, then the path as written into the list.
  std::string line(const std::string& content, const std::string& path) {
    return sha256Hex(content) + "  " + path + "\n";
  }

  support::TempDir dir;
  std::string tree = dir.file("tree");
};

TEST_F(VerifyCommandTest, AnIntactTreePasses) {
  list(line("alpha bytes", "p/artifacts/1.0/a.bin") + line("bravo", "p/b.txt"));
  const auto r = verify();
  ASSERT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(r.err, "");
  // 16 B is 11 bytes ("alpha bytes") plus 5 ("bravo").
  EXPECT_TRUE(r.out.starts_with("Verified 2 of 2 files in " + tree + " (16 B in ")) << r.out;

  const auto j = verify({"--json"});
  ASSERT_EQ(j.exitCode, 0) << j.err;
  const auto report = nlohmann::json::parse(j.out);
  EXPECT_EQ(report["ok"], 2);
  EXPECT_EQ(report["bytes"], 16);
  // Entries in "files" follow the order of the lines in the list.
  EXPECT_EQ(report["files"][0]["path"], "p/artifacts/1.0/a.bin");
  EXPECT_EQ(report["files"][0]["status"], "ok");
}

TEST_F(VerifyCommandTest, NamesAFlippedByteAMissingFileAndRefusesPathsOutside) {
  // The file outside matches its line: were it read, it would pass.
  writeFile(dir.file("outside.txt"), "outside");
  // Changes the last byte of b.txt so its digest no longer matches its line.
  writeFile(tree + "/p/b.txt", "brav0");
  // There are six lines: a.bin passes, b.txt mismatches, gone.bin is missing, and three are
  // refused. Those three are the "..", the absolute path and the unparsable line, which gives 5
  // failures out of 6.
  list(line("alpha bytes", "p/artifacts/1.0/a.bin") + line("bravo", "p/b.txt") +
       line("gone", "p/gone.bin") + line("outside", "../outside.txt") +
       line("outside", dir.file("outside.txt")) + "not a line\n");
  const auto r = verify();
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_EQ(r.err, "brelvix: 5 of 6 files in " + tree + " did not verify\n");
  EXPECT_NE(r.out.find("mismatch p/b.txt: sha256 " + sha256Hex("brav0") + " differs\n"),
            std::string::npos)
      << r.out;
  EXPECT_NE(r.out.find("missing p/gone.bin: no such file\n"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("refused ../outside.txt: line 4: the path holds \"..\"\n"),
            std::string::npos)
      << r.out;
  // The unparsable line has no path, so it is labelled by its line number.
  EXPECT_NE(r.out.find("refused line 6: line 6: not a line"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("Failed 1 of 6 files"), std::string::npos) << r.out;

  const auto j = verify({"--json"});
  EXPECT_EQ(j.exitCode, 1);
  const auto report = nlohmann::json::parse(j.out);
  EXPECT_EQ(report["mismatch"], 1);
  EXPECT_EQ(report["missing"], 1);
  EXPECT_EQ(report["refused"], 3);
  EXPECT_EQ(report["files"][4]["status"], "refused");
  // Index 4 is the fifth line, the absolute path to outside.txt.
  EXPECT_EQ(report["files"][4]["error"], "line 5: the path is absolute");
}

TEST_F(VerifyCommandTest, ALinkOutOfTheTreeIsRefusedOneWithinIsFollowed) {
  // Making a link on Windows takes a privilege that test runs do not have.
  if (support::kWindows) GTEST_SKIP() << "symbolic links need a privilege on Windows";
  writeFile(dir.file("outside.txt"), "outside");
  std::error_code error;
  // out.txt links to a file outside the tree, and in.txt is a relative link to b.txt in the same
  // directory. up links to the tree's parent directory, so up/outside.txt reaches outside.txt
  // through a directory link.
  fs::create_symlink(dir.file("outside.txt"), tree + "/p/out.txt", error);
  if (error) GTEST_SKIP() << "no symbolic links here: " << error.message();
  fs::create_symlink("b.txt", tree + "/p/in.txt", error);
  ASSERT_FALSE(error) << error.message();
  fs::create_directory_symlink(dir.path(), tree + "/up", error);
  ASSERT_FALSE(error) << error.message();
  list(line("outside", "p/out.txt") + line("bravo", "p/in.txt") + line("outside", "up/outside.txt"));
  const auto r = verify({"--json"});
  EXPECT_EQ(r.exitCode, 1);
  const auto report = nlohmann::json::parse(r.out);
  // Both outward links are refused by where they lead, while the in-tree link verifies as b.txt.
  EXPECT_EQ(report["files"][0]["status"], "refused");
  EXPECT_EQ(report["files"][0]["error"], "the path leaves the directory through a link");
  EXPECT_EQ(report["files"][1]["status"], "ok");
  EXPECT_EQ(report["files"][2]["status"], "refused");
}

TEST_F(VerifyCommandTest, NeedsOneDirectoryWithAList) {
  // No list was written here, so opening SHA256SUMS fails. The message gives the native path and
  // the platform's own error text.
  const auto none = verify();
  EXPECT_EQ(none.exitCode, 1);
  EXPECT_EQ(none.err, "brelvix: open " + support::nativeJoin(tree, "SHA256SUMS") + ": " +
                          SYSTEM_TEXT("no such file or directory", ERROR_FILE_NOT_FOUND) + "\n");

  support::ProcessOptions options;
  // Two directories instead of one are rejected with the usage line.
  options.args = {"verify", "a", "b"};
  const auto usage = support::runBrelvix(options);
  EXPECT_EQ(usage.exitCode, 1);
  EXPECT_EQ(usage.err, "brelvix: usage: brelvix verify [--json] DIR\n");
}

}  // namespace
}  // namespace brelvix::e2e
