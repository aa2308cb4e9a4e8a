#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "util/result.h"

namespace brelvix::download {

// The absolute, cleaned path a download is written to, from what the user gave as output (a file,
// a directory, or nothing for the working directory) and the file name of the answer. Only the
// last element of the file name is used ("/" and "\" both separate, a drive prefix is dropped),
// "download.bin" replaces one that is empty, "." or "..", safeFileName makes the element
// harmless and fitFileName short enough for the helper files beside it. An output used as the
// target file is the user's and is used as given. An output ending in a separator, naming an
// existing directory, or whose last element has no ".", is a directory (perhaps still to be
// created). Fails when the working directory cannot be read or the path holds
// a NUL byte.
Result<std::string> resolveOutputPath(std::string_view output, std::string_view fileName);

// A file name chosen by the other side, made safe as a name in the output directory, the same on
// every system: control characters (C0, DEL, the C1 code points, and a lone byte 0x80-0x9F), the
// characters that reorder or hide text (util::isHiddenFormat), overlong UTF-8 forms and the
// characters <>:"|?* become "_"; a final dot or space becomes "_"; and a name that begins with a dot
// or is a device name of Windows (CON, PRN, AUX, NUL, CONIN$, CONOUT$, COM1-9, LPT1-9, COM and
// LPT with a superscript 1, 2 or 3; any letter case, with or without extension) gets a "_" in
// front. So no download lands as a hidden file such as .bashrc, none carries terminal controls or
// shows as another name, and none means something else on Windows. `name` is one element,
// without separators.
std::string safeFileName(std::string_view name);

// The longest name the other side may choose: room is left for ".part.meta" within the 255
// bytes that file systems allow for one name.
inline constexpr std::size_t kMaxChosenName = 255 - 10;

// `name` cut to kMaxChosenName bytes at a UTF-8 character boundary, keeping its ending from a
// dot (at most 32 bytes, such as ".zip" or ".tar.zst"); a name that fits is kept as it is.
std::string fitFileName(std::string_view name);

}  // namespace brelvix::download
