#include "config/config.h"

#include <algorithm>
#include <optional>
#include <random>
#include <string>
#include <thread>
#include <utility>

#include "json/json_writer.h"
#include "json/record_json.h"
#include "platform/config_dir.h"
#include "platform/environment.h"
#include "platform/fs.h"
#include "platform/locked_file.h"
#include "util/quote.h"
#include "util/strings.h"

namespace brelvix::config {
namespace {

bool isBlank(std::string_view text) { return util::trimSpace(text).empty(); }

// The file at `path`: the defaults when it is missing.
Result<Config> readConfig(const std::string& path) {
  auto content = platform::readFile(path);
  if (!content) {
    if (platform::isNotExist(content.error())) return Config{};
    return fail(content.error());
  }
  // The same decoder and rules as the portal's answers, over the whole file: one JSON value and
  // nothing after it.
  auto decoded = json::decodeRecord<Config>(*content, json::JsonExtent::WholeText);
  if (!decoded) {
    return fail(
        Error{"invalid config " + path + ": " + decoded.error().message, ErrorKind::Config});
  }
  if (decoded->currentProfile.empty()) decoded->currentProfile = std::string(kDefaultProfile);
  return std::move(*decoded);
}

// "10 s", "0.3 s".
std::string secondsText(std::chrono::milliseconds wait) {
  const auto ms = wait.count();
  std::string text = std::to_string(ms / 1000);
  if (ms % 1000 >= 100) text += "." + std::to_string(ms % 1000 / 100);
  return text + " s";
}

// Takes the lock file, trying again until `wait` has passed: a writer holds it for a read and
// a write of a small file, so waiting long means a run that hangs, which the message names.
Result<platform::LockedFile> takeLock(const std::string& path, std::chrono::milliseconds wait) {
  const std::string lock = lockPath(path);
  if (auto made = platform::makeDirectories(platform::parentDirectory(path), 0700); !made) {
    return fail(made.error());
  }
  const auto deadline = std::chrono::steady_clock::now() + wait;
  std::minstd_rand jitter(std::random_device{}());
  auto pause = std::chrono::milliseconds(2);
  for (;;) {
    auto held = platform::lockFile(lock, platform::LockOpen::OpenAlways, 0600);
    if (held || !platform::isBusy(held.error())) return held;
    if (std::chrono::steady_clock::now() >= deadline) {
      return fail(Error{"configuration is locked by another brelvix run: " + lock +
                            " (waited " + secondsText(wait) + ")",
                        ErrorKind::Config});
    }
    // Spread out, so that many writers do not wake in step.
    std::this_thread::sleep_for(pause + std::chrono::milliseconds(jitter() % 5));
    pause = std::min(pause * 2, std::chrono::milliseconds(50));
  }
}

}  // namespace

Result<std::string> configPath() {
  if (std::string env = platform::trimmedEnvironment("BRELVIX_CONFIG"); !env.empty()) return env;
  auto dir = platform::userConfigDir();
  if (!dir) return fail(dir.error());
  return platform::joinPath(platform::joinPath(*dir, "brelvix"), "config.json");
}

Result<LoadedConfig> loadConfig() {
  auto path = configPath();
  if (!path) return fail(path.error());
  auto config = readConfig(*path);
  if (!config) return fail(config.error());
  return LoadedConfig{std::move(*config), *path};
}

std::string encodeConfig(const Config& config) {
  // The keys and their order are the records' own (Config::describe, Profile::describe).
  if (config.currentProfile.empty()) {
    Config named = config;
    named.currentProfile = std::string(kDefaultProfile);
    return encodeConfig(named);
  }
  std::string text;
  json::JsonWriter w(text);
  json::encode(w, config);
  (void)w.finish();
  return text;
}

Status saveConfig(const std::string& path, const Config& config) {
  // Owner-only: the file holds bearer tokens. An existing file keeps the mode its owner chose.
  return platform::replaceFile(path, encodeConfig(config),
                               {.fileMode = 0600, .directoryMode = 0700});
}

std::string lockPath(const std::string& path) { return path + ".lock"; }

Result<Config> updateConfig(const std::string& path, const std::function<Status(Config&)>& change,
                            std::chrono::milliseconds wait) {
  auto lock = takeLock(path, wait);
  if (!lock) return fail(lock.error());
  auto config = readConfig(path);
  if (!config) return fail(config.error());
  if (auto changed = change(*config); !changed) return fail(changed.error());
  if (auto saved = saveConfig(path, *config); !saved) return fail(saved.error());
  return config;
}

Result<Profile> Config::profile(std::string_view name) const {
  std::string wanted(name);
  if (wanted.empty()) wanted = currentProfile;
  if (wanted.empty()) wanted = kDefaultProfile;
  const auto found = profiles.find(wanted);
  if (found == profiles.end() || isBlank(found->second.portal) || isBlank(found->second.token)) {
    return fail("profile " + util::quote(wanted) +
                    " is not logged in; run brelvix login --profile " + wanted,
                ErrorKind::Config);
  }
  Profile copy = found->second;
  if (copy.name.empty()) copy.name = wanted;
  return copy;
}

void Config::putProfile(Profile profile) {
  if (profile.name.empty()) profile.name = kDefaultProfile;
  currentProfile = profile.name;
  profiles[profile.name] = std::move(profile);
}

}  // namespace brelvix::config
