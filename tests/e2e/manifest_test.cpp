// The manifest command run as a process against the sandbox portal.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "e2e/download_commands_fixture.h"
#include "support/native.h"

namespace brelvix::e2e {
namespace {

using support::readFile;

using ManifestCommandTest = PortalCommandTest;

// The manifest as written: two-space indentation and the keys of every object sorted, which is
// also how nlohmann's std::map-based json prints it (nothing in the sandbox's manifest needs the
// escapes where the two differ).
void expectManifest(const std::string& text) {
  const nlohmann::json manifest = nlohmann::json::parse(text);
  EXPECT_EQ(text, manifest.dump(2) + "\n");
  EXPECT_EQ(manifest["product"], "edge");
  EXPECT_EQ(manifest["schemaVersion"], 2);
  EXPECT_EQ(manifest["policy"]["maxAgeDays"], 30);
  EXPECT_TRUE(manifest["artifacts"].is_array());
}

TEST_F(ManifestCommandTest, WithoutAnOutputTheManifestAloneGoesToStdout) {
  startSandbox();
  login("edge");
  const auto r = run({"manifest", "ignored", "-o", "words"});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  expectManifest(r.out);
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
  expectManifest(readFile(work + "/manifest.json"));

  const auto fresh = run({"manifest", "--product", "edge", "-output=new.json"});
  ASSERT_EQ(fresh.exitCode, 0) << fresh.err;
  if (!support::kWindows) {  // Windows files have no permission bits
    struct stat info {};
    ASSERT_EQ(::stat(dir.file("work/new.json").c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777 & ~0644, 0u) << "no more than rw-r--r--";
  }
  EXPECT_EQ(filesInWork(), (std::vector<std::string>{"manifest.json", "new.json"}));
}

TEST_F(ManifestCommandTest, OpenAndWriteFailuresAreReportedWithoutTheOKLine) {
  startSandbox();
  login("edge");
  expectFailure(run({"manifest", "-o", "missing/manifest.json"}),
                "open missing/manifest.json: " +
                    SYSTEM_TEXT("no such file or directory", ERROR_PATH_NOT_FOUND));
  expectFailure(run({"manifest", "-o", "."}), "open .: is a directory");
  expectFailure(run({"manifest", "--product", "nope", "-o", "m.json"}),
                "product \"nope\" not found");
  EXPECT_EQ(filesInWork(), std::vector<std::string>{});
  // The device takes the open and refuses the bytes: no "OK" may follow.
  if (!support::hasFullDevice()) GTEST_SKIP() << "no /dev/full on this system";
  expectFailure(run({"manifest", "-o", "/dev/full"}),
                "write /dev/full: " + SYSTEM_TEXT("no space left on device", ERROR_DISK_FULL));
  EXPECT_EQ(filesInWork(), std::vector<std::string>{});
}

}  // namespace
}  // namespace brelvix::e2e
