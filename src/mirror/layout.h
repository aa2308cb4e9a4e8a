#pragma once

// Where a mirror puts each file, known before any answer arrives:
//   DIR/PRODUCT/artifacts/VERSION/NAME, DIR/PRODUCT/feeds/FEED/NAME, DIR/PRODUCT/manifest.json.
// Every element comes from the portal, so each is made a harmless name of its own.

#include <string>
#include <string_view>

#include "api/records.h"

namespace brelvix::mirror {

// The state of a mirror, beside its checksum list.
inline constexpr std::string_view kStateName = ".brelvix-mirror.json";
// Held by the run that changes the mirror, so that two runs never write one tree.
inline constexpr std::string_view kLockName = ".brelvix-mirror.lock";

// One element of a mirror path from a portal value: "/" and "\" become "_", then the rules of
// download::safeFileName (no controls, no hidden file, no device name of Windows, no final dot
// or space); an empty value becomes "_". So "../../x" is one element, "_.._.._x", and "CON" is
// "_CON". A name that a mirror's own files would take (SHA256SUMS, or one ending in ".part" or
// ".part.meta", the engine's partial files) gets a "_" added at its end. Last,
// download::fitFileName cuts a long one to 245 bytes, its ending kept.
std::string safeElement(std::string_view value);

// The paths, relative to the mirror's directory with "/" between the elements.
std::string artifactPath(std::string_view productID, const api::Artifact& artifact);
std::string bundlePath(std::string_view productID, const api::FeedBundle& bundle);
std::string manifestPath(std::string_view productID);

// The file name a bundle is stored under: PRODUCT-FEED-VERSION-TYPE.tar.zst with the values as
// the portal sent them (made safe as one element).
std::string bundleFileName(std::string_view productID, const api::FeedBundle& bundle);

// A relative mirror path in the system's form, below `dir`.
std::string onDisk(const std::string& dir, std::string_view relative);

// Whether `path` (absolute, resolved) is `root` or lies below it.
bool isWithin(const std::string& path, const std::string& root);

// Whether the directories that already exist above `disk`, below the mirror's directory `root`,
// stay inside `realRoot` (that directory with its links resolved): false when one of them is a
// link that leads out of it.
bool staysInside(const std::string& disk, const std::string& root, const std::string& realRoot);

}  // namespace brelvix::mirror
