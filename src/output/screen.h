#pragma once

#include <concepts>
#include <cstddef>
#include <ostream>
#include <string>
#include <string_view>

#include "output/style.h"

namespace brelvix::output {

// Where text for a person goes, on either stream. Every text written to it passes the display
// escape (visible) whatever its source, so no message, notice, prompt or name can forget it. What
// goes out as it is: the program's string literals, its line ends, numbers, and Markup (its
// styling). A `const char*` is neither and does not compile: say which it is. Data that must keep
// its bytes (JSON, a completion script, the words a shell completes from) goes to data(), the
// stream itself.
class Screen {
 public:
  // Any stream can stand for the screen: the process's own, or a test's string stream.
  Screen(std::ostream& sink) : sink_(&sink) {}  // NOLINT(google-explicit-constructor)

  Screen& operator<<(std::string_view text);
  Screen& operator<<(const std::string& text) { return *this << std::string_view(text); }
  // A string literal of the program (up to its first NUL).
  template <std::size_t N>
  Screen& operator<<(const char (&literal)[N]) {
    return raw(std::string_view(literal, std::char_traits<char>::length(literal)));
  }
  // A line end, a tab or a printable ASCII character as it is; any other byte escaped.
  Screen& operator<<(char c);
  template <std::integral T>
    requires(sizeof(T) > 1)
  Screen& operator<<(T number) {
    *sink_ << number;
    return *this;
  }
  Screen& operator<<(const Markup& markup) { return raw(markup.str()); }

  Screen& flush() {
    sink_->flush();
    return *this;
  }

  // The stream itself, for data that keeps its bytes.
  std::ostream& data() { return *sink_; }

 private:
  Screen& raw(std::string_view text) {
    sink_->write(text.data(), static_cast<std::streamsize>(text.size()));
    return *this;
  }

  std::ostream* sink_;
};

}  // namespace brelvix::output
