#include "config/config.h"

#include "output/json_writer.h"
#include "platform/config_dir.h"
#include "platform/fs.h"
#include "util/quote.h"
#include "util/strings.h"
#include "util/unicode.h"

#include <nlohmann/json.hpp>

#include <array>
#include <cstdlib>
#include <optional>
#include <string>
#include <utility>

namespace brelvix::config {
namespace {

using Json = nlohmann::ordered_json;

bool isBlank(std::string_view text) { return util::trimSpace(text).empty(); }

std::string_view kindName(const Json& value) {
  switch (value.type()) {
    case Json::value_t::null:
      return "null";
    case Json::value_t::boolean:
      return "bool";
    case Json::value_t::string:
      return "string";
    case Json::value_t::array:
      return "array";
    case Json::value_t::object:
      return "object";
    default:
      return "number";
  }
}

Error typeError(const Json& value, std::string_view field, std::string_view want) {
  return Error{"cannot unmarshal " + std::string(kindName(value)) + " into " + std::string(field) +
                   " of type " + std::string(want),
               ErrorKind::Config};
}

// The index of the field a member key names: an exact match first, else one that differs only
// in letter case, as Go's decoder matches struct fields.
template <std::size_t N>
std::optional<std::size_t> matchField(std::string_view key,
                                      const std::array<std::string_view, N>& fields) {
  for (std::size_t i = 0; i < N; ++i) {
    if (fields[i] == key) return i;
  }
  for (std::size_t i = 0; i < N; ++i) {
    if (util::equalFold(fields[i], key)) return i;
  }
  return std::nullopt;
}

// A text member: null leaves the value as it was, anything but a string is refused.
Status decodeText(const Json& value, std::string_view field, std::string& target) {
  if (value.is_null()) return {};
  if (!value.is_string()) return fail(typeError(value, field, "string"));
  target = value.get<std::string>();
  return {};
}

Status decodeProfile(const Json& value, const std::string& field, Profile& profile) {
  if (value.is_null()) return {};
  if (!value.is_object()) return fail(typeError(value, field, "object"));
  static constexpr std::array<std::string_view, 5> kFields = {"name", "portal", "token", "email",
                                                              "product"};
  std::array<std::string*, 5> targets = {&profile.name, &profile.portal, &profile.token,
                                         &profile.email, &profile.product};
  for (const auto& [key, member] : value.items()) {
    auto index = matchField(key, kFields);
    if (!index) continue;
    if (auto ok = decodeText(member, field + "." + std::string(kFields[*index]), *targets[*index]);
        !ok) {
      return ok;
    }
  }
  return {};
}

Status decodeProfiles(const Json& value, std::map<std::string, Profile>& profiles) {
  if (value.is_null()) {
    profiles.clear();
    return {};
  }
  if (!value.is_object()) return fail(typeError(value, "profiles", "object"));
  for (const auto& [key, member] : value.items()) {
    // Each entry is decoded afresh; a later duplicate replaces an earlier one.
    Profile profile;
    if (auto ok = decodeProfile(member, "profiles." + key, profile); !ok) return ok;
    profiles[key] = std::move(profile);
  }
  return {};
}

Status decodeConfig(const Json& document, Config& config) {
  if (document.is_null()) return {};
  if (!document.is_object()) return fail(typeError(document, "config", "object"));
  static constexpr std::array<std::string_view, 2> kFields = {"currentProfile", "profiles"};
  for (const auto& [key, member] : document.items()) {
    auto index = matchField(key, kFields);
    if (!index) continue;
    Status ok = *index == 0 ? decodeText(member, "currentProfile", config.currentProfile)
                            : decodeProfiles(member, config.profiles);
    if (!ok) return ok;
  }
  return {};
}

// nlohmann's messages begin with "[json.exception.parse_error.101] "; the rest is the reason.
std::string parserMessage(const std::exception& e) {
  std::string_view message = e.what();
  if (message.starts_with("[json.exception.")) {
    if (auto end = message.find("] "); end != std::string_view::npos) {
      message.remove_prefix(end + 2);
    }
  }
  return std::string(message);
}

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

  Json document;
  try {
    // Invalid bytes become U+FFFD, as Go's decoder treats them inside strings; outside strings
    // the replacement is still a syntax error.
    document = Json::parse(util::toValidUTF8(*content));
  } catch (const std::exception& e) {
    return fail(
        Error{"invalid config " + loaded.path + ": " + parserMessage(e), ErrorKind::Config});
  }
  if (auto ok = decodeConfig(document, loaded.config); !ok) {
    return fail(wrap("invalid config " + loaded.path, ok.error()));
  }
  if (loaded.config.currentProfile.empty()) {
    loaded.config.currentProfile = std::string(kDefaultProfile);
  }
  return loaded;
}

std::string encodeConfig(const Config& config) {
  std::string text;
  output::JsonWriter w(text);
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
