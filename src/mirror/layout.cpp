/*
 * Turns portal values into mirror paths and checks paths on disk against the mirror's directory.
 * Every element passes safeElement, and artifactPath, bundlePath and manifestPath join such
 * elements with "/". onDisk rebuilds a relative path below a directory with the platform's join,
 * while isWithin and staysInside test that a path does not leave the root, the latter by resolving
 * the nearest directory that already exists.
 */
#include "mirror/layout.h"

#include "download/output_path.h"
#include "platform/fs.h"
#include "util/strings.h"

namespace brelvix::mirror {

std::string safeElement(std::string_view value) {
  std::string element(value);
  for (char& c : element) {
    // Separators become "_" before safeFileName runs, so the whole value stays one element.
    if (c == '/' || c == '\\') c = '_';
  }
  if (element.empty()) element = "_";
  element = download::safeFileName(element);
  const std::string lower = util::toLower(element);
  // Compared in lower case, so "Sha256Sums" or "X.PART" is renamed too.
  if (lower == "sha256sums" || lower.ends_with(".part") || lower.ends_with(".part.meta") ||
      lower == ".brelvix-mirror.json" || lower == ".brelvix-mirror.lock") {
    element += '_';
  }
  // Cut last, keeping the ending: the name still leaves room for NAME.part.meta beside it.
  return download::fitFileName(element);
}

std::string bundleFileName(std::string_view productID, const api::FeedBundle& bundle) {
  std::string name(productID);
  // The name is PRODUCT-FEED-VERSION-TYPE: product "p", feed "f", version "1", type "full" give
  // "p-f-1-full.tar.zst", which safeElement then makes one element.
  for (const std::string* part : {&bundle.FeedID, &bundle.Version, &bundle.BundleType}) {
    name += '-';
    name += *part;
  }
  return safeElement(name + ".tar.zst");
}

std::string artifactPath(std::string_view productID, const api::Artifact& artifact) {
  // The artifact's Name is preferred, its ID taken when the name is empty, and "download.bin" when
  // both are.
  const std::string& name = artifact.Name.empty() ? artifact.ID : artifact.Name;
  return safeElement(productID) + "/artifacts/" + safeElement(artifact.Version) + "/" +
         safeElement(name.empty() ? "download.bin" : name);
}

std::string bundlePath(std::string_view productID, const api::FeedBundle& bundle) {
  return safeElement(productID) + "/feeds/" + safeElement(bundle.FeedID) + "/" +
         bundleFileName(productID, bundle);
}

std::string manifestPath(std::string_view productID) {
  return safeElement(productID) + "/manifest.json";
}

std::string onDisk(const std::string& dir, std::string_view relative) {
  std::string path = dir;
  std::size_t start = 0;
  // Each "/"-separated piece is joined in turn: "a/b" gives "a" (start 0, end 1), then "b" (start
  // 2, end 3), and start 4 ends the loop.
  while (start <= relative.size()) {
    const std::size_t end = std::min(relative.find('/', start), relative.size());
    path = platform::joinPath(path, relative.substr(start, end - start));
    start = end + 1;
  }
  return path;
}

bool isWithin(const std::string& path, const std::string& root) {
  if (path == root) return true;
  if (!path.starts_with(root)) return false;
  // Indexing is in range because path starts with root and differs from it, so it is longer. The
  // separator test keeps "/m/dir2" from counting as inside "/m/dir".
  const char next = path[root.size()];
  return next == '/' || next == '\\' || root.ends_with('/') || root.ends_with('\\');
}

// Walks up from the parent of disk to the first directory that exists.
bool staysInside(const std::string& disk, const std::string& root, const std::string& realRoot) {
  std::string above = platform::parentDirectory(disk);
  for (;;) {
    // Nothing of the mirror exists yet on the way: what is made will be inside.
    if (!isWithin(above, root)) return true;
    auto status = platform::statFile(above);
    if (status && status->exists) break;
    const std::string next = platform::parentDirectory(above);
    // The top of the file system was reached with nothing existing on the way.
    if (next == above) return true;
    above = next;
  }
  // Only the nearest existing directory is resolved, since its links decide where anything made
  // below it ends up; a failure to resolve counts as leaving.
  auto real = platform::realPath(above);
  return real && isWithin(*real, realRoot);
}

}  // namespace brelvix::mirror
