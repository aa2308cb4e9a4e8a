#pragma once

#include <string>

namespace brelvix::platform {

// True when fd is open on a terminal (its mode can be read): termios on POSIX, the console
// mode on Windows.
bool isTerminal(int fd);

// Reads one password from the terminal on fd with echo off and returns it untrimmed. POSIX:
// Enter ends it, backspace (0x7f or 0x08) removes the last byte, the end of input (or the
// terminal's EOF character) ends it. Windows: through a duplicate of the console handle with
// echo and line input off and processed input on, read as UTF-8; carriage return ends it, line
// feed is ignored, backspace (0x08) removes the last byte, the end of input ends it. The mode is
// restored on every way out, including Ctrl-C and the like (a signal on POSIX; Ctrl-C,
// Ctrl-Break or closing the console on Windows, through a control handler), which then takes
// its default course. When the mode cannot be read or set, nothing is read (the typing would
// show) and the result is empty; when a read fails, the bytes collected so far are returned. It
// never fails.
std::string readPasswordNoEcho(int fd);

}  // namespace brelvix::platform
