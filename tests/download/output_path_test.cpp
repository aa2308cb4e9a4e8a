#include "download/output_path.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "support/temp_dir.h"

namespace brelvix::download {
namespace {

namespace fs = std::filesystem;

TEST(ResolveOutputPathTest, PicksTheTargetByTheOutputsShape) {
  brelvix::support::TempDir dir;
  const std::string root = fs::canonical(dir.path()).string();
  fs::create_directory(root + "/dist.new");
  brelvix::support::writeFile(root + "/plain", "");
  const auto previous = fs::current_path();
  fs::current_path(root);
  struct Case {
    std::string output, name, target;
  };
  const std::vector<Case> cases = {
      {"", "pkg.zip", root + "/pkg.zip"},
      {"  ", " pkg.zip\t", root + "/pkg.zip"},
      {"dist/", "pkg.zip", root + "/dist/pkg.zip"},
      {"dist", "pkg.zip", root + "/dist/pkg.zip"},          // no dot, not there: a directory
      {"dist.d", "pkg.zip", root + "/dist.d"},              // a dot: the file itself
      {"release-1.2", "pkg.zip", root + "/release-1.2"},
      {"dist.new", "pkg.zip", root + "/dist.new/pkg.zip"},  // an existing directory
      {"plain", "pkg.zip", root + "/plain/pkg.zip"},        // an existing file without a dot
      {"a.b/c", "pkg.zip", root + "/a.b/c/pkg.zip"},        // only the last element counts
      {"dist\\", "pkg.zip", root + "/dist\\/pkg.zip"},
      {"./x//y/../z.bin", "pkg.zip", root + "/x/z.bin"},
      {"/abs/out/", "pkg.zip", "/abs/out/pkg.zip"},
      {"/abs/../../f.iso", "pkg.zip", "/f.iso"},
      {"", "dir/sub/pkg.zip", root + "/pkg.zip"},
      {"", "..\\..\\evil.exe", root + "/evil.exe"},
      {"", "C:evil.exe", root + "/evil.exe"},
      {"", "D:\\x\\y.msi", root + "/y.msi"},
      {"", "name/", root + "/name"},
      {"", "", root + "/download.bin"},
      {"", "   ", root + "/download.bin"},
      {"", ".", root + "/download.bin"},
      {"", "..", root + "/download.bin"},
      {"", "/", root + "/download.bin"},
      {"", "\\", root + "/download.bin"},
      {"", "x/..", root + "/download.bin"},
      {"", "C:", root + "/download.bin"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE("output " + c.output + ", name " + c.name);
    auto target = resolveOutputPath(c.output, c.name);
    ASSERT_TRUE(target) << target.error().message;
    EXPECT_EQ(*target, c.target);
  }
  auto nul = resolveOutputPath(std::string("a\0b.txt", 7), "pkg.zip");
  EXPECT_FALSE(nul);
  fs::current_path(previous);
}

TEST(CleanPathTest, FollowsFilepathClean) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"", "."},       {"/", "/"},         {"//a//b/", "/a/b"}, {"/a/./b", "/a/b"},
      {"/a/../b", "/b"}, {"/../..", "/"}, {"a/../..", ".."},   {"./a", "a"},
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(cleanPath(in), out) << in;
}

}  // namespace
}  // namespace brelvix::download
