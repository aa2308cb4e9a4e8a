/*
 * Checks the artifact table printer and the artifacts option parser against exact expected text.
 * The artifact helper builds each row field by field. The fixture sets NO_COLOR for each test, so
 * the compared output holds no colour escape codes. The option test checks that every flag lands
 * in the filter as typed.
 */
#include "app/artifacts.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <sstream>
#include <string>
#include <vector>

#include "support/env_guard.h"

namespace brelvix::app {
namespace {

// Builds an api::Artifact from seven strings in declaration order, so callers must pass id, name,
// type, version, os, arch and then the digest, which goes to SHA256.
api::Artifact artifact(std::string id, std::string name, std::string type, std::string version,
                       std::string os, std::string arch, std::string sha) {
  api::Artifact a;
  a.ID = std::move(id);
  a.Name = std::move(name);
  a.Type = std::move(type);
  a.Version = std::move(version);
  a.OS = std::move(os);
  a.Arch = std::move(arch);
  a.SHA256 = std::move(sha);
  return a;
}

class PrintArtifactsTest : public ::testing::Test {
 protected:
  // NO_COLOR=1 is set for as long as the fixture lives, so the expected tables can be compared as
  // plain text.
  support::EnvGuard env{{"NO_COLOR", "1"}};
};

TEST_F(PrintArtifactsTest, RowsInOrderWithPlatformAndShortDigest) {
  // A "sha256:" prefix followed by 64 upper-case hex letters; the table shows only the first
  // twelve, lower-cased, as "aaaaaaaaaaaa" in row a1.
  const std::string digest = "sha256:" + std::string(60, 'A') + "BCDE";
  const std::vector<api::Artifact> artifacts = {
      artifact("a1", "pkg.tar.gz", "archive", "1.2.0", "linux", "amd64", digest),
      // Blank values stay blank, a missing platform is a lone "/" and a bad digest a dash.
      artifact("a2", "", "", "", "", "", "not-a-digest"),
      artifact("a3", "setup.exe", "", "", "windows", "", std::string(64, 'f')),
  };
  std::ostringstream out;
  printArtifacts(out, artifacts);
  // Each column is as wide as its widest cell or header, two spaces separate columns, and trailing
  // padding is kept: "platform" widens to 11 for "linux/amd64" and "sha256" to 12 for the
  // shortened digest.
  EXPECT_EQ(out.str(),
            "id  name        type     version  platform     sha256      \n"
            "--  ----------  -------  -------  -----------  ------------\n"
            "a1  pkg.tar.gz  archive  1.2.0    linux/amd64  aaaaaaaaaaaa\n"
            "a2                                /            -           \n"
            "a3  setup.exe                     windows/     ffffffffffff\n");
}

// With no rows, each column keeps the width of its header word, and the dashes match those widths.
TEST_F(PrintArtifactsTest, NoArtifactsGiveTheHeaderAndDashesOnly) {
  std::ostringstream out;
  printArtifacts(out, {});
  EXPECT_EQ(out.str(),
            "id  name  type  version  platform  sha256\n"
            "--  ----  ----  -------  --------  ------\n");
}

TEST(ArtifactsOptionsTest, FiltersAsTypedWithoutPlatformDefault) {
  // The trailing "x" is a stray positional word, and the parser accepts it without error.
  auto parsed = parseArtifactsOptions({"--product", "P", "--version", "1.2", "--type", "Installer",
                                       "--os", "linux", "--json", "x"});
  ASSERT_TRUE(parsed.has_value()) << parsed.error().message;
  EXPECT_EQ(parsed->product, "P");
  EXPECT_EQ(parsed->filter.Version, "1.2");
  EXPECT_EQ(parsed->filter.Type, "Installer");
  EXPECT_EQ(parsed->filter.OS, "linux");
  // Unlike the download parser, artifacts fills in no OS or Arch default from the running
  // platform.
  EXPECT_EQ(parsed->filter.Arch, "");
  EXPECT_EQ(parsed->filter.ID, "");
  EXPECT_FALSE(parsed->filter.Latest);
  EXPECT_TRUE(parsed->json);

  auto bare = parseArtifactsOptions({});
  ASSERT_TRUE(bare.has_value());
  EXPECT_EQ(bare->filter.OS, "");
  EXPECT_EQ(bare->filter.Arch, "");

  // --latest is not an artifacts flag; the error names it with a single dash, the form the flag
  // parser uses in its messages.
  auto bad = parseArtifactsOptions({"--latest"});
  ASSERT_FALSE(bad.has_value());
  EXPECT_EQ(bad.error().message, "flag provided but not defined: -latest");
}

}  // namespace
}  // namespace brelvix::app
