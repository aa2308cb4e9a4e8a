#include "config/config.h"

#include "api/record_json.h"
#include "output/json_writer.h"
#include "platform/config_dir.h"
#include "util/quote.h"
#include "util/strings.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <utility>

namespace brelvix::config {
namespace {

// "open /path: permission denied": the operation, the path and the system's reason in the lower
// case of the rest of our messages.
Error systemError(std::string_view operation, std::string_view path, int code) {
  std::string reason = std::strerror(code);
  if (!reason.empty() && reason[0] >= 'A' && reason[0] <= 'Z') {
    reason[0] = static_cast<char>(reason[0] - 'A' + 'a');
  }
  return Error{std::string(operation) + " " + std::string(path) + ": " + reason, ErrorKind::File,
               code};
}

bool isBlank(std::string_view text) { return util::trimSpace(text).empty(); }

// Reads the whole file; nullopt when it does not exist.
Result<std::optional<std::string>> readWholeFile(const std::string& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    if (errno == ENOENT) return std::optional<std::string>();
    return fail(systemError("open", path, errno));
  }
  std::string content;
  char buffer[16384];
  for (;;) {
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n < 0) {
      if (errno == EINTR) continue;
      const int code = errno;
      ::close(fd);
      return fail(systemError("read", path, code));
    }
    if (n == 0) break;
    content.append(buffer, static_cast<std::size_t>(n));
  }
  ::close(fd);
  return std::optional<std::string>(std::move(content));
}

std::string parentOf(const std::string& path) {
  const auto slash = path.find_last_of('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

std::string baseOf(const std::string& path) {
  const auto slash = path.find_last_of('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

// The file a save must replace: `path` itself, or, when it is a symbolic link (or a chain of
// them), the final target, so that the rename keeps the link and changes what it points to.
Result<std::string> resolveLinks(const std::string& path) {
  std::string current = path;
  for (int depth = 0; depth < 40; ++depth) {
    struct stat info {};
    if (::lstat(current.c_str(), &info) != 0) {
      // A new file, or a link to one not yet made; a parent that is no directory is reported
      // by the directory step.
      if (errno == ENOENT || errno == ENOTDIR) return current;
      return fail(systemError("lstat", current, errno));
    }
    if (!S_ISLNK(info.st_mode)) return current;
    std::string target(static_cast<std::size_t>(info.st_size > 0 ? info.st_size : 256) + 1, '\0');
    ssize_t n = 0;
    for (;;) {
      n = ::readlink(current.c_str(), target.data(), target.size());
      if (n < 0) return fail(systemError("readlink", current, errno));
      if (static_cast<std::size_t>(n) < target.size()) break;
      target.resize(target.size() * 2);
    }
    target.resize(static_cast<std::size_t>(n));
    current = target.starts_with('/') ? target : parentOf(current) + "/" + target;
  }
  return fail(systemError("stat", path, ELOOP));
}

// Creates `dir` and every missing parent with mode 0700; directories that exist stay as they are.
Status makeDirectories(const std::string& dir) {
  struct stat info {};
  if (::stat(dir.c_str(), &info) == 0) {
    if (S_ISDIR(info.st_mode)) return {};
    return fail(systemError("mkdir", dir, ENOTDIR));
  }
  // With ENOTDIR the parent walk finds and names the component that is not a directory.
  if (errno != ENOENT && errno != ENOTDIR) return fail(systemError("mkdir", dir, errno));
  const std::string parent = parentOf(dir);
  if (parent != dir) {
    if (auto ok = makeDirectories(parent); !ok) return ok;
  }
  if (::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) {
    return fail(systemError("mkdir", dir, errno));
  }
  return {};
}

Status writeAll(int fd, std::string_view data, const std::string& path) {
  while (!data.empty()) {
    const ssize_t n = ::write(fd, data.data(), data.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return fail(systemError("write", path, errno));
    }
    data.remove_prefix(static_cast<std::size_t>(n));
  }
  return {};
}

// Removes the temporary file unless the rename has consumed it.
class TempFile {
 public:
  explicit TempFile(std::string path) : path_(std::move(path)) {}
  TempFile(const TempFile&) = delete;
  TempFile& operator=(const TempFile&) = delete;
  ~TempFile() {
    if (fd_ >= 0) ::close(fd_);
    if (!path_.empty()) ::unlink(path_.c_str());
  }
  const std::string& path() const { return path_; }
  int fd() const { return fd_; }
  void setFd(int fd) { fd_ = fd; }
  // Closes the descriptor, reporting the failure that a full disk or quota may only show here.
  Status close() {
    const int fd = std::exchange(fd_, -1);
    if (::close(fd) != 0) return fail(systemError("close", path_, errno));
    return {};
  }
  void release() { path_.clear(); }

 private:
  std::string path_;
  int fd_ = -1;
};

}  // namespace

Result<std::string> configPath() {
  if (const char* env = std::getenv("BRELVIX_CONFIG"); env != nullptr) {
    auto trimmed = util::trimSpace(env);
    if (!trimmed.empty()) return std::string(trimmed);
  }
  auto dir = platform::userConfigDir();
  if (!dir) return fail(dir.error());
  return *dir + "/brelvix/config.json";
}

Result<LoadedConfig> loadConfig() {
  auto path = configPath();
  if (!path) return fail(path.error());
  LoadedConfig loaded{Config{}, *path};

  auto content = readWholeFile(loaded.path);
  if (!content) return fail(content.error());
  if (!*content) return loaded;

  // The same decoder and rules as the portal's answers, over the whole file: one JSON value and
  // nothing after it.
  auto decoded = api::decodeRecord<Config>(**content, api::JsonExtent::WholeText);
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
  auto target = resolveLinks(path);
  if (!target) return fail(target.error());
  const std::string dir = parentOf(*target);
  if (auto ok = makeDirectories(dir); !ok) return ok;

  // An existing file keeps its permissions; a new one is readable by its owner alone.
  mode_t mode = 0600;
  struct stat info {};
  if (::stat(target->c_str(), &info) == 0 && S_ISREG(info.st_mode)) mode = info.st_mode & 07777;

  // mkstemp opens with O_EXCL and mode 0600, so nothing planted under the name is followed.
  std::string pattern = dir + "/." + baseOf(*target) + ".tmp-XXXXXX";
  const int fd = ::mkstemp(pattern.data());
  if (fd < 0) return fail(systemError("open", pattern, errno));
  TempFile temp(pattern);
  temp.setFd(fd);
  ::fcntl(fd, F_SETFD, FD_CLOEXEC);

  if (mode != 0600 && ::fchmod(fd, mode) != 0)
    return fail(systemError("chmod", temp.path(), errno));
  if (auto ok = writeAll(fd, encodeConfig(config), temp.path()); !ok) return ok;
  if (::fsync(fd) != 0) return fail(systemError("sync", temp.path(), errno));
  if (auto ok = temp.close(); !ok) return ok;
  if (::rename(temp.path().c_str(), target->c_str()) != 0) {
    return fail(systemError("rename", *target, errno));
  }
  temp.release();

  // Make the rename itself durable; the new file is in place either way.
  if (const int dirFd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC); dirFd >= 0) {
    ::fsync(dirFd);
    ::close(dirFd);
  }
  return {};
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
