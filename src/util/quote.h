#pragma once

#include <string>
#include <string_view>

namespace brelvix::util {

// The %q of messages: text in double quotes, printable runes as they are (non-ASCII included),
// \" and \\, the escapes \a \b \f \n \r \t \v, other control bytes and invalid bytes as \xNN,
// other non-printable runes as \uNNNN or \UNNNNNNNN (lower-case hex).
std::string quote(std::string_view text);

}  // namespace brelvix::util
