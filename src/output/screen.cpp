/*
 * Writes person-facing text to the sink, escaping through visible() only text that holds a control
 * byte.
 */
#include "output/screen.h"

#include "output/text.h"

namespace brelvix::output {

Screen& Screen::operator<<(std::string_view text) {
  if (!hasControl(text)) return raw(text);
  return raw(visible(text));
}

Screen& Screen::operator<<(char c) {
  // A byte above 0x7F fails the range test, as does any other control, and goes through the
  // escaping path.
  if (c == '\n' || c == '\r' || c == '\t' || (c >= ' ' && c < 0x7F)) return raw({&c, 1});
  return *this << std::string_view(&c, 1);
}

}  // namespace brelvix::output
