/*
 * Checks the POSIX file layer against real files in a temporary directory: error wording and
 * kinds, directory creation with modes, whole-file reads, exclusive and truncating or appending
 * opens, replacement through a temporary, rename and remove, and path cleaning. ScopedUmask and
 * ScopedCwd fix the process umask and working directory for one test, so expected mode bits and
 * relative paths are predictable. Both restore the old value in their destructors. modeOf reads
 * permission bits back after a step, so a test can compare them with the mode it asked for.
 */
#include "platform/fs.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <string>
#include <tuple>
#include <vector>

#include "support/temp_dir.h"

namespace brelvix::platform {
namespace {

using support::entries;
using support::readFile;
using support::TempDir;
using support::writeFile;

// Keeps only the permission, setuid, setgid and sticky bits (mask 07777) and drops the file-type
// bits, so a directory made with 0700 compares equal to 0700u. A failed stat is a non-fatal
// expectation, so the test goes on, and the zero-initialised struct then yields 0.
mode_t modeOf(const std::string& path) {
  struct stat info {};
  EXPECT_EQ(::stat(path.c_str(), &info), 0) << path;
  return info.st_mode & 07777;
}

// Sets the umask for one test and puts the old one back.
class ScopedUmask {
 public:
  // ::umask returns the previous mask, which is stored here. The mask is process-wide, so any
  // other thread creating files meanwhile sees it too.
  explicit ScopedUmask(mode_t mask) : old_(::umask(mask)) {}
  ~ScopedUmask() { ::umask(old_); }

 private:
  mode_t old_;
};

// Runs a test in another working directory and goes back afterwards.
class ScopedCwd {
 public:
  // old_ is taken before the body changes directory, so the destructor can return there. This
  // overload of current_path throws filesystem_error if dir cannot be entered.
  explicit ScopedCwd(const std::string& dir) : old_(std::filesystem::current_path()) {
    std::filesystem::current_path(dir);
  }
  ~ScopedCwd() { std::filesystem::current_path(old_); }

 private:
  std::filesystem::path old_;
};

// Each errno maps to lower-case text with no trailing period, and pathError formats its message as
// "op path: text". isNotExist needs both the File kind and ENOENT, so an EACCES file error and a
// Status error that carries ENOENT are both rejected.
TEST(SystemErrorTextTest, IsGosWording) {
  const std::vector<std::pair<int, std::string>> cases = {
      {ENOENT, "no such file or directory"},
      {EACCES, "permission denied"},
      {EISDIR, "is a directory"},
      {ENOSPC, "no space left on device"},
      {ECONNREFUSED, "connection refused"},
      {EEXIST, "file exists"},
  };
  for (const auto& [code, text] : cases) EXPECT_EQ(systemErrorText(code), text) << code;
  const Error error = pathError("open", "/x/y", ENOENT);
  EXPECT_EQ(error.message, "open /x/y: no such file or directory");
  EXPECT_EQ(error.kind, ErrorKind::File);
  EXPECT_TRUE(isNotExist(error));
  EXPECT_FALSE(isNotExist(pathError("open", "/x/y", EACCES)));
  EXPECT_FALSE(isNotExist(Error{"not found", ErrorKind::Status, ENOENT}));
}

TEST(MakeDirectoriesTest, CreatesEveryMissingLevelWithTheMode) {
  TempDir dir;
  // A 022 umask clears none of the bits in 0700 or 0750, so the created modes can be compared
  // exactly.
  ScopedUmask mask(022);
  // The trailing separator must not add an empty extra level. Each of a, a/b and a/b/c is new and
  // gets 0700.
  ASSERT_TRUE(makeDirectories(dir.file("a/b/c/"), 0700));
  for (const char* sub : {"a", "a/b", "a/b/c"}) EXPECT_EQ(modeOf(dir.file(sub)), 0700u) << sub;
  // Existing levels keep their mode; only the new one gets the mode asked for.
  ASSERT_EQ(::chmod(dir.file("a").c_str(), 0755), 0);
  ASSERT_TRUE(makeDirectories(dir.file("a/b/d"), 0750));
  EXPECT_EQ(modeOf(dir.file("a")), 0755u);
  EXPECT_EQ(modeOf(dir.file("a/b")), 0700u);
  EXPECT_EQ(modeOf(dir.file("a/b/d")), 0750u);
  // A directory that already exists, and the root itself, succeed without anything being created.
  EXPECT_TRUE(makeDirectories(dir.path(), 0700));
  EXPECT_TRUE(makeDirectories("/", 0700));
}

TEST(MakeDirectoriesTest, RelativePathsEndAtTheWorkingDirectory) {
  // A path without a separator once recursed on itself without end.
  TempDir dir;
  ScopedCwd cwd(dir.path());
  // The paths resolve inside the temporary directory. "up/../across" leaves both up and across
  // behind, and the repeated "single" checks that a relative directory that already exists
  // succeeds.
  for (const char* path : {"single", "two/levels", "./dot", "up/../across", "single"}) {
    SCOPED_TRACE(path);
    auto made = makeDirectories(path, 0755);
    ASSERT_TRUE(made) << made.error().message;
    EXPECT_TRUE(isDirectory(dir.file(path)));
  }
  // Exactly five names remain: "./dot" adds no extra level, and "up" is kept by "up/../across".
  EXPECT_EQ(entries(dir.path()),
            (std::vector<std::string>{"across", "dot", "single", "two", "up"}));
}

TEST(MakeDirectoriesTest, NamesTheComponentThatIsNoDirectory) {
  TempDir dir;
  writeFile(dir.file("plain"), "x");
  // Whether the plain file is the whole path or an ancestor of it, the error names that file as
  // the mkdir target, and its content stays "x".
  for (const std::string& path : {dir.file("plain"), dir.file("plain/sub/deeper")}) {
    auto made = makeDirectories(path, 0700);
    ASSERT_FALSE(made) << path;
    EXPECT_EQ(made.error().message, "mkdir " + dir.file("plain") + ": not a directory");
  }
  EXPECT_EQ(readFile(dir.file("plain")), "x");
}

TEST(ReadFileTest, ReadsEveryByte) {
  TempDir dir;
  // The size is 200 KiB plus 7 bytes, filled with i*31 truncated to char; i=0 gives '\0', so NUL
  // bytes appear. A reader that stopped early or at a NUL would fail the comparison.
  std::string content(200 * 1024 + 7, '\0');
  for (std::size_t i = 0; i < content.size(); ++i) content[i] = static_cast<char>(i * 31);
  writeFile(dir.file("data"), content);
  auto got = platform::readFile(dir.file("data"));
  ASSERT_TRUE(got);
  EXPECT_EQ(*got, content);
  writeFile(dir.file("empty"), "");
  // An empty file yields an empty string, not an error; "?" would show only on failure.
  EXPECT_EQ(platform::readFile(dir.file("empty")).value_or("?"), "");
}

TEST(ReadFileTest, FailuresInGosWords) {
  TempDir dir;
  struct Case {
    std::string path, message;
    bool notExist;
  };
  // A missing file fails at open and is the only case isNotExist accepts. A directory opens but
  // fails at read. A name with an embedded NUL, built with explicit length 3, is rejected at open
  // as an invalid argument.
  const std::vector<Case> cases = {
      {dir.file("missing"), "open " + dir.file("missing") + ": no such file or directory", true},
      {dir.path(), "read " + dir.path() + ": is a directory", false},
      {dir.file(std::string("a\0b", 3)),
       "open " + dir.file(std::string("a\0b", 3)) + ": invalid argument", false},
  };
  for (const auto& c : cases) {
    auto got = platform::readFile(c.path);
    ASSERT_FALSE(got) << c.path;
    EXPECT_EQ(got.error().message, c.message);
    EXPECT_EQ(isNotExist(got.error()), c.notExist) << c.message;
  }
}

TEST(CreateExclusiveTest, CreatesOnlyWhatIsNotThere) {
  TempDir dir;
  // With umask 0 the requested 0640 reaches the file unchanged.
  ScopedUmask mask(0);
  auto file = createExclusive(dir.file("new"), 0640);
  ASSERT_TRUE(file) << file.error().message;
  ASSERT_TRUE(file->writeAll("abc"));
  ASSERT_TRUE(file->close());
  EXPECT_FALSE(file->isOpen());
  EXPECT_EQ(readFile(dir.file("new")), "abc");
  EXPECT_EQ(modeOf(dir.file("new")), 0640u);

  // A second exclusive create of the same name fails with the "file exists" wording and does not
  // truncate the file.
  auto again = createExclusive(dir.file("new"), 0640);
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error().message, "open " + dir.file("new") + ": file exists");

  // A planted link, even one to nothing, is never followed.
  std::filesystem::create_symlink(dir.file("elsewhere"), dir.file("link"));
  // The link name itself exists, so the exclusive create fails on it, and its dangling target is
  // not created through it.
  EXPECT_FALSE(createExclusive(dir.file("link"), 0600));
  EXPECT_FALSE(std::filesystem::exists(dir.file("elsewhere")));
}

TEST(OpenForWritingTest, TruncatesOrAppendsAndKeepsAnExistingMode) {
  TempDir dir;
  ScopedUmask mask(0);
  const std::string path = dir.file("out");
  // Truncate, Append, Truncate on one path: the append adds to "first", and the last truncate
  // discards both texts.
  for (auto [writeMode, text, want] : {std::tuple{WriteMode::Truncate, "first", "first"},
                                       std::tuple{WriteMode::Append, "+more", "first+more"},
                                       std::tuple{WriteMode::Truncate, "new", "new"}}) {
    auto file = openForWriting(path, writeMode, 0604);
    ASSERT_TRUE(file) << file.error().message;
    ASSERT_TRUE(file->writeAll(text));
    ASSERT_TRUE(file->close());
    EXPECT_EQ(readFile(path), want);
  }
  EXPECT_EQ(modeOf(path), 0604u);
  ASSERT_EQ(::chmod(path.c_str(), 0600), 0);
  // The mode applies only when the open creates the file; asking for 0644 here leaves the chmod'ed
  // 0600 in place.
  ASSERT_TRUE(openForWriting(path, WriteMode::Truncate, 0644));
  EXPECT_EQ(modeOf(path), 0600u);

  // The missing parent directory is not created, so the open fails with ENOENT.
  auto missingDir = openForWriting(dir.file("no/such"), WriteMode::Truncate, 0644);
  ASSERT_FALSE(missingDir);
  EXPECT_EQ(missingDir.error().message,
            "open " + dir.file("no/such") + ": no such file or directory");
}

TEST(FileTest, WriteFailureAndCloseAreReported) {
  // /dev/full opens for writing, but writes to it fail with ENOSPC, which writeAll reports with
  // the op "write" and the path.
  auto full = openForWriting("/dev/full", WriteMode::Truncate, 0644);
  ASSERT_TRUE(full) << full.error().message;
  auto written = full->writeAll("x");
  ASSERT_FALSE(written);
  EXPECT_EQ(written.error().message, "write /dev/full: no space left on device");

  // Ownership moves with the object; the moved-from one holds nothing to close.
  File moved = std::move(*full);
  EXPECT_FALSE(full->isOpen());
  EXPECT_TRUE(moved.isOpen());
  EXPECT_TRUE(moved.close());
  // Closing an already closed File fails with EBADF under the op "close".
  auto twice = moved.close();
  ASSERT_FALSE(twice);
  EXPECT_EQ(twice.error().message, "close /dev/full: bad file descriptor");
}

// Gives each replaceFile test its own directory and a 022 umask. Members are destroyed in reverse
// order, so the umask is restored before the directory is removed.
class ReplaceFileTest : public ::testing::Test {
 protected:
  TempDir dir;
  ScopedUmask mask{022};
};

TEST_F(ReplaceFileTest, NewFileAndDirectoriesGetTheirModes) {
  const std::string path = dir.file("x/y/file");
  // The missing parents x and x/y are created with directoryMode. The designated initializers must
  // follow the field order of the options struct.
  ASSERT_TRUE(replaceFile(path, "one\n", {.fileMode = 0600, .directoryMode = 0700}));
  EXPECT_EQ(readFile(path), "one\n");
  EXPECT_EQ(modeOf(path), 0600u);
  EXPECT_EQ(modeOf(dir.file("x")), 0700u);
  EXPECT_EQ(modeOf(dir.file("x/y")), 0700u);
  // Only the final file remains, so no temporary is left beside it.
  EXPECT_EQ(entries(dir.file("x/y")), std::vector<std::string>{"file"});
}

TEST_F(ReplaceFileTest, ExistingFileKeepsItsModeAndLinksStay) {
  std::filesystem::create_directories(dir.file("real"));
  const std::string target = dir.file("real/file");
  writeFile(target, "old");
  ASSERT_EQ(::chmod(target.c_str(), 0640), 0);
  std::filesystem::create_symlink("real/file", dir.file("link"));
  // Replacing through a relative link writes to the link's target. The link stays a link, the
  // target gets the new bytes and keeps 0640, and real/ holds no temporary.
  ASSERT_TRUE(replaceFile(dir.file("link"), "new"));
  EXPECT_TRUE(std::filesystem::is_symlink(dir.file("link")));
  EXPECT_EQ(readFile(target), "new");
  EXPECT_EQ(modeOf(target), 0640u);
  EXPECT_EQ(entries(dir.file("real")), std::vector<std::string>{"file"});
}

TEST_F(ReplaceFileTest, FailedRenameLeavesTheOldAndNoTemporary) {
  const std::string path = dir.file("busy");
  // A non-empty directory at the target path makes the final rename fail. The test checks the
  // error prefix, that the directory's content is intact, and that the parent holds no leftover
  // temporary.
  std::filesystem::create_directories(path);
  writeFile(path + "/keep", "old");
  auto replaced = replaceFile(path, "new");
  ASSERT_FALSE(replaced);
  EXPECT_TRUE(replaced.error().message.starts_with("rename " + path + ": "))
      << replaced.error().message;
  EXPECT_EQ(readFile(path + "/keep"), "old");
  EXPECT_EQ(entries(dir.path()), std::vector<std::string>{"busy"});
}

TEST(RemoveAndRenameTest, WorkAndFailInGosWords) {
  TempDir dir;
  writeFile(dir.file("a"), "content");
  ASSERT_TRUE(renameFile(dir.file("a"), dir.file("b")));
  EXPECT_EQ(readFile(dir.file("b")), "content");
  // The rename error names both paths, separated by a space, before the errno text.
  auto renamed = renameFile(dir.file("a"), dir.file("c"));
  ASSERT_FALSE(renamed);
  EXPECT_EQ(renamed.error().message,
            "rename " + dir.file("a") + " " + dir.file("c") + ": no such file or directory");

  ASSERT_TRUE(removeFile(dir.file("b")));
  std::filesystem::create_directories(dir.file("empty"));
  // removeFile also removes an empty directory.
  ASSERT_TRUE(removeFile(dir.file("empty")));
  EXPECT_TRUE(entries(dir.path()).empty());
  // Removing the same name again fails with ENOENT, which isNotExist accepts.
  auto removed = removeFile(dir.file("b"));
  ASSERT_FALSE(removed);
  EXPECT_EQ(removed.error().message, "remove " + dir.file("b") + ": no such file or directory");
  EXPECT_TRUE(isNotExist(removed.error()));
}

// isDirectory follows a link to a directory. It answers false, with no error, for a regular file
// and for a missing path.
TEST(IsDirectoryTest, FollowsLinks) {
  TempDir dir;
  writeFile(dir.file("file"), "");
  std::filesystem::create_symlink(dir.path(), dir.file("to-dir"));
  EXPECT_TRUE(isDirectory(dir.path()));
  EXPECT_TRUE(isDirectory(dir.file("to-dir")));
  EXPECT_FALSE(isDirectory(dir.file("file")));
  EXPECT_FALSE(isDirectory(dir.file("missing")));
}

TEST(PathTest, CleanParentAndJoinFollowGo) {
  // Empty becomes ".", repeated and trailing separators collapse, and "." drops out. ".." cancels
  // the name before it, vanishes at the root ("/../.." gives "/") and is kept once a relative path
  // runs out ("a/../.." gives "..").
  const std::vector<std::pair<std::string, std::string>> clean = {
      {"", "."},         {"/", "/"},      {"//a//b/", "/a/b"}, {"/a/./b", "/a/b"},
      {"/a/../b", "/b"}, {"/../..", "/"}, {"a/../..", ".."},   {"./a", "a"},
  };
  for (const auto& [in, out] : clean) EXPECT_EQ(cleanPath(in), out) << in;
  // "a/b/" has an empty last element, so its parent is "a/b". "a//b" gives "a", and a lone name or
  // "./b" gives ".".
  const std::vector<std::pair<std::string, std::string>> parent = {
      {"a/b", "a"}, {"b", "."},      {"/b", "/"},   {"/", "/"},
      {"", "."},    {"a/b/", "a/b"}, {"a//b", "a"}, {"./b", "."},
  };
  for (const auto& [in, out] : parent) EXPECT_EQ(parentDirectory(in), out) << in;
  EXPECT_EQ(joinPath("a", "b"), "a/b");
  EXPECT_EQ(joinPath("/", "b"), "/b");
  // An empty first part adds no separator.
  EXPECT_EQ(joinPath("", "b"), "b");
}

TEST(PathTest, AbsoluteIsAgainstTheWorkingDirectory) {
  TempDir dir;
  // canonical resolves any link in the temporary path, so root matches the link-free directory
  // that the working directory reports.
  const std::string root = std::filesystem::canonical(dir.path()).string();
  ScopedCwd cwd(root);
  EXPECT_EQ(absolutePath("x/./y/../z").value_or("?"), root + "/x/z");
  // An empty path is the working directory itself, and an absolute path is only cleaned.
  EXPECT_EQ(absolutePath("").value_or("?"), root);
  EXPECT_EQ(absolutePath("/abs//p/").value_or("?"), "/abs/p");
}

}  // namespace
}  // namespace brelvix::platform
