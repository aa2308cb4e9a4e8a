/*
 * Checks the locking file layer shared by all platforms. lockFile opens a plain file in one of
 * three LockOpen modes and holds it, so every other lockFile on it fails as busy until the holder
 * calls release, renameTo or remove. The holder exposes its File for writing, its current path,
 * and facts (size, links, owner, identity); factsOf gives the same facts for a File from
 * openExistingRegular. Closing the written File does not end the hold.
 */
#include "platform/locked_file.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "support/temp_dir.h"

namespace brelvix::platform {
namespace {

using support::TempDir;

TEST(LockedFileTest, AHeldFileIsRefusedToEveryOtherOpenUntilReleased) {
  TempDir dir;
  const std::string path = dir.file("pkg.zip.part");
  auto first = lockFile(path, LockOpen::CreateNew, 0644);
  ASSERT_TRUE(first) << first.error().message;
  ASSERT_TRUE(first->file().writeAll("abc"));

  // Another open of the same file is another holder as far as the system is concerned, in this
  // process as in any other.
  for (LockOpen how : {LockOpen::OpenExisting, LockOpen::OpenAlways}) {
    // OpenExisting and OpenAlways both reach the existing file and are refused as busy, even from
    // this same process.
    auto second = lockFile(path, how, 0644);
    ASSERT_FALSE(second);
    EXPECT_TRUE(isBusy(second.error())) << second.error().message;
  }
  // CreateNew fails because the file exists, and that failure is not reported as busy.
  auto created = lockFile(path, LockOpen::CreateNew, 0644);
  ASSERT_FALSE(created);
  EXPECT_FALSE(isBusy(created.error())) << created.error().message;

  // Closing the handle that wrote, checked, keeps the hold.
  ASSERT_TRUE(first->file().close());
  EXPECT_TRUE(first->isHeld());
  EXPECT_FALSE(lockFile(path, LockOpen::OpenExisting, 0644));

  // After release, OpenExisting succeeds, and the bytes written before the close are present.
  first->release();
  auto again = lockFile(path, LockOpen::OpenExisting, 0644);
  ASSERT_TRUE(again) << again.error().message;
  EXPECT_EQ(support::readFile(path), "abc");
}

TEST(LockedFileTest, TheHolderRenamesAndRemovesItsFile) {
  TempDir dir;
  const std::string part = dir.file("pkg.zip.part");
  const std::string target = dir.file("pkg.zip");
  support::writeFile(target, "the old file");
  auto held = lockFile(part, LockOpen::CreateNew, 0644);
  ASSERT_TRUE(held) << held.error().message;
  ASSERT_TRUE(held->file().writeAll("new"));
  ASSERT_TRUE(held->file().close());
  // renameTo replaces the existing target and updates path(), and the hold follows the file to its
  // new name.
  ASSERT_TRUE(held->renameTo(target));
  EXPECT_EQ(held->path(), target);
  EXPECT_EQ(support::readFile(target), "new");
  EXPECT_EQ(support::entries(dir.path()), std::vector<std::string>{"pkg.zip"});
  // Still held under the new name.
  auto other = lockFile(target, LockOpen::OpenExisting, 0644);
  ASSERT_FALSE(other);
  EXPECT_TRUE(isBusy(other.error()));
  // remove deletes the file and ends the hold, leaving the directory empty.
  ASSERT_TRUE(held->remove());
  EXPECT_FALSE(held->isHeld());
  EXPECT_TRUE(support::entries(dir.path()).empty());
}

TEST(LockedFileTest, OnlyAPlainFileIsOpened) {
  TempDir dir;
  std::filesystem::create_directory(dir.file("dir"));
  auto directory = lockFile(dir.file("dir"), LockOpen::OpenExisting, 0644);
  EXPECT_FALSE(directory);
  auto missing = lockFile(dir.file("missing"), LockOpen::OpenExisting, 0644);
  ASSERT_FALSE(missing);
  EXPECT_TRUE(isNotExist(missing.error())) << missing.error().message;

  // OpenAlways makes what is missing and takes what is there.
  auto made = lockFile(dir.file("config.json.lock"), LockOpen::OpenAlways, 0600);
  ASSERT_TRUE(made) << made.error().message;
  made->release();
  EXPECT_TRUE(lockFile(dir.file("config.json.lock"), LockOpen::OpenAlways, 0600));
}

TEST(LockedFileTest, FactsTellTheFileItsOwnerAndItsLinks) {
  TempDir dir;
  const std::string path = dir.file("a.part");
  support::writeFile(path, "12345");
  support::writeFile(dir.file("b"), "x");
  auto held = lockFile(path, LockOpen::OpenExisting, 0644);
  ASSERT_TRUE(held) << held.error().message;
  auto facts = held->facts();
  ASSERT_TRUE(facts) << facts.error().message;
  EXPECT_EQ(facts->size, 5);
  EXPECT_EQ(facts->links, 1u);
  EXPECT_TRUE(facts->ownedByUser);
  // identity is non-empty, differs between two files, and stays equal when the same file is opened
  // again.
  EXPECT_FALSE(facts->identity.empty());

  auto other = openExistingRegular(dir.file("b"));
  ASSERT_TRUE(other);
  EXPECT_NE(factsOf(*other)->identity, facts->identity);

  std::error_code linkError;
  // The error_code overload keeps a system without hard links from throwing. The link count is
  // checked only if the link was made, and the skip waits until the end so the identity checks
  // still run.
  std::filesystem::create_hard_link(path, dir.file("planted"), linkError);
  if (!linkError) {
    EXPECT_EQ(held->facts()->links, 2u);
  }

  // Opened again once let go (Windows refuses a writer while the file is held).
  held->release();
  auto same = openExistingRegular(path);
  ASSERT_TRUE(same) << same.error().message;
  EXPECT_EQ(factsOf(*same)->identity, facts->identity);
  if (linkError) GTEST_SKIP() << "the system cannot make a hard link: " << linkError.message();
}

}  // namespace
}  // namespace brelvix::platform
