#pragma once

#include <string>

namespace brelvix::platform {

// True when fd is open on a terminal (its mode can be read).
bool isTerminal(int fd);

// Reads one password from the terminal on fd with echo off and returns it untrimmed. Enter ends
// it, backspace (0x7f or 0x08) removes the last byte, the end of input (or the terminal's EOF
// character) ends it. The terminal's mode is restored on every way out, including a terminating
// signal such as Ctrl-C, which then takes its default course. When the mode cannot be read or
// set, nothing is read (the typing would show) and the result is empty; when a read fails, the
// bytes collected so far are returned. It never fails.
std::string readPasswordNoEcho(int fd);

}  // namespace brelvix::platform
