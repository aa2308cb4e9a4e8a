#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace brelvix::output {

// Text as a person may safely see it on a terminal, the display escape: every control
// character (C0 but the tab, DEL, the C1 code points U+0080 to U+009F) and every character that
// reorders or hides text (util::isHiddenFormat) is written in the escaped form of %q without the
// quotes (\n, \x1b, \x7f, \u009b, \u202e), and so are the bytes that are no UTF-8 but could
// still drive a terminal: a lone 0x80-0x9F and the bytes of an overlong form (\x9b, \xc0\x9b). So
// text from the portal, a server or a file name cannot retitle, clear or otherwise drive the
// terminal, nor show itself as something else. Everything else, other invalid UTF-8 included, is
// kept as it is (and a backslash stays one). Only for text meant for a person: JSON output and
// files keep the bytes as they came.
std::string visible(std::string_view text);
// visible(text) appended to out.
void appendVisible(std::string& out, std::string_view text);
// Whether visible(text) differs from text.
bool hasControl(std::string_view text);

// A secret-like value shortened for display: trimmed, then kept whole up to 10 bytes, else its
// first 6 bytes, "..." and its last 4 bytes (bytes, not characters).
std::string mask(std::string_view text);

// Release notes in one cell: "-" for an absent or empty list, else joined with " · ", cut to
// 87 code points and "..." when wider than 90 columns.
std::string joinNotes(const std::optional<std::vector<std::string>>& notes);
std::string joinNotes(const std::vector<std::string>& notes);

// "-" for empty or blank text, else the text unchanged (not trimmed).
std::string emptyDash(std::string_view text);

// The normalised SHA-256 digest: lower-cased, trimmed, without a "sha256:" prefix, and exactly
// 64 hex digits; empty text when the text is no digest.
std::string cleanSHA(std::string_view text);

// The first 12 digits of the digest cleanSHA finds, or "-" when there is none.
std::string shortHash(std::string_view text);

}  // namespace brelvix::output
