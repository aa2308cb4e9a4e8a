// The configuration store's POSIX behaviour: the XDG and HOME variables, file modes, the
// umask, symbolic links and a file size limit.

#include "config/config.h"

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "config/config_fixture.h"
#include "support/env_guard.h"
#include "support/temp_dir.h"

namespace brelvix::config {
namespace {

using support::EnvGuard;
using support::readFile;
using support::writeFile;

// A suite of its own: the Windows build lists these tests as skipped under this name, and
// gtest refuses a suite that mixes skipped stand-ins with the shared fixture's tests.
class ConfigSavePosixTest : public ConfigSaveTest {};

// Returns the permission bits of path with the file type masked off; a failed stat is reported,
// but the zero-initialised mode is still returned.
mode_t modeOf(const std::string& path) {
  struct stat info {};
  EXPECT_EQ(::stat(path.c_str(), &info), 0) << path;
  return info.st_mode & 07777;
}

TEST(ConfigPathTest, FollowsTheVariablesInOrder) {
  struct Case {
    std::string name;
    std::optional<std::string> config, xdg, home;
    std::string want;  // or the error message when it begins with "!"
  };
  // A non-blank BRELVIX_CONFIG wins and is trimmed. Otherwise a non-empty XDG_CONFIG_HOME gives
  // XDG/brelvix/config.json, and failing that HOME gives HOME/.config/brelvix/config.json. With
  // neither usable, the result is an error.
  const std::vector<Case> cases = {
      {"explicit path trimmed", "  /tmp/my conf.json \n", "/x", "/h", "/tmp/my conf.json"},
      {"explicit relative path", "rel/c.json", std::nullopt, std::nullopt, "rel/c.json"},
      {"blank explicit path ignored", " \t ", "/x", "/h", "/x/brelvix/config.json"},
      {"empty explicit path ignored", "", std::nullopt, "/h", "/h/.config/brelvix/config.json"},
      {"XDG directory", std::nullopt, "/x", "/h", "/x/brelvix/config.json"},
      {"empty XDG falls back to HOME", std::nullopt, "", "/h", "/h/.config/brelvix/config.json"},
      {"neither", std::nullopt, std::nullopt, "", "!neither $XDG_CONFIG_HOME nor $HOME is defined"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EnvGuard env;
    env.set("BRELVIX_CONFIG", c.config);
    env.set("XDG_CONFIG_HOME", c.xdg);
    env.set("HOME", c.home);
    auto path = configPath();
    if (c.want.starts_with("!")) {
      ASSERT_FALSE(path.has_value());
      EXPECT_EQ(path.error().message, c.want.substr(1));
    } else {
      ASSERT_TRUE(path.has_value()) << path.error().message;
      EXPECT_EQ(*path, c.want);
    }
  }
}

TEST_F(ConfigSavePosixTest, CreatesEveryMissingDirectoryOwnerOnlyAndTheFile0600) {
  // A umask of 022 would still allow group and other read bits, so the 0700 and 0600 results show
  // that the save sets the modes itself; the old mask is restored before any assertion can return
  // early.
  const mode_t oldMask = ::umask(022);
  const std::string path = dir.file("a/b/c/config.json");
  auto saved = saveConfig(path, config);
  ::umask(oldMask);
  ASSERT_TRUE(saved.has_value()) << saved.error().message;
  for (const char* sub : {"a", "a/b", "a/b/c"}) EXPECT_EQ(modeOf(dir.file(sub)), 0700u) << sub;
  EXPECT_EQ(modeOf(path), 0600u);
  const std::string text = readFile(path);
  EXPECT_EQ(text, encodeConfig(config));
  // One profile encodes as twelve lines: the opening brace, the current name, the profiles
  // opening, the entry's opening, five fields and three closing braces.
  EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 12);
  // Only config.json remains in the directory, so no temporary file survives the save.
  EXPECT_EQ(entries(dir.file("a/b/c")), std::vector<std::string>{"config.json"});

  EnvGuard env;
  env.set("BRELVIX_CONFIG", path);
  auto loaded = loadConfig();
  ASSERT_TRUE(loaded.has_value());
  EXPECT_EQ(loaded->config.profiles, config.profiles);
  EXPECT_EQ(loaded->config.currentProfile, config.currentProfile);
}

TEST_F(ConfigSavePosixTest, ExistingDirectoryAndFileKeepTheirModes) {
  const std::string sub = dir.file("shared");
  ASSERT_EQ(::mkdir(sub.c_str(), 0755), 0);
  const std::string path = sub + "/config.json";
  writeFile(path, "{}");
  ASSERT_EQ(::chmod(path.c_str(), 0640), 0);
  // Unlike new ones, an existing directory and file keep the modes they had, 0755 and 0640, rather
  // than getting 0700 and 0600.
  ASSERT_TRUE(saveConfig(path, config).has_value());
  EXPECT_EQ(modeOf(sub), 0755u);
  EXPECT_EQ(modeOf(path), 0640u);
  EXPECT_EQ(readFile(path), encodeConfig(config));
}

TEST_F(ConfigSavePosixTest, SymlinkKeepsPointingAtItsRewrittenTarget) {
  std::filesystem::create_directories(dir.file("real"));
  std::filesystem::create_directories(dir.file("links"));
  const std::string target = dir.file("real/config.json");
  writeFile(target, "{}");
  ASSERT_EQ(::chmod(target.c_str(), 0644), 0);
  // A relative link, reached through a second link: both must stay links.
  std::filesystem::create_symlink("../real/config.json", dir.file("links/middle.json"));
  std::filesystem::create_symlink("middle.json", dir.file("links/config.json"));

  // The save resolves both links and rewrites the target's content and mode as they were, and the
  // listings show no temporary file next to either link or target.
  ASSERT_TRUE(saveConfig(dir.file("links/config.json"), config).has_value());
  EXPECT_TRUE(std::filesystem::is_symlink(dir.file("links/config.json")));
  EXPECT_TRUE(std::filesystem::is_symlink(dir.file("links/middle.json")));
  EXPECT_EQ(readFile(target), encodeConfig(config));
  EXPECT_EQ(modeOf(target), 0644u);
  EXPECT_EQ(entries(dir.file("real")), std::vector<std::string>{"config.json"});
  EXPECT_EQ(entries(dir.file("links")), (std::vector<std::string>{"config.json", "middle.json"}));
}

TEST_F(ConfigSavePosixTest, DanglingSymlinkCreatesItsTarget) {
  // The link points at a file inside a directory that does not exist yet; the save creates both,
  // using the modes for new files and directories.
  std::filesystem::create_symlink("made/config.json", dir.file("config.json"));
  ASSERT_TRUE(saveConfig(dir.file("config.json"), config).has_value());
  EXPECT_TRUE(std::filesystem::is_symlink(dir.file("config.json")));
  EXPECT_EQ(readFile(dir.file("made/config.json")), encodeConfig(config));
  EXPECT_EQ(modeOf(dir.file("made/config.json")), 0600u);
  EXPECT_EQ(modeOf(dir.file("made")), 0700u);
}

TEST_F(ConfigSavePosixTest, FailedWriteLeavesTheOldFileIntact) {
  const std::string path = dir.file("config.json");
  const std::string old = encodeConfig(config);
  writeFile(path, old);
  Config bigger = config;
  // The 4096-character token makes the new file far larger than the 1024-byte limit set below.
  bigger.putProfile(profileNamed("second", std::string(4096, 'x')));

  // A file size limit makes the write of the temporary file fail part way, as a full disk would.
  struct rlimit saved {};
  ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &saved), 0);
  // SIGXFSZ is ignored so that exceeding the limit makes the write fail with an error instead of
  // ending the test process.
  auto oldHandler = std::signal(SIGXFSZ, SIG_IGN);
  struct rlimit limited = saved;
  limited.rlim_cur = 1024;
  ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &limited), 0);
  auto result = saveConfig(path, bigger);
  ::setrlimit(RLIMIT_FSIZE, &saved);
  std::signal(SIGXFSZ, oldHandler);

  ASSERT_FALSE(result.has_value());
  EXPECT_TRUE(result.error().message.starts_with("write ")) << result.error().message;
  EXPECT_NE(result.error().message.find("file too large"), std::string::npos);
  // The original content is still there, and no temporary file is left beside it.
  EXPECT_EQ(readFile(path), old);
  EXPECT_EQ(entries(dir.path()), std::vector<std::string>{"config.json"});
}

TEST_F(ConfigSavePosixTest, TheLockFileIsOwnerOnlyAndNeverALink) {
  const std::string path = dir.file("config.json");
  // Even an update that changes nothing creates the lock file next to the config, readable by the
  // owner only.
  ASSERT_TRUE(updateConfig(path, [](Config&) -> Status { return {}; }));
  EXPECT_EQ(modeOf(path + ".lock"), 0600u);

  // A link planted in its place is neither followed nor replaced: the change fails.
  std::filesystem::remove(path + ".lock");
  writeFile(dir.file("victim"), "x");
  std::filesystem::create_symlink(dir.file("victim"), path + ".lock");
  const std::string before = readFile(path);
  auto updated = updateConfig(path, [](Config& c) -> Status {
    c.profiles.clear();
    return {};
  });
  // The failure carries the system's text for the refused open, and the change's clearing of the
  // profiles never reaches either file.
  ASSERT_FALSE(updated);
  EXPECT_EQ(updated.error().message,
            "open " + path + ".lock: too many levels of symbolic links");
  EXPECT_EQ(readFile(dir.file("victim")), "x");
  EXPECT_EQ(readFile(path), before);
}

}  // namespace
}  // namespace brelvix::config
