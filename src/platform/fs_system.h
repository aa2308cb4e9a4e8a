#pragma once

// What each system's file layer (fs_posix.cpp, fs_windows.cpp) gives the shared one (fs.cpp):
// its path syntax, its error codes and the few calls that differ; and the shared helpers the
// twins use in turn. Only the file layer includes this.

#include <cstddef>
#include <string>
#include <string_view>

#include "platform/fs.h"
#include "util/result.h"

namespace brelvix::platform::sys {

// ---- Given by each twin ----

// The separator the system writes ('/', or '\\' on Windows), and each character it reads as one.
char separator();
bool isSeparator(char c);

// The length of the volume name at the start of `path`, as Go's filepath.VolumeName: always 0 on
// POSIX; "C:" or "\\host\share" on Windows.
std::size_t volumeLength(std::string_view path);

// The code of a path the system cannot name (one with a NUL byte): EINVAL, ERROR_INVALID_NAME.
long invalidNameCode();
// The code of a path element that exists but is no directory: ENOTDIR, or Go's own ENOTDIR on
// Windows, which has none.
long notDirectoryCode();

enum class Entry { Directory, Other, Missing, Unknown };

// What is at `path`, following links: a directory, something else, nothing (the path or a
// directory above it is missing), or Unknown with the system's code in `code`.
Entry probe(const std::string& path, long& code);

// Makes one directory with `mode` (less the umask); 0, or the system's code.
long makeDirectory(const std::string& path, FileMode mode);

// The file a replacement writes: on POSIX the file that `path` finally points to, so that the
// rename keeps every symbolic link; on Windows `path` itself.
Result<std::string> replacementTarget(const std::string& path);

// A new file named `prefix` and six random characters, created exclusively (nothing planted
// under the name is followed) and readable by its owner only until it holds the mode it will
// keep: that of the file at `target` when there is one, else `mode`.
Result<File> createTemporary(const std::string& prefix, const std::string& target, FileMode mode);

// Puts the written temporary file in place of `target` (in directory `dir`) in one step, so that
// the target is always either the old file or the new one; 0, or the system's code.
long replaceWith(const std::string& temporary, const std::string& target, const std::string& dir);

// ---- Shared, in fs.cpp ----

// A path the system would cut short at a NUL byte is refused, as Go refuses it, rather than
// acting on a different file than the one named.
bool hasNul(const std::string& path);

// Go's *LinkError: "rename FROM TO: reason".
Error linkError(std::string_view operation, std::string_view from, std::string_view to, long code);

// The path above the last element, without cleaning (as os.MkdirAll walks): "a/../b" gives
// "a/..", so the walk follows what the system will resolve. ".", a root and a volume are their
// own parents.
std::string rawParent(std::string_view path);

}  // namespace brelvix::platform::sys
