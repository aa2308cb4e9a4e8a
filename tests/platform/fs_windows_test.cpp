// The Windows file layer: paths with drive letters, UNC names and backslashes; UTF-8 names;
// the exclusive create, the replacing rename with its retry, the replacement that keeps the old
// file's protection, and the system's own wording.
#include <gtest/gtest.h>
#include <windows.h>
#include <aclapi.h>
#include <sddl.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "platform/fs.h"
#include "platform/wide_windows.h"
#include "support/native.h"
#include "support/temp_dir.h"

namespace brelvix::platform {
namespace {

struct PathCase {
  std::string in;
  std::string clean;
  std::string parent;
};

TEST(FsWindowsPathTest, CleanAndParentAsGoOnWindows) {
  const PathCase cases[] = {
      {"", ".", "."},
      {"a/b/../c", "a\\c", "a"},
      {"C:\\Users\\ann\\", "C:\\Users\\ann", "C:\\Users\\ann"},
      {"C:/Users//ann/./x.bin", "C:\\Users\\ann\\x.bin", "C:\\Users\\ann"},
      {"C:\\..\\x", "C:\\x", "C:\\"},
      {"C:x", "C:x", "C:."},
      {"\\\\host\\share\\dir\\f.txt", "\\\\host\\share\\dir\\f.txt", "\\\\host\\share\\dir"},
      {"//host/share/f.txt", "\\\\host\\share\\f.txt", "\\\\host\\share\\"},
      {"\\rooted\\..\\..\\f", "\\f", "\\"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(cleanPath(c.in), c.clean) << c.in;
    EXPECT_EQ(parentDirectory(c.in), c.parent) << c.in;
  }
}

TEST(FsWindowsPathTest, JoinAndAbsolute) {
  EXPECT_EQ(joinPath("C:\\dir", "f"), "C:\\dir\\f");
  EXPECT_EQ(joinPath("C:\\dir\\", "f"), "C:\\dir\\f");
  EXPECT_EQ(joinPath("", "f"), "f");
  EXPECT_EQ(absolutePath("D:\\a\\..\\b").value(), "D:\\b");
  EXPECT_EQ(absolutePath("\\\\host\\share\\x\\..\\y").value(), "\\\\host\\share\\y");
  // A relative path is taken from the working directory.
  wchar_t cwd[MAX_PATH];
  ASSERT_GT(::GetCurrentDirectoryW(MAX_PATH, cwd), 0u);
  EXPECT_EQ(absolutePath("sub\\..\\f.txt").value(), joinPath(cleanPath(toUTF8(cwd)), "f.txt"));
}

class FsWindowsFileTest : public ::testing::Test {
 protected:
  support::TempDir dir;
  std::string at(const std::string& name) const { return cleanPath(dir.file(name)); }
};

TEST_F(FsWindowsFileTest, BytesAreWrittenAsGivenUnderAUtf8Name) {
  // "Grüße-文件.bin": the name must reach the system as UTF-16, not through a code page.
  const std::string path =
      at("Gr\xC3\xBC\xC3\x9F"
         "e-\xE6\x96\x87\xE4\xBB\xB6.bin");
  auto file = openForWriting(path, WriteMode::Truncate, 0644);
  ASSERT_TRUE(file) << file.error().message;
  ASSERT_TRUE(
      file->writeAll("line\nnext\r\n\x1a"
                     "end"));
  ASSERT_TRUE(file->sync());
  ASSERT_TRUE(file->close());
  EXPECT_NE(::GetFileAttributesW(toWide(path).c_str()), INVALID_FILE_ATTRIBUTES);
  EXPECT_EQ(readFile(path).value(),
            "line\nnext\r\n\x1a"
            "end");

  auto appended = openForWriting(path, WriteMode::Append, 0644);
  ASSERT_TRUE(appended);
  ASSERT_TRUE(appended->writeAll("+"));
  ASSERT_TRUE(appended->close());
  EXPECT_EQ(readFile(path).value(),
            "line\nnext\r\n\x1a"
            "end+");
}

TEST_F(FsWindowsFileTest, ExclusiveCreateRefusesAnExistingFile) {
  const std::string path = at("x.part");
  support::writeFile(path, "old");
  auto file = createExclusive(path, 0644);
  ASSERT_FALSE(file);
  // The system's own wording ("The file exists." on Windows; wine words it its own way).
  EXPECT_EQ(file.error().message, "open " + path + ": " + systemErrorText(ERROR_FILE_EXISTS));
  EXPECT_EQ(systemErrorText(ERROR_FILE_EXISTS).find("Unknown error"), std::string::npos);
  EXPECT_EQ(readFile(path).value(), "old");
}

TEST_F(FsWindowsFileTest, MissingFilesSayWhatWindowsSays) {
  auto content = readFile(at("none.json"));
  ASSERT_FALSE(content);
  EXPECT_TRUE(isNotExist(content.error()));
  EXPECT_EQ(content.error().message,
            "open " + at("none.json") + ": " + systemErrorText(ERROR_FILE_NOT_FOUND));
  auto removed = removeFile(at("none.json"));
  ASSERT_FALSE(removed);
  EXPECT_TRUE(isNotExist(removed.error()));
}

TEST_F(FsWindowsFileTest, ReplaceMakesDirectoriesReplacesAndLeavesNoTemporary) {
  const std::string path = at("a\\b\\config.json");
  ASSERT_TRUE(replaceFile(path, "one"));
  ASSERT_TRUE(replaceFile(path, "two"));
  EXPECT_EQ(readFile(path).value(), "two");
  EXPECT_TRUE(isDirectory(at("a\\b")));
  WIN32_FIND_DATAW found;
  const HANDLE search = ::FindFirstFileW(toWide(at("a\\b\\*")).c_str(), &found);
  ASSERT_NE(search, INVALID_HANDLE_VALUE);
  int entries = 0;
  do {
    const std::wstring name = found.cFileName;
    if (name != L"." && name != L"..") ++entries;
  } while (::FindNextFileW(search, &found) != 0);
  ::FindClose(search);
  EXPECT_EQ(entries, 1);
}

// Another run reads the configuration without its lock while this one replaces it: it must find
// the old file or the new one, never no file (a replacement in several steps leaves a moment
// without one).
TEST_F(FsWindowsFileTest, AReaderDuringReplacementFindsTheOldFileOrTheNew) {
  const std::string path = at("config.json");
  ASSERT_TRUE(replaceFile(path, "0"));
  std::atomic<bool> done{false};
  std::atomic<int> reads{0};
  std::string failure;
  std::thread reader([&] {
    while (!done && failure.empty()) {
      if (auto read = readFile(path); !read) failure = read.error().message;
      ++reads;
      // As another run reads it now and then: a reader that never lets go of the file would
      // hold off any replacing move for good (its retry gives up after a second).
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
  });
  for (int i = 1; i <= 300 && !done; ++i) {
    const Status replaced = replaceFile(path, std::to_string(i));
    if (!replaced) {
      ADD_FAILURE() << replaced.error().message;
      done = true;
    }
  }
  done = true;
  reader.join();
  EXPECT_EQ(failure, "") << "after " << reads << " reads";
}

TEST_F(FsWindowsFileTest, RenameWaitsBrieflyForAReaderWithoutDeleteSharing) {
  const std::string from = at("new.bin"), to = at("old.bin");
  support::writeFile(from, "new");
  support::writeFile(to, "old");
  // Another program reading the target without FILE_SHARE_DELETE: the move is denied until it
  // closes, which happens shortly.
  HANDLE reader = ::CreateFileW(toWide(to).c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr,
                                OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  ASSERT_NE(reader, INVALID_HANDLE_VALUE);
  std::thread closer([reader] {
    std::this_thread::sleep_for(std::chrono::milliseconds(150));
    ::CloseHandle(reader);
  });
  const Status renamed = renameFile(from, to);
  closer.join();
  ASSERT_TRUE(renamed) << renamed.error().message;
  EXPECT_EQ(readFile(to).value(), "new");
}

TEST_F(FsWindowsFileTest, DirectoriesBlockedByAFileNameTheFile) {
  // Go's os.MkdirAll says ENOTDIR here, which Go on Windows words as on POSIX.
  support::writeFile(at("file"), "x");
  for (const std::string& path : {at("file"), at("file\\sub"), at("file\\sub\\deeper")}) {
    const Status made = makeDirectories(path, 0700);
    ASSERT_FALSE(made) << path;
    EXPECT_EQ(made.error().message, "mkdir " + at("file") + ": not a directory");
  }
  EXPECT_EQ(readFile(at("file")).value(), "x");
}

TEST_F(FsWindowsFileTest, ADirectoryIsRefusedForWritingAndFailsToRead) {
  // As Go's syscall.Open: a directory opened to be written is EISDIR, not access denied.
  const auto expectIsDirectory = [&](const Result<File>& opened) {
    ASSERT_FALSE(opened);
    EXPECT_EQ(opened.error().message, "open " + dir.path() + ": is a directory");
  };
  expectIsDirectory(openForWriting(dir.path(), WriteMode::Truncate, 0644));
  expectIsDirectory(openForWriting(dir.path(), WriteMode::Append, 0644));
  expectIsDirectory(openExistingRegular(dir.path()));
  // Opened for reading, a directory opens as with Go; the read is what fails.
  auto content = readFile(dir.path());
  ASSERT_FALSE(content);
  EXPECT_EQ(content.error().message,
            "read " + dir.path() + ": " + systemErrorText(ERROR_INVALID_FUNCTION));
  EXPECT_FALSE(isNotExist(content.error()));
  // A file that is not there is still not found, not a directory.
  auto missing = openForWriting(at("none\\x.json"), WriteMode::Truncate, 0644);
  ASSERT_FALSE(missing);
  EXPECT_TRUE(isNotExist(missing.error()));
}

// The running user's SID in its string form ("S-1-5-21-...").
std::string currentUserSid() {
  HANDLE token = nullptr;
  if (::OpenProcessToken(::GetCurrentProcess(), TOKEN_QUERY, &token) == 0) return {};
  DWORD size = 0;
  ::GetTokenInformation(token, TokenUser, nullptr, 0, &size);
  std::vector<unsigned char> buffer(size);
  std::string sid;
  LPWSTR text = nullptr;
  if (size > 0 && ::GetTokenInformation(token, TokenUser, buffer.data(), size, &size) != 0 &&
      ::ConvertSidToStringSidW(reinterpret_cast<TOKEN_USER*>(buffer.data())->User.Sid, &text) != 0) {
    sid = toUTF8(text);
    ::LocalFree(text);
  }
  ::CloseHandle(token);
  return sid;
}

// The file's permission list in SDDL ("D:P(A;;FA;;;S-1-5-21-...)"); empty when it cannot be read.
std::string daclOf(const std::string& path) {
  PACL dacl = nullptr;
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  if (::GetNamedSecurityInfoW(toWide(path).c_str(), SE_FILE_OBJECT, DACL_SECURITY_INFORMATION,
                              nullptr, nullptr, &dacl, nullptr, &descriptor) != ERROR_SUCCESS) {
    return {};
  }
  LPWSTR text = nullptr;
  std::string sddl;
  if (::ConvertSecurityDescriptorToStringSecurityDescriptorW(
          descriptor, SDDL_REVISION_1, DACL_SECURITY_INFORMATION, &text, nullptr) != 0) {
    sddl = toUTF8(text);
    ::LocalFree(text);
  }
  ::LocalFree(descriptor);
  return sddl;
}

bool setDacl(const std::string& path, const std::string& sddl) {
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  if (::ConvertStringSecurityDescriptorToSecurityDescriptorW(toWide(sddl).c_str(), SDDL_REVISION_1,
                                                            &descriptor, nullptr) == 0) {
    return false;
  }
  BOOL present = FALSE, defaulted = FALSE;
  PACL dacl = nullptr;
  ::GetSecurityDescriptorDacl(descriptor, &present, &dacl, &defaulted);
  const DWORD set = ::SetNamedSecurityInfoW(
      toWide(path).data(), SE_FILE_OBJECT,
      DACL_SECURITY_INFORMATION | PROTECTED_DACL_SECURITY_INFORMATION, nullptr, nullptr, dacl,
      nullptr);
  ::LocalFree(descriptor);
  return set == ERROR_SUCCESS;
}

TEST_F(FsWindowsFileTest, ReplaceKeepsThePermissionsAndAttributesTheUserGaveTheFile) {
  const std::string path = at("config.json");
  ASSERT_TRUE(replaceFile(path, "one"));
  // Owner only, nothing inherited from the folder, as a careful user tightens it; and hidden.
  const std::string sid = currentUserSid();
  ASSERT_FALSE(sid.empty());
  ASSERT_TRUE(setDacl(path, "D:P(A;;FA;;;" + sid + ")"));
  ASSERT_NE(::SetFileAttributesW(toWide(path).c_str(), FILE_ATTRIBUTE_HIDDEN), 0);
  const std::string tightened = daclOf(path);

  ASSERT_TRUE(replaceFile(path, "two"));
  EXPECT_EQ(readFile(path).value(), "two");
  // Hidden as the user made it, and marked for backup, as its content is new.
  const DWORD attributes = ::GetFileAttributesW(toWide(path).c_str());
  EXPECT_NE(attributes & FILE_ATTRIBUTE_HIDDEN, 0u);
  EXPECT_NE(attributes & FILE_ATTRIBUTE_ARCHIVE, 0u);
  if (support::underWine()) {
    GTEST_SKIP() << "wine keeps no permission list (it accepts SetNamedSecurityInfoW and drops it)";
  }
  EXPECT_TRUE(tightened.starts_with("D:P") && tightened.find(sid) != std::string::npos) << tightened;
  EXPECT_EQ(daclOf(path), tightened);
}

}  // namespace
}  // namespace brelvix::platform
