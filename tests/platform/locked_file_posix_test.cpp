/*
 * Checks POSIX-only behaviour of the locking file layer. lockFile refuses a symbolic link in every
 * open mode, the writableByOthers fact follows the group and other write bits, and a held file
 * whose path now names another file is neither renamed nor removed. Each test works in its own
 * temporary directory.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <string>

#include "platform/locked_file.h"
#include "support/temp_dir.h"

namespace brelvix::platform {
namespace {

using support::readFile;
using support::TempDir;
using support::writeFile;

TEST(LockedFilePosixTest, ALinkIsNeverOpened) {
  TempDir dir;
  writeFile(dir.file("victim"), "x");
  std::filesystem::create_symlink(dir.file("victim"), dir.file("a.part"));
  // All three open modes are tried, and the victim's unchanged content shows that none of them
  // wrote or created through the link.
  for (LockOpen how : {LockOpen::OpenExisting, LockOpen::OpenAlways, LockOpen::CreateNew}) {
    auto held = lockFile(dir.file("a.part"), how, 0644);
    EXPECT_FALSE(held);
  }
  EXPECT_EQ(readFile(dir.file("victim")), "x");
}

TEST(LockedFilePosixTest, GroupOrOtherWriteBitsMakeAFileWritableByOthers) {
  TempDir dir;
  const std::string path = dir.file("a.part");
  writeFile(path, "x");
  for (const auto& [mode, writable] :
       {std::pair{0644, false}, {0600, false}, {0664, true}, {0646, true}, {0666, true}}) {
    SCOPED_TRACE(mode);
    ASSERT_EQ(::chmod(path.c_str(), static_cast<mode_t>(mode)), 0);
    auto file = openExistingRegular(path);
    ASSERT_TRUE(file);
    EXPECT_EQ(factsOf(*file)->writableByOthers, writable);
  }
}

TEST(LockedFilePosixTest, APathThatNoLongerNamesTheHeldFileIsNeitherRenamedNorRemoved) {
  TempDir dir;
  const std::string part = dir.file("pkg.zip.part");
  auto held = lockFile(part, LockOpen::CreateNew, 0644);
  ASSERT_TRUE(held) << held.error().message;
  // A foreign program moves the file away and puts its own in its place.
  std::filesystem::rename(part, dir.file("moved"));
  writeFile(part, "someone else's");
  auto renamed = held->renameTo(dir.file("pkg.zip"));
  ASSERT_FALSE(renamed);
  EXPECT_EQ(renamed.error().message, part + " was replaced by another program");
  EXPECT_FALSE(held->remove());
  EXPECT_EQ(readFile(part), "someone else's");
  EXPECT_FALSE(std::filesystem::exists(dir.file("pkg.zip")));
}

}  // namespace
}  // namespace brelvix::platform
