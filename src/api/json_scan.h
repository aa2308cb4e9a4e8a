#pragma once

// Byte-level checks that run before a JSON text is decoded: where its first value ends, whether
// that value is well formed, how deeply it nests, and the repair of bad text inside strings.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "util/result.h"

namespace brelvix::api {

// Deeper nesting than this is refused, so that no later stage can exhaust the stack.
inline constexpr std::size_t kMaxJsonDepth = 10000;

// The JSON grammar as a state machine fed one byte at a time; it needs no look-ahead, so it can
// follow a text that arrives in pieces. It stops at the end of the first value or at the first
// byte that cannot belong to one.
class JsonSyntaxScanner {
 public:
  enum class Step {
    Continue,        // the byte belongs to the value, which goes on
    Complete,        // the byte was the last one of the value
    CompleteBefore,  // the value ended just before this byte, which is not part of it
    Error,           // the byte cannot continue a JSON text; see error()
  };

  // Scans one byte. After Complete, CompleteBefore or Error, further bytes are not looked at and
  // the same outcome is returned again.
  Step step(unsigned char c);

  // Called at the end of the input: true when the bytes seen form a whole value (a top-level
  // number needs no delimiter after it there). Otherwise error() says why.
  bool finish();

  // True while the scanner is inside a string and outside any escape, where raw bytes are text.
  bool inStringText() const { return state_ == State::InString; }

  // True once a value has been completed or the text has failed.
  bool done() const { return state_ == State::Done || state_ == State::Failed; }

  bool failed() const { return state_ == State::Failed; }

  // The reason of the failure, in the words of Go's encoding/json ("invalid character 'x' looking
  // for beginning of value", "unexpected end of JSON input").
  const std::string& error() const { return error_; }

 private:
  enum class State : std::uint8_t {
    BeginValue,
    BeginValueOrEmpty,
    BeginKey,
    BeginKeyOrEmpty,
    EndValue,
    InString,
    InStringEscape,
    EscapeU,
    EscapeU1,
    EscapeU12,
    EscapeU123,
    Minus,
    Zero,
    Digits,
    Dot,
    Fraction,
    Exponent,
    ExponentSign,
    ExponentDigits,
    T,
    Tr,
    Tru,
    F,
    Fa,
    Fal,
    Fals,
    N,
    Nu,
    Nul,
    Done,
    Failed,
  };
  enum class Container : std::uint8_t { ObjectKey, ObjectValue, ArrayValue };

  Step fail(unsigned char c, std::string_view context);
  Step endValue(unsigned char c);
  Step literal(unsigned char c, char expected, State next, std::string_view word);
  Step closeValue();
  Step push(unsigned char c, Container container, State next);

  State state_ = State::BeginValue;
  std::vector<Container> stack_;
  std::string error_;
};

// Finds the end of the first JSON value of a stream fed chunk by chunk, so that a reader can stop
// as soon as it has that value. A chunk may end anywhere, inside a string, an escape or a UTF-8
// sequence; every byte is looked at once.
class JsonPrefixScanner {
 public:
  // Scans one more chunk. Returns true once no more input is needed: the first value is complete,
  // or the text already cannot be JSON (decoding then reports why). A top-level number is
  // complete only when a byte after it has arrived; at the end of the input the caller decodes
  // what it has.
  bool feed(std::string_view chunk);

  // Once feed returned true: the offset one past the first value (or one past the byte that
  // cannot be JSON), counted from the start of the first chunk.
  std::size_t end() const { return end_; }

 private:
  JsonSyntaxScanner scanner_;
  std::size_t seen_ = 0;
  std::size_t end_ = 0;
  bool done_ = false;
};

// Checks the first JSON value of text and returns its bytes, without the white space around it
// and anything after it. Inside strings, each byte that is not part of valid UTF-8 becomes U+FFFD,
// and each \u escape of a surrogate that is not part of a valid pair becomes \uFFFD; the result
// then lives in `repaired`, otherwise it is a view of text. Fails with the syntax error, with
// "unexpected end of JSON input" when the value is cut short or missing, or when the value nests
// deeper than kMaxJsonDepth.
Result<std::string_view> firstJsonValue(std::string_view text, std::string& repaired);

}  // namespace brelvix::api
