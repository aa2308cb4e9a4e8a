#include "config/config.h"

#include <cstdlib>
#include <optional>
#include <string>
#include <utility>

#include "json/json_writer.h"
#include "json/record_json.h"
#include "platform/config_dir.h"
#include "platform/fs.h"
#include "util/quote.h"
#include "util/strings.h"

namespace brelvix::config {
namespace {

bool isBlank(std::string_view text) { return util::trimSpace(text).empty(); }

}  // namespace

Result<std::string> configPath() {
  if (const char* env = std::getenv("BRELVIX_CONFIG"); env != nullptr) {
    auto trimmed = util::trimSpace(env);
    if (!trimmed.empty()) return std::string(trimmed);
  }
  auto dir = platform::userConfigDir();
  if (!dir) return fail(dir.error());
  return platform::joinPath(platform::joinPath(*dir, "brelvix"), "config.json");
}

Result<LoadedConfig> loadConfig() {
  auto path = configPath();
  if (!path) return fail(path.error());
  LoadedConfig loaded{Config{}, *path};

  auto content = platform::readFile(loaded.path);
  if (!content) {
    if (platform::isNotExist(content.error())) return loaded;
    return fail(content.error());
  }

  // The same decoder and rules as the portal's answers, over the whole file: one JSON value and
  // nothing after it.
  auto decoded = json::decodeRecord<Config>(*content, json::JsonExtent::WholeText);
  if (!decoded) {
    return fail(
        Error{"invalid config " + loaded.path + ": " + decoded.error().message, ErrorKind::Config});
  }
  loaded.config = std::move(*decoded);
  if (loaded.config.currentProfile.empty()) {
    loaded.config.currentProfile = std::string(kDefaultProfile);
  }
  return loaded;
}

std::string encodeConfig(const Config& config) {
  std::string text;
  json::JsonWriter w(text);
  w.beginObject();
  w.key("currentProfile");
  w.string(config.currentProfile.empty() ? kDefaultProfile : config.currentProfile);
  w.key("profiles");
  w.beginObject();
  for (const auto& [name, profile] : config.profiles) {
    w.key(name);
    w.beginObject();
    w.key("name");
    w.string(profile.name);
    w.key("portal");
    w.string(profile.portal);
    w.key("token");
    w.string(profile.token);
    w.key("email");
    w.string(profile.email);
    w.key("product");
    w.string(profile.product);
    w.endObject();
  }
  w.endObject();
  w.endObject();
  text += '\n';
  return text;
}

Status saveConfig(const std::string& path, const Config& config) {
  // Owner-only: the file holds bearer tokens. An existing file keeps the mode its owner chose.
  return platform::replaceFile(path, encodeConfig(config),
                               {.fileMode = 0600, .directoryMode = 0700});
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
