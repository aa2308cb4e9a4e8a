// The manifest command run as a process against the sandbox portal.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <string>
#include <vector>

#include "e2e/download_commands_fixture.h"

namespace brelvix::e2e {
namespace {

using support::readFile;

using ManifestCommandTest = PortalCommandTest;

// The bundled manifest of edge, its keys sorted at every level.
const std::string kManifest =
    "{\n"
    "  \"channel\": \"stable\",\n"
    "  \"generatedAt\": \"2024-06-13T08:00:00Z\",\n"
    "  \"mirrors\": [\n"
    "    \"primary\"\n"
    "  ],\n"
    "  \"policy\": {\n"
    "    \"maxAgeDays\": 30,\n"
    "    \"verify\": \"sha256\"\n"
    "  },\n"
    "  \"schemaVersion\": 2\n"
    "}\n";

TEST_F(ManifestCommandTest, WithoutAnOutputTheManifestAloneGoesToStdout) {
  startSandbox();
  login("edge");
  const auto r = run({"manifest", "ignored", "-o", "words"});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(r.out, kManifest);
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(filesInWork(), std::vector<std::string>{});
}

TEST_F(ManifestCommandTest, AFileIsReplacedWholeAndNamedAsTyped) {
  startSandbox();
  login("edge");
  support::writeFile(work + "/manifest.json", std::string(5000, 'x'));
  const auto r = run({"manifest", "--output", "other.json", "-o", "./manifest.json"});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(r.out, "OK manifest written to ./manifest.json\n");
  EXPECT_EQ(readFile(work + "/manifest.json"), kManifest);

  const auto fresh = run({"manifest", "--product", "edge", "-output=new.json"});
  ASSERT_EQ(fresh.exitCode, 0) << fresh.err;
  struct stat info {};
  ASSERT_EQ(::stat((work + "/new.json").c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777 & ~0644, 0u) << "no more than rw-r--r--";
  EXPECT_EQ(filesInWork(), (std::vector<std::string>{"manifest.json", "new.json"}));
}

TEST_F(ManifestCommandTest, OpenAndWriteFailuresAreReportedWithoutTheOKLine) {
  startSandbox();
  login("edge");
  expectFailure(run({"manifest", "-o", "missing/manifest.json"}),
                "open missing/manifest.json: no such file or directory");
  expectFailure(run({"manifest", "-o", "."}), "open .: is a directory");
  EXPECT_EQ(filesInWork(), std::vector<std::string>{});
  // The device takes the open and refuses the bytes: no "OK" may follow.
  expectFailure(run({"manifest", "-o", "/dev/full"}), "write /dev/full: no space left on device");
  expectFailure(run({"manifest", "--product", "nope", "-o", "m.json"}),
                "product \"nope\" not found");
  EXPECT_EQ(filesInWork(), std::vector<std::string>{});
}

}  // namespace
}  // namespace brelvix::e2e
