#pragma once

#include <cstddef>
#include <iosfwd>
#include <string>
#include <string_view>
#include <utility>

namespace brelvix::output {

// Text ready for the screen as it is: the program's own escape sequences (colour) around text
// that has passed the display escape. Only the style functions below make it from outside text,
// escaping that text as they do; Markup::ours takes text the program wrote itself (a help page, a
// line it built from escaped parts), so every place that trusts text is spelt out.
class Markup {
 public:
  Markup() = default;
  static Markup ours(std::string text) { return Markup(std::move(text)); }

  const std::string& str() const { return text_; }

  Markup& operator+=(const Markup& more) {
    text_ += more.text_;
    return *this;
  }
  // Outside text joins escaped; a string literal of the program joins as it is.
  Markup& operator+=(std::string_view text);
  template <std::size_t N>
  Markup& operator+=(const char (&literal)[N]) {
    text_.append(literal, std::char_traits<char>::length(literal));
    return *this;
  }
  template <std::size_t N>
  friend Markup operator+(Markup a, const char (&literal)[N]) {
    return a += literal;
  }
  friend Markup operator+(Markup a, const Markup& b) { return a += b; }
  friend Markup operator+(Markup a, std::string_view b) { return a += b; }
  friend Markup operator+(std::string_view a, const Markup& b) {
    Markup m;
    m += a;
    return m += b;
  }
  friend bool operator==(const Markup& a, std::string_view b) { return a.text_ == b; }
  friend std::ostream& operator<<(std::ostream& os, const Markup& m);

 private:
  explicit Markup(std::string text) : text_(std::move(text)) {}
  std::string text_;
};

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

// code, the text through the display escape and the reset sequence while colour is on; the
// escaped text alone while it is off.
Markup style(std::string_view code, std::string_view text);

// The success style (green): "OK", "Downloaded", "Verified", the current-profile marker.
Markup ok(std::string_view text);
// The error style (red) of messages inside the console.
Markup danger(std::string_view text);
// The banner style (bold cyan) of titles and header bars.
Markup title(std::string_view text);

// Text without escape sequences: from each ESC byte up to and including the next "m" (or to the
// end of the text when no "m" follows).
std::string stripANSI(std::string_view text);

// Columns the text takes: code points after stripANSI, each invalid byte counting as one.
std::size_t displayWidth(std::string_view text);

}  // namespace brelvix::output
