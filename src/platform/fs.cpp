#include "platform/fs.h"

#include <vector>

#include "platform/fs_system.h"

// The file layer's code that is the same on every system: path syntax over the system's volume
// and separator rules, the directory walk and the atomic replacement over the system's calls
// (platform/fs_system.h).

namespace brelvix::platform {

namespace sys {

bool hasNul(const std::string& path) { return path.find('\0') != std::string::npos; }

Error linkError(std::string_view operation, std::string_view from, std::string_view to, long code) {
  return pathError(operation, std::string(from) + " " + std::string(to), code);
}

std::string rawParent(std::string_view path) {
  const std::size_t volume = volumeLength(path);
  std::size_t end = path.size();
  while (end > volume + 1 && isSeparator(path[end - 1])) --end;
  std::size_t cut = end;
  while (cut > volume && !isSeparator(path[cut - 1])) --cut;
  if (cut == volume) return volume == 0 ? "." : std::string(path.substr(0, volume));
  while (cut > volume + 1 && isSeparator(path[cut - 2])) --cut;
  if (cut == volume + 1) return std::string(path.substr(0, volume + 1));
  return std::string(path.substr(0, cut - 1));
}

}  // namespace sys

namespace {

// The last element of `path`: what follows the last separator or the volume name.
std::string baseName(std::string_view path) {
  const std::size_t volume = sys::volumeLength(path);
  std::size_t cut = path.size();
  while (cut > volume && !sys::isSeparator(path[cut - 1])) --cut;
  return std::string(path.substr(cut));
}

// The temporary file of a replacement; removed unless it was put in place.
class TempFile {
 public:
  TempFile() = default;
  TempFile(const TempFile&) = delete;
  TempFile& operator=(const TempFile&) = delete;
  ~TempFile() {
    file = File();
    if (!path.empty()) (void)removeFile(path);
  }

  File file;
  std::string path;  // cleared once in place
};

}  // namespace

Error pathError(std::string_view operation, std::string_view path, long code) {
  return Error{std::string(operation) + " " + std::string(path) + ": " + systemErrorText(code),
               ErrorKind::File, code};
}

Status replaceFile(const std::string& path, std::string_view content,
                   const ReplaceOptions& options) {
  if (sys::hasNul(path)) return fail(pathError("open", path, sys::invalidNameCode()));
  auto target = sys::replacementTarget(path);
  if (!target) return fail(target.error());
  const std::string dir = sys::rawParent(*target);
  if (auto made = makeDirectories(dir, options.directoryMode); !made) return made;

  auto created =
      sys::createTemporary(joinPath(dir, "." + baseName(*target) + ".tmp-"), *target,
                           options.fileMode);
  if (!created) return fail(created.error());
  TempFile temp;
  temp.path = created->path();
  temp.file = std::move(*created);

  if (auto written = temp.file.writeAll(content); !written) return written;
  if (auto synced = temp.file.sync(); !synced) return synced;
  if (auto closed = temp.file.close(); !closed) return closed;
  if (const long code = sys::replaceWith(temp.path, *target, dir); code != 0) {
    return fail(pathError("rename", *target, code));
  }
  temp.path.clear();
  return {};
}

Status makeDirectories(const std::string& path, FileMode mode) {
  if (sys::hasNul(path)) return fail(pathError("mkdir", path, sys::invalidNameCode()));
  // Walk up to the nearest directory that exists, then create the missing ones top down. The
  // walk ends at ".", a root or a volume, whose parent is themselves, so a relative path ends too.
  std::vector<std::string> missing;
  std::string current = path;
  while (current.size() > sys::volumeLength(current) + 1 && sys::isSeparator(current.back())) {
    current.pop_back();
  }
  for (;;) {
    long code = 0;
    const sys::Entry entry = sys::probe(current, code);
    if (entry == sys::Entry::Directory) break;
    if (entry == sys::Entry::Other) {
      return fail(pathError("mkdir", current, sys::notDirectoryCode()));
    }
    if (entry == sys::Entry::Unknown) return fail(pathError("mkdir", current, code));
    missing.push_back(current);
    std::string parent = sys::rawParent(current);
    if (parent == current) break;
    current = std::move(parent);
  }
  for (auto it = missing.rbegin(); it != missing.rend(); ++it) {
    // Someone may have made it meanwhile; that is as good.
    if (const long code = sys::makeDirectory(*it, mode); code != 0 && !isDirectory(*it)) {
      return fail(pathError("mkdir", *it, code));
    }
  }
  return {};
}

std::string cleanPath(std::string_view path) {
  // Go's filepath.Clean: the volume name kept (its separators made the system's own).
  const std::size_t volume = sys::volumeLength(path);
  const std::string_view rest = path.substr(volume);
  const bool rooted = !rest.empty() && sys::isSeparator(rest.front());
  std::vector<std::string_view> parts;
  std::size_t i = 0;
  while (i <= rest.size()) {
    std::size_t j = i;
    while (j < rest.size() && !sys::isSeparator(rest[j])) ++j;
    const std::string_view part = rest.substr(i, j - i);
    i = j + 1;
    if (part.empty() || part == ".") continue;
    if (part == "..") {
      if (!parts.empty() && parts.back() != "..") {
        parts.pop_back();
      } else if (!rooted) {
        parts.push_back(part);
      }
      continue;
    }
    parts.push_back(part);
  }
  std::string out(path.substr(0, volume));
  for (char& c : out) {
    if (sys::isSeparator(c)) c = sys::separator();
  }
  if (rooted) out += sys::separator();
  for (std::size_t k = 0; k < parts.size(); ++k) {
    if (k > 0) out += sys::separator();
    out += parts[k];
  }
  if (out.size() == volume && !rooted) out += '.';
  return out;
}

std::string parentDirectory(std::string_view path) {
  // Go's filepath.Dir.
  const std::size_t volume = sys::volumeLength(path);
  std::size_t i = path.size();
  while (i > volume && !sys::isSeparator(path[i - 1])) --i;
  std::string dir = cleanPath(path.substr(volume, i - volume));
  if (dir == "." && volume > 2) return std::string(path.substr(0, volume));
  return cleanPath(std::string(path.substr(0, volume)) + dir);
}

std::string joinPath(std::string_view directory, std::string_view name) {
  if (directory.empty()) return std::string(name);
  std::string out(directory);
  // "C:" and "name" give "C:name", relative to that drive's working directory.
  const bool bareDrive = out.size() == 2 && sys::volumeLength(out) == 2;
  if (!sys::isSeparator(out.back()) && !bareDrive) out += sys::separator();
  out += name;
  return out;
}

}  // namespace brelvix::platform
