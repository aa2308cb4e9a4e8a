#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace brelvix::output {

inline constexpr std::string_view kBold = "\x1b[1m";
inline constexpr std::string_view kGreen = "\x1b[32m";
inline constexpr std::string_view kRed = "\x1b[31m";
inline constexpr std::string_view kBoldCyan = "\x1b[1m\x1b[36m";
inline constexpr std::string_view kReset = "\x1b[0m";

// True unless NO_COLOR is set to a non-empty value (read afresh on every call) or the output
// was found unable to show colour (setColorAvailable).
bool colorEnabled();

// Set once at start when the console cannot show escape sequences (an old Windows console):
// then no colour is written whatever NO_COLOR says.
void setColorAvailable(bool available);

// code, text and the reset sequence while colour is on; text unchanged while it is off.
std::string style(std::string_view code, std::string_view text);

// The success style (green): "OK", "Downloaded", "Verified", the current-profile marker.
std::string ok(std::string_view text);
// The error style (red) of messages inside the console.
std::string danger(std::string_view text);
// The banner style (bold cyan) of titles and header bars.
std::string title(std::string_view text);

// Text without escape sequences: from each ESC byte up to and including the next "m" (or to the
// end of the text when no "m" follows).
std::string stripANSI(std::string_view text);

// Columns the text takes: code points after stripANSI, each invalid byte counting as one.
std::size_t displayWidth(std::string_view text);

}  // namespace brelvix::output
