#pragma once

namespace brelvix::platform {

// Readies the process's standard output and error for our UTF-8 text; call once, before the
// first write. On Windows std::cout and std::cerr then write UTF-16 through WriteConsoleW when
// the handle is a console and the bytes unchanged otherwise (no CRLF translation), and colour
// escapes are turned on in a console. Elsewhere it changes nothing. Returns false when the
// output is a console that cannot show colour escapes, so that no colour is written.
bool setUpStandardStreams();

}  // namespace brelvix::platform
