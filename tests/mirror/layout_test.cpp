// Every element of a mirror path comes from the portal; none may leave the directory, hide a
// file, name a device or take the name of the mirror's own files.

#include "mirror/layout.h"

#include <gtest/gtest.h>

#include <string>

namespace brelvix::mirror {
namespace {

TEST(LayoutTest, EachElementIsOneHarmlessName) {
  const std::pair<std::string, std::string> cases[] = {
      {"2.4.1", "2.4.1"},
      {"../../x", "_.._.._x"},
      {"..", "_._"},
      {"a/b", "a_b"},
      {"a\\b", "a_b"},
      {"CON", "_CON"},
      {"nul.txt", "_nul.txt"},
      {".bashrc", "_.bashrc"},
      {"", "_"},
      {"x\x1b[2Jy", "x_[2Jy"},
      {"SHA256SUMS", "SHA256SUMS_"},
      {"a.bin.part", "a.bin.part_"},
      {"a.bin.PART.meta", "a.bin.PART.meta_"},
      {".brelvix-mirror.json", "_.brelvix-mirror.json"},
  };
  for (const auto& [value, element] : cases) EXPECT_EQ(safeElement(value), element) << value;

  // A long element is cut so that its partial file's record still fits in one name.
  const std::string cut = safeElement(std::string(300, 'v') + ".tar.gz.part");
  EXPECT_EQ(cut.size(), 245u);
  EXPECT_TRUE(cut.ends_with("v.tar.gz.part_")) << cut;
  EXPECT_EQ(safeElement(std::string(245, 'w')), std::string(245, 'w'));
}

TEST(LayoutTest, PathsAreKnownFromTheRecordAlone) {
  api::Artifact artifact;
  artifact.ID = "a1";
  artifact.Name = "../relay.tar.gz";
  artifact.Version = "../../x";
  EXPECT_EQ(artifactPath("p/q", artifact), "p_q/artifacts/_.._.._x/_.._relay.tar.gz");
  artifact.Name.clear();
  EXPECT_EQ(artifactPath("p", artifact), "p/artifacts/_.._.._x/a1");

  api::FeedBundle bundle;
  bundle.FeedID = "CON";
  bundle.Version = "2024.1";
  bundle.BundleType = "full";
  EXPECT_EQ(bundlePath("p", bundle), "p/feeds/_CON/p-CON-2024.1-full.tar.zst");
  EXPECT_EQ(manifestPath(".."), "_._/manifest.json");
}

}  // namespace
}  // namespace brelvix::mirror
