/*
 * Tests the configuration store. loadConfig finds the file through BRELVIX_CONFIG and decodes it
 * with case-insensitive keys. Also covered are Config::profile and putProfile, the exact output of
 * encodeConfig, and cleanup after a failed saveConfig. updateConfig takes a lock file beside the
 * config, re-reads the file, applies a change function and saves only when the change succeeds.
 * ConfigFileTest points BRELVIX_CONFIG at a file in a temporary directory, while ConfigSaveTest
 * and ConfigUpdateTest start from a Config holding one profile named default.
 */
#include "config/config.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "config/config_fixture.h"
#include "platform/locked_file.h"
#include "support/env_guard.h"
#include "support/native.h"
#include "support/temp_dir.h"

namespace brelvix::config {
namespace {

using support::EnvGuard;
using support::readFile;
using support::TempDir;
using support::writeFile;

class ConfigFileTest : public ::testing::Test {
 protected:
  // BRELVIX_CONFIG is set in SetUp, after the members are built, so every loadConfig in a test
  // reads this path.
  void SetUp() override { env.set("BRELVIX_CONFIG", path); }
  TempDir dir;
  std::string path = dir.file("config.json");
  EnvGuard env;
};

TEST_F(ConfigFileTest, MissingFileGivesDefaultsAndWritesNothing) {
  // A missing file is not an error: the load yields an empty config whose current profile is
  // "default", and it creates nothing.
  auto loaded = loadConfig();
  ASSERT_TRUE(loaded.has_value()) << loaded.error().message;
  EXPECT_EQ(loaded->path, path);
  EXPECT_EQ(loaded->config.currentProfile, "default");
  EXPECT_TRUE(loaded->config.profiles.empty());
  EXPECT_FALSE(std::filesystem::exists(path));
}

TEST_F(ConfigFileTest, DecodesLikeGo) {
  struct Case {
    std::string name;
    std::string file;
    std::string current;
    std::map<std::string, Profile> profiles;
  };
  const Profile work{"w", "https://p", "t", "e@x", "prod"};
  // Key matching ignores letter case, including Unicode case folding of a non-ASCII letter. Null
  // values act as absent, and unknown keys and unknown values are skipped even 9998 levels deep.
  // When two keys fold alike, the later one wins, and invalid UTF-8 bytes become the same
  // replacement character as a lone surrogate.
  const std::vector<Case> cases = {
      {"empty object", "{}", "default", {}},
      {"null document", "null", "default", {}},
      {"null profiles", R"({"currentProfile":"a","profiles":null})", "a", {}},
      {"empty current profile", R"({"currentProfile":""})", "default", {}},
      {"null current profile", R"({"currentProfile":null})", "default", {}},
      {"other letter case",
       R"({"CurrentProfile":"x","PROFILES":{"w":{"NAME":"w","Portal":"https://p",
          "tOkEn":"t","email":"e@x","Product":"prod"}}})",
       "x",
       {{"w", work}}},
      {"unicode case folding",
       "{\"profile\xC5\xBF\":{\"w\":{\"name\":\"w\",\"portal\":\"https://p\","
       "\"token\":\"t\",\"email\":\"e@x\",\"product\":\"prod\"}}}",
       "default",
       {{"w", work}}},
      {"unknown keys ignored",
       R"({"x":[1,{}],"profiles":{"w":{"name":"w","portal":"https://p",
          "token":"t","email":"e@x","product":"prod","extra":5}}})",
       "default",
       {{"w", work}}},
      {"null members leave blanks",
       R"({"profiles":{"w":{"name":null,"token":"t"}}})",
       "default",
       {{"w", Profile{"", "", "t", "", ""}}}},
      {"null profile is an empty entry",
       R"({"profiles":{"w":null}})",
       "default",
       {{"w", Profile{}}}},
      {"later key wins", R"({"currentProfile":"a","currentprofile":"b"})", "b", {}},
      {"invalid UTF-8 in a text", "{\"currentProfile\":\"a\xFF\"}", "a\xEF\xBF\xBD", {}},
      // The portal's decoder and its rules: a lone surrogate escape is U+FFFD, not an error.
      {"lone surrogate", R"({"currentProfile":"a\ud800"})", "a\xEF\xBF\xBD", {}},
      {"deep unknown value",
       R"({"zz":)" + std::string(9998, '[') + std::string(9998, ']') + R"(,"currentProfile":"x"})",
       "x",
       {}},
      {"white space and a final newline", " \n{ }\n\n", "default", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    writeFile(path, c.file);
    auto loaded = loadConfig();
    ASSERT_TRUE(loaded.has_value()) << loaded.error().message;
    EXPECT_EQ(loaded->config.currentProfile, c.current);
    EXPECT_EQ(loaded->config.profiles, c.profiles);
  }
}

TEST_F(ConfigFileTest, RefusesFilesThatAreNotAConfig) {
  struct Case {
    std::string file;
    std::string cause;  // the part after "invalid config PATH: ", or empty to check the prefix only
  };
  // Far deeper than the reader allows, under a key the records do not know.
  const std::string deep = R"({"zz":)" + std::string(100000, '[') + std::string(100000, ']') +
                           R"(,"currentProfile":"x"})";
  // Each syntax error, trailing text, comment, depth overflow or type mismatch produces the
  // decoder's own message after the prefix, and type errors name the field path, such as
  // Config.currentProfile.
  const std::vector<Case> cases = {
      {"", "unexpected end of JSON input"},
      {"not json", "invalid character 'o' in literal null (expecting 'u')"},
      {"{\"currentProfile\":\"a\"} trailing", "invalid character 't' after top-level value"},
      {"{\"currentProfile\":\"a\",}",
       "invalid character '}' looking for beginning of object key string"},
      {"{\"a\":1} // comment", "invalid character '/' after top-level value"},
      {"\xFF{}", "invalid character '\xC3\xBF' looking for beginning of value"},
      {deep, "invalid character '[' exceeded max depth"},
      {"[]", "json: cannot unmarshal array into value of type Config"},
      {R"({"currentProfile":5})",
       "json: cannot unmarshal number into field Config.currentProfile of type string"},
      {R"({"currentProfile":true})",
       "json: cannot unmarshal bool into field Config.currentProfile of type string"},
      {R"({"profiles":[]})",
       "json: cannot unmarshal array into field Config.profiles of type map[string]Profile"},
      {R"({"profiles":{"w":"x"}})",
       "json: cannot unmarshal string into field Config.profiles of type Profile"},
      {R"({"profiles":{"w":{"Token":{}}}})",
       "json: cannot unmarshal object into field Profile.profiles.token of type string"},
  };
  const std::string before = "invalid config " + path + ": ";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    writeFile(path, c.file);
    auto loaded = loadConfig();
    ASSERT_FALSE(loaded.has_value());
    EXPECT_EQ(loaded.error().kind, ErrorKind::Config);
    if (c.cause.empty()) {
      EXPECT_TRUE(loaded.error().message.starts_with(before)) << loaded.error().message;
      EXPECT_GT(loaded.error().message.size(), before.size());
      EXPECT_EQ(loaded.error().message.find("[json.exception"), std::string::npos);
    } else {
      EXPECT_EQ(loaded.error().message, before + c.cause);
    }
    EXPECT_EQ(readFile(path), c.file);  // a failed load changes nothing
  }
}

TEST_F(ConfigFileTest, OtherReadErrorsAreTheSystemsMessage) {
  // The path exists but is a directory, so the error starts with "read " and the path rather than
  // with "invalid config".
  std::filesystem::create_directory(path);
  auto loaded = loadConfig();
  ASSERT_FALSE(loaded.has_value());
  EXPECT_EQ(loaded.error().message,
            "read " + path + ": " + SYSTEM_TEXT("is a directory", ERROR_INVALID_FUNCTION));
}

TEST(ConfigProfileTest, PicksTheWantedProfile) {
  Config config;
  config.currentProfile = "work";
  config.profiles = {
      {"work", profileNamed("work")},
      {"unnamed", Profile{"", "https://p", "t", "", ""}},
      {"blank token", Profile{"blank token", "https://p", " \t", "", ""}},
      {"blank portal", Profile{"blank portal", "  ", "t", "", ""}},
      {"logged out", Profile{"logged out", "https://p", "", "", ""}},
      {" spaced ", profileNamed(" spaced ")},
  };
  // An empty wanted name means currentProfile, and a stored profile with an empty name is returned
  // named after its key. Names that contain spaces match exactly.
  const std::vector<std::pair<std::string, std::string>> found = {
      {"", "work"}, {"work", "work"}, {"unnamed", "unnamed"}, {" spaced ", " spaced "}};
  for (const auto& [wanted, name] : found) {
    SCOPED_TRACE(wanted);
    auto profile = config.profile(wanted);
    ASSERT_TRUE(profile.has_value()) << profile.error().message;
    EXPECT_EQ(profile->name, name);
  }
  EXPECT_EQ(config.profiles.at("unnamed").name, "");  // the stored copy is left alone

  // A blank token or portal counts as not logged in, and so does an empty token; lookup is exact,
  // so "spaced" and "Work" miss and get the same message.
  for (const std::string wanted : {"blank token", "blank portal", "logged out", "spaced", "Work"}) {
    SCOPED_TRACE(wanted);
    auto profile = config.profile(wanted);
    ASSERT_FALSE(profile.has_value());
    EXPECT_EQ(profile.error().message,
              "profile \"" + wanted + "\" is not logged in; run brelvix login --profile " + wanted);
  }

  // When the wanted name and currentProfile are both empty, the name falls back to "default".
  Config empty;
  empty.currentProfile = "";
  auto fallback = empty.profile("");
  ASSERT_FALSE(fallback.has_value());
  EXPECT_EQ(fallback.error().message,
            "profile \"default\" is not logged in; run brelvix login --profile default");
}

TEST(ConfigProfileTest, PutStoresAndMakesCurrent) {
  // putProfile stores a profile under its own name, turns an empty name into "default" and makes
  // that profile current; putting the same name again replaces the entry.
  Config config;
  config.putProfile(profileNamed("work", "old"));
  config.putProfile(Profile{"", "https://p", "t", "", ""});
  EXPECT_EQ(config.currentProfile, "default");
  EXPECT_EQ(config.profiles.at("default").name, "default");
  config.putProfile(profileNamed("work", "new"));
  EXPECT_EQ(config.currentProfile, "work");
  EXPECT_EQ(config.profiles.size(), 2u);
  EXPECT_EQ(config.profiles.at("work").token, "new");
}

TEST(ConfigEncodeTest, WritesTheExactForm) {
  Config config;
  // An empty currentProfile is written as "default", and no profiles as an empty object.
  config.currentProfile = "";
  EXPECT_EQ(encodeConfig(config), "{\n  \"currentProfile\": \"default\",\n  \"profiles\": {}\n}\n");

  config.putProfile(Profile{"zeta", "https://z", "tz", "", ""});
  config.putProfile(Profile{"alpha", "https://a?x=1&y=<2>", "ta", "a@x", "p1"});
  EXPECT_EQ(encodeConfig(config),
            "{\n"
            "  \"currentProfile\": \"alpha\",\n"
            "  \"profiles\": {\n"
            "    \"alpha\": {\n"
            "      \"name\": \"alpha\",\n"
            "      \"portal\": \"https://a?x=1\\u0026y=\\u003c2\\u003e\",\n"
            "      \"token\": \"ta\",\n"
            "      \"email\": \"a@x\",\n"
            "      \"product\": \"p1\"\n"
            "    },\n"
            "    \"zeta\": {\n"
            "      \"name\": \"zeta\",\n"
            "      \"portal\": \"https://z\",\n"
            "      \"token\": \"tz\",\n"
            "      \"email\": \"\",\n"
            "      \"product\": \"\"\n"
            "    }\n"
            "  }\n"
            "}\n");
}

TEST_F(ConfigSaveTest, FailedRenameLeavesTheOldFileAndNoTemporary) {
  // The target is a directory with content: the rename over it fails after the write succeeded.
  const std::string path = dir.file("config.json");
  std::filesystem::create_directories(path);
  writeFile(path + "/keep", "old");
  auto saved = saveConfig(path, config);
  ASSERT_FALSE(saved.has_value());
  // The error names the rename and the final path, the directory's content is left alone, and the
  // temporary file is removed.
  EXPECT_TRUE(saved.error().message.starts_with("rename " + path + ": ")) << saved.error().message;
  EXPECT_EQ(readFile(path + "/keep"), "old");
  EXPECT_EQ(entries(dir.path()), std::vector<std::string>{"config.json"});
}

TEST_F(ConfigSaveTest, DirectoryThatCannotBeMadeIsTheSystemsError) {
  // A regular file sits where a parent directory belongs, so creating "plain" as a directory fails
  // with not a directory, and the file itself is untouched.
  writeFile(dir.file("plain"), "x");
  const std::string path = dir.file("plain/sub/config.json");
  auto saved = saveConfig(path, config);
  ASSERT_FALSE(saved.has_value());
  EXPECT_EQ(saved.error().message, "mkdir " + dir.file("plain") + ": not a directory");
  EXPECT_EQ(readFile(dir.file("plain")), "x");
}

// The configuration in the file at `path`, read as loadConfig reads it.
Config loadConfigFrom(const std::string& path) {
  EnvGuard env;
  env.set("BRELVIX_CONFIG", path);
  auto loaded = loadConfig();
  // A failed load is recorded as a test failure, and an empty Config is returned so the caller can
  // go on.
  EXPECT_TRUE(loaded) << loaded.error().message;
  return loaded ? loaded->config : Config{};
}

class ConfigUpdateTest : public ConfigSaveTest {
 protected:
  // The config sits in a subdirectory that exists only once the first save creates it.
  std::string path = dir.file("brelvix/config.json");
};

TEST_F(ConfigUpdateTest, AChangeIsAppliedToTheFileAsItIsNow) {
  ASSERT_TRUE(saveConfig(path, config));
  // Another run stored a profile after this one read the file.
  Config meanwhile = config;
  meanwhile.putProfile(profileNamed("other"));
  ASSERT_TRUE(saveConfig(path, meanwhile));

  // The change works on what the file holds once the lock is taken, so it removes "default" from
  // the version saved meanwhile and "other" survives.
  auto updated = updateConfig(path, [](Config& current) -> Status {
    current.profiles.erase("default");
    return {};
  });
  ASSERT_TRUE(updated) << updated.error().message;
  auto loaded = loadConfigFrom(path);
  EXPECT_EQ(loaded.profiles.size(), 1u);
  EXPECT_TRUE(loaded.profiles.contains("other"));
  // updateConfig returns the config it saved, which matches what a fresh load reads.
  EXPECT_EQ(updated->profiles, loaded.profiles);
  EXPECT_EQ(lockPath(path), path + ".lock");
  // The lock file is not deleted after the update.
  EXPECT_TRUE(std::filesystem::exists(path + ".lock"));
  // The lock is let go: the next writer gets it at once.
  EXPECT_TRUE(updateConfig(path, [](Config&) -> Status { return {}; }, std::chrono::milliseconds(0)));
}

TEST_F(ConfigUpdateTest, AFailedChangeWritesNothing) {
  ASSERT_TRUE(saveConfig(path, config));
  const std::string before = readFile(path);
  auto updated = updateConfig(path, [](Config& current) -> Status {
    // The change clears the profiles in its copy and then fails, so the error is returned as given
    // and the file keeps its old bytes.
    current.profiles.clear();
    return fail("profile \"x\" not found", ErrorKind::Config);
  });
  ASSERT_FALSE(updated);
  EXPECT_EQ(updated.error().message, "profile \"x\" not found");
  EXPECT_EQ(readFile(path), before);

  writeFile(path, "{not json");
  auto broken = updateConfig(path, [](Config&) -> Status { return {}; });
  ASSERT_FALSE(broken);
  // A file that does not decode stops the update with a Config error, and the broken text stays as
  // it was.
  EXPECT_EQ(broken.error().kind, ErrorKind::Config);
  EXPECT_EQ(readFile(path), "{not json");
}

TEST_F(ConfigUpdateTest, AWriterWaitsForTheLockThenGivesUpNamingIt) {
  ASSERT_TRUE(saveConfig(path, config));
  const std::string before = readFile(path);
  // The test takes the lock itself, as another run would, so the update below cannot get it.
  auto other = platform::lockFile(lockPath(path), platform::LockOpen::OpenAlways, 0600);
  ASSERT_TRUE(other) << other.error().message;
  bool changed = false;
  auto updated = updateConfig(
      path,
      [&](Config&) -> Status {
        changed = true;
        return {};
      },
      std::chrono::milliseconds(300));
  ASSERT_FALSE(updated);
  // After 300 ms the update gives up, naming the lock file and the wait in seconds, and the change
  // function is never called.
  EXPECT_EQ(updated.error().message,
            "configuration is locked by another brelvix run: " + path + ".lock (waited 0.3 s)");
  EXPECT_FALSE(changed);
  EXPECT_EQ(readFile(path), before);

  // Let go while the writer waits: it goes on.
  std::thread release([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    other->release();
  });
  auto waited = updateConfig(path, [](Config& current) -> Status {
    current.putProfile(profileNamed("late"));
    return {};
  });
  // The join comes before the checks, so the thread has finished whether or not the update
  // succeeded.
  release.join();
  ASSERT_TRUE(waited) << waited.error().message;
  EXPECT_TRUE(loadConfigFrom(path).profiles.contains("late"));
}

}  // namespace
}  // namespace brelvix::config
