#pragma once

#include <string>
#include <string_view>

#include "util/result.h"

namespace brelvix::download {

// The absolute, cleaned path a download is written to, from what the user gave as output (a file,
// a directory, or nothing for the working directory) and the file name of the answer. Only the
// last element of the file name is used ("/" and "\" both separate, a drive prefix is dropped),
// and "download.bin" replaces one that is empty, "." or "..". An output ending in a separator,
// naming an existing directory, or whose last element has no ".", is a directory (perhaps still
// to be created). Fails when the working directory cannot be read or the path holds a NUL byte.
Result<std::string> resolveOutputPath(std::string_view output, std::string_view fileName);

// Go's filepath.Clean for "/" paths: doubled separators and "." elements removed, ".." resolved
// (never above the root), no trailing separator; "." for an empty path.
std::string cleanPath(std::string_view path);

}  // namespace brelvix::download
