#pragma once

#include <iosfwd>
#include <string>
#include <string_view>

#include "output/screen.h"

namespace brelvix::app {

// Writes the prompt (no newline, through the display escape) and reads one line from `in`: up to and including the next line
// feed, or to the end of input. Returns it trimmed of white space at both ends, so a carriage
// return goes too; empty at the end of input, which the stream's state then shows. A read error
// is not reported: what was read before it is used.
std::string promptLine(std::istream& in, output::Screen out, std::string_view prompt);

}  // namespace brelvix::app
