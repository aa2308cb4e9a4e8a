#pragma once

#include <cstdint>
#include <iosfwd>
#include <string>

#include "output/screen.h"

namespace brelvix::download {

// One progress line, starting with a carriage return and without a newline, so that each drawing
// overwrites the last on a terminal: "[====    ]  50% 1.0 MiB/2.0 MiB" for a known length (below
// 1: "1.0 MiB downloaded"). Write failures are ignored: the line is only a courtesy.
void drawProgress(output::Screen stream, std::int64_t bytes, std::int64_t length);

// A byte count for people: "1023 B", "1.5 KiB", "1024.0 KiB", "1.0 MiB", up to EiB.
std::string humanBytes(std::int64_t count);

}  // namespace brelvix::download
