#pragma once

// The one reader of JSON text in the program: a byte-level state machine of the grammar, and on top
// of it a reader that reports a value's parts as they arrive, with the repair of bad text inside
// strings. Record decoding (json/record_json.h) is driven by it.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "util/result.h"

namespace brelvix::json {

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

  // What the byte last given to step() began or ended, if anything.
  enum class Event : std::uint8_t {
    None,
    BeginObject,
    EndObject,
    BeginArray,
    EndArray,
    BeginKey,     // the opening quote of an object key
    BeginString,  // the opening quote of a string value
    EndString,    // the closing quote of a key or a string value
    BeginNumber,  // the first byte of a number
    True,         // the last byte of a literal
    False,
    Null,
  };
  Event event() const { return event_; }

  // True while a number is being read. A number ends just before the byte that leaves this state
  // (or at finish()), which is not part of it.
  bool inNumber() const { return state_ >= State::Minus && state_ <= State::ExponentDigits; }

  // True between tokens, where white space is skipped and changes nothing.
  bool betweenTokens() const { return state_ <= State::EndValue; }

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
  Event event_ = Event::None;
  std::vector<Container> stack_;
  std::string error_;
};

// Receives the parts of one JSON value from JsonReader, in document order. Every call may return
// false to stop the decoding (the handler keeps its reason); the reader then only goes on
// checking the syntax of the value, so that a syntax error anywhere is still the one reported.
class JsonHandler {
 public:
  virtual ~JsonHandler() = default;
  virtual bool beginObject() = 0;
  virtual bool key(std::string_view name) = 0;
  virtual bool endObject() = 0;
  virtual bool beginArray() = 0;
  virtual bool endArray() = 0;
  virtual bool string(std::string&& text) = 0;
  // The number exactly as written: "-0", "1.50", "12e3".
  virtual bool number(std::string_view literal) = 0;
  virtual bool boolean(bool value) = 0;
  virtual bool null() = 0;
  // Asked as each key or string value begins: whether its text is wanted. When not, it is not
  // gathered and key() or string() receives empty text.
  virtual bool wantsText(bool isKey) = 0;
};

// How much of a text is JSON: its first value, with anything after it left unread (a decoder
// reading an answer), or the whole text, one value and white space around it (a file).
enum class JsonExtent { FirstValue, WholeText };

// Reads JSON text fed chunk by chunk (a chunk may end anywhere, inside a string, an escape or a
// UTF-8 sequence) and reports its parts to a handler as soon as each is complete, so a large text
// is never held whole. The grammar is JsonSyntaxScanner's; the reader adds the meaning of strings
// and numbers. Inside strings, each byte that is not part of valid UTF-8 becomes U+FFFD, and each
// \u escape of a surrogate that is not part of a valid pair becomes U+FFFD, as Go's decoder does.
// Nothing recurses: the depth is limited to kMaxJsonDepth.
class JsonReader {
 public:
  JsonReader(JsonHandler& handler, JsonExtent extent);
  JsonReader(const JsonReader&) = delete;
  JsonReader& operator=(const JsonReader&) = delete;

  // Reads one more chunk. Returns true once no more input is wanted: the first value is complete
  // (FirstValue), or the text has failed. A top-level number is complete only once a byte after
  // it has arrived, or at finish().
  bool feed(std::string_view chunk);

  // Ends the input: fails with the syntax error ("invalid character 'x' after top-level value"
  // for text after the value of a WholeText), or "unexpected end of JSON input" when the value is
  // cut short or missing. A handler that stopped reports its own reason.
  Status finish();

  // Bytes taken from the chunks so far; once a FirstValue is complete, one past its end.
  std::size_t consumed() const { return consumed_; }

 private:
  void stringByte(unsigned char c);
  void endString();
  void flushSurrogate();
  void emitNumber();
  void call(bool ok) { live_ = live_ && ok; }
  bool trailing(unsigned char c);

  JsonHandler& handler_;
  JsonExtent extent_;
  JsonSyntaxScanner scanner_;
  std::size_t consumed_ = 0;
  bool complete_ = false;  // the first value has ended
  bool live_ = true;       // the handler still wants the parts
  std::string error_;      // a failure after the value (WholeText)

  // The key or string being read.
  bool inString_ = false;
  bool isKey_ = false;
  bool gather_ = false;
  bool sawHighBytes_ = false;   // bytes above 0x7F were copied, so the text needs a UTF-8 check
  std::uint8_t escape_ = 0;     // 0 none, 1 after the backslash, 2-5 the \u digits read so far
  char32_t unit_ = 0;           // the \u escape being read
  char32_t highSurrogate_ = 0;  // a \u escape of a high surrogate waiting for its low half
  std::string text_;

  bool inNumber_ = false;
  std::string number_;
};

}  // namespace brelvix::json
