#pragma once

#include <chrono>
#include <functional>
#include <map>
#include <string>
#include <string_view>

#include "util/result.h"

namespace brelvix::config {

// One named login. The token is a bearer credential: it lives in the file and nowhere else.
struct Profile {
  std::string name;    // normally the key it is stored under
  std::string portal;  // as the user gave it; normalised only when a client is built
  std::string token;   // empty after logout
  std::string email;
  std::string product;  // the current product id; empty when none is chosen

  friend bool operator==(const Profile&, const Profile&) = default;

  // The file's keys, read by the same decoder as the portal's records (api/record_json.h).
  static constexpr std::string_view kRecordName = "Profile";
  template <class S, class V>
  static void describe(S& s, V& v) {
    v("name", s.name);
    v("portal", s.portal);
    v("token", s.token);
    v("email", s.email);
    v("product", s.product);
  }
};

// The whole configuration file. A null or missing "profiles" in the file loads as an empty
// table, and an empty currentProfile as "default".
struct Config {
  std::string currentProfile = "default";
  std::map<std::string, Profile> profiles;  // sorted by name, as the file lists them

  // The profile a command acts for: `name` when not empty, else currentProfile, else "default".
  // Fails with "profile %q is not logged in; run brelvix login --profile %s" when it is missing
  // or its portal or token is blank. A stored profile with an empty name gets the wanted name.
  Result<Profile> profile(std::string_view name) const;

  // Stores the profile under its name ("default" when empty), replacing any earlier one, and
  // makes it current. Only memory changes; the caller saves.
  void putProfile(Profile profile);

  static constexpr std::string_view kRecordName = "Config";
  template <class S, class V>
  static void describe(S& s, V& v) {
    v("currentProfile", s.currentProfile);
    v("profiles", s.profiles);
  }
};

inline constexpr std::string_view kDefaultProfile = "default";

// The configuration file: $BRELVIX_CONFIG (trimmed) when not blank, else "brelvix/config.json"
// in the per-user configuration directory. Fails when that directory cannot be found.
Result<std::string> configPath();

struct LoadedConfig {
  Config config;
  std::string path;  // where it came from, for saving back
};

// Reads the configuration file. A missing file gives the defaults; a file that is not valid
// JSON or holds a member of the wrong kind fails with "invalid config PATH: cause"; other read
// errors come back as the system reports them.
Result<LoadedConfig> loadConfig();

// The exact text saveConfig writes: indented JSON with every profile's five members, then a
// newline.
std::string encodeConfig(const Config& config);

// The lock file beside the configuration at `path`: "PATH.lock".
std::string lockPath(const std::string& path);

// How long a writer waits for another to finish with the configuration.
inline constexpr std::chrono::milliseconds kLockWait{10000};

// Changes the configuration at `path` so that runs at once lose nothing: takes the lock file
// (PATH.lock, 0600, never through a link; the file itself is replaced, so it cannot carry the
// lock), reads the file again, applies `change` to what it read, writes it as saveConfig does
// and lets go. `change` makes no request and asks nothing, so the lock is held only for the
// read, change and write. Another writer is waited for up to `wait`; then this fails with
// "configuration is locked by another brelvix run: PATH.lock (...)". A failing `change` writes
// nothing and its error comes back; read errors are loadConfig's. The configuration as written.
Result<Config> updateConfig(const std::string& path, const std::function<Status(Config&)>& change,
                            std::chrono::milliseconds wait = kLockWait);

// Writes the configuration to `path`, replacing the file atomically: a temporary file beside it
// is written, flushed to disk and renamed over it, so a failure leaves the old file as it was.
// Missing directories are created 0700; a new file is 0600, an existing one keeps its mode.
// When `path` is a symbolic link, its target is replaced and the link kept. It takes no lock:
// the commands change the file through updateConfig.
Status saveConfig(const std::string& path, const Config& config);

}  // namespace brelvix::config
