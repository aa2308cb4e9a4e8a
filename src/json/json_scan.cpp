/*
 * Checks JSON syntax byte by byte and turns the accepted bytes into calls on a handler.
 * JsonSyntaxScanner keeps a state for the token in progress and a stack of open containers, and
 * reports through event() what each byte began or ended. JsonReader passes each chunk through the
 * scanner, copies runs of plain string text in one sweep, decodes escapes and surrogate pairs
 * itself, and collects number bytes. It calls the handler once each part is whole. The reader
 * keeps the first failure and counts consumed bytes, and it expects feed() calls followed by one
 * finish(), which settles a top-level number or reports a value cut short.
 */
#include "json/json_scan.h"

#include <string>
#include <utility>

#include "util/hex.h"
#include "util/quote.h"
#include "util/unicode.h"

namespace brelvix::json {

namespace {

constexpr std::string_view kUnexpectedEnd = "unexpected end of JSON input";

bool isSpace(unsigned char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }
bool isDigit(unsigned char c) { return c >= '0' && c <= '9'; }

// The byte as Go's scanner names it in a message: the byte read as a Latin-1 character, quoted
// in single quotes with the escapes of every message for what is not printable.
std::string quoteChar(unsigned char c) { return util::quoteRune(c); }

}  // namespace

// Failed is sticky: step() returns Error for every later byte, and error_ keeps this first reason.
JsonSyntaxScanner::Step JsonSyntaxScanner::fail(unsigned char c, std::string_view context) {
  state_ = State::Failed;
  error_ = "invalid character " + quoteChar(c) + " " + std::string(context);
  return Step::Error;
}

JsonSyntaxScanner::Step JsonSyntaxScanner::push(unsigned char c, Container container, State next) {
  // The depth is checked before pushing, so at most kMaxJsonDepth containers are open, and the
  // next opening bracket fails with "exceeded max depth".
  if (stack_.size() >= kMaxJsonDepth) return fail(c, "exceeded max depth");
  stack_.push_back(container);
  state_ = next;
  return Step::Continue;
}

// A scalar, string or container has just ended with the current byte.
JsonSyntaxScanner::Step JsonSyntaxScanner::closeValue() {
  // An empty stack means the top-level value ended with this byte.
  if (stack_.empty()) {
    state_ = State::Done;
    return Step::Complete;
  }
  state_ = State::EndValue;
  return Step::Continue;
}

// The byte after a value inside a container (or the byte that ended a number).
JsonSyntaxScanner::Step JsonSyntaxScanner::endValue(unsigned char c) {
  if (stack_.empty()) {
    // Only a number gets here at the top level: the byte after it is not part of the value.
    state_ = State::Done;
    return Step::CompleteBefore;
  }
  state_ = State::EndValue;
  if (isSpace(c)) return Step::Continue;
  // The innermost container decides what may follow: ':' after a key, ',' or '}' after a member
  // value, and ',' or ']' after an element. A ',' leads to BeginKey or BeginValue, not to the
  // OrEmpty states, so "[1,]" fails at ']'.
  switch (stack_.back()) {
    case Container::ObjectKey:
      if (c == ':') {
        stack_.back() = Container::ObjectValue;
        state_ = State::BeginValue;
        return Step::Continue;
      }
      return fail(c, "after object key");
    case Container::ObjectValue:
      if (c == ',') {
        stack_.back() = Container::ObjectKey;
        state_ = State::BeginKey;
        return Step::Continue;
      }
      if (c == '}') {
        stack_.pop_back();
        event_ = Event::EndObject;
        return closeValue();
      }
      return fail(c, "after object key:value pair");
    case Container::ArrayValue:
      if (c == ',') {
        state_ = State::BeginValue;
        return Step::Continue;
      }
      if (c == ']') {
        stack_.pop_back();
        event_ = Event::EndArray;
        return closeValue();
      }
      return fail(c, "after array element");
  }
  return fail(c, "after array element");
}

// When next is EndValue, the word is whole and its first letter picks the event. The bytes before
// the last one raise no event.
JsonSyntaxScanner::Step JsonSyntaxScanner::literal(unsigned char c, char expected, State next,
                                                   std::string_view word) {
  if (c != static_cast<unsigned char>(expected)) {
    return fail(c, "in literal " + std::string(word) + " (expecting '" + expected + "')");
  }
  if (next == State::EndValue) {
    event_ = word[0] == 't' ? Event::True : word[0] == 'f' ? Event::False : Event::Null;
    return closeValue();
  }
  state_ = next;
  return Step::Continue;
}

JsonSyntaxScanner::Step JsonSyntaxScanner::step(unsigned char c) {
  event_ = Event::None;
  switch (state_) {
    case State::Done:
      return Step::Complete;
    case State::Failed:
      return Step::Error;

    case State::BeginValueOrEmpty:
      if (isSpace(c)) return Step::Continue;
      // This state is entered only right after '[' is pushed, so the pop has an entry to remove,
      // and "[]" closes here. Any other byte falls through and is read as a first element.
      if (c == ']') {
        stack_.pop_back();
        event_ = Event::EndArray;
        return closeValue();
      }
      [[fallthrough]];
    case State::BeginValue:
      if (isSpace(c)) return Step::Continue;
      switch (c) {
        case '{':
          event_ = Event::BeginObject;
          return push(c, Container::ObjectKey, State::BeginKeyOrEmpty);
        case '[':
          event_ = Event::BeginArray;
          return push(c, Container::ArrayValue, State::BeginValueOrEmpty);
        case '"':
          event_ = Event::BeginString;
          state_ = State::InString;
          return Step::Continue;
        case '-':
          event_ = Event::BeginNumber;
          state_ = State::Minus;
          return Step::Continue;
        // A leading '0' has its own state so that no digit may follow it.
        case '0':
          event_ = Event::BeginNumber;
          state_ = State::Zero;
          return Step::Continue;
        case 't':
          state_ = State::T;
          return Step::Continue;
        case 'f':
          state_ = State::F;
          return Step::Continue;
        case 'n':
          state_ = State::N;
          return Step::Continue;
        default:
          if (c >= '1' && c <= '9') {
            event_ = Event::BeginNumber;
            state_ = State::Digits;
            return Step::Continue;
          }
          return fail(c, "looking for beginning of value");
      }

    case State::BeginKeyOrEmpty:
      if (isSpace(c)) return Step::Continue;
      if (c == '}') {
        stack_.pop_back();
        event_ = Event::EndObject;
        return closeValue();
      }
      [[fallthrough]];
    case State::BeginKey:
      if (isSpace(c)) return Step::Continue;
      if (c == '"') {
        event_ = Event::BeginKey;
        state_ = State::InString;
        return Step::Continue;
      }
      return fail(c, "looking for beginning of object key string");

    case State::EndValue:
      return endValue(c);

    case State::InString:
      if (c == '"') {
        event_ = Event::EndString;
        return closeValue();
      }
      if (c == '\\') {
        state_ = State::InStringEscape;
        return Step::Continue;
      }
      // Raw bytes below 0x20 fail inside strings; bytes from 0x80 up pass, and the reader repairs
      // their UTF-8.
      if (c < 0x20) return fail(c, "in string literal");
      return Step::Continue;
    case State::InStringEscape:
      switch (c) {
        case 'b':
        case 'f':
        case 'n':
        case 'r':
        case 't':
        case '\\':
        case '/':
        case '"':
          state_ = State::InString;
          return Step::Continue;
        case 'u':
          state_ = State::EscapeU;
          return Step::Continue;
        default:
          return fail(c, "in string escape code");
      }
    case State::EscapeU:
    case State::EscapeU1:
    case State::EscapeU12:
    case State::EscapeU123:
      if (util::hexValue(static_cast<char>(c)) < 0) return fail(c, "in \\u hexadecimal character escape");
      // The four hex digits step from EscapeU to EscapeU123 and then back to InString; their value
      // is computed by the reader.
      state_ = state_ == State::EscapeU     ? State::EscapeU1
               : state_ == State::EscapeU1  ? State::EscapeU12
               : state_ == State::EscapeU12 ? State::EscapeU123
                                            : State::InString;
      return Step::Continue;

    case State::Minus:
      if (c == '0') {
        state_ = State::Zero;
        return Step::Continue;
      }
      if (c >= '1' && c <= '9') {
        state_ = State::Digits;
        return Step::Continue;
      }
      return fail(c, "in numeric literal");
    case State::Digits:
      if (isDigit(c)) return Step::Continue;
      [[fallthrough]];
    // After '0', only '.', an exponent or the end may follow. In "01" the '1' ends the number, so
    // it fails inside a container, and at top level it is left as a byte after the value.
    case State::Zero:
      if (c == '.') {
        state_ = State::Dot;
        return Step::Continue;
      }
      if (c == 'e' || c == 'E') {
        state_ = State::Exponent;
        return Step::Continue;
      }
      return endValue(c);
    case State::Dot:
      if (isDigit(c)) {
        state_ = State::Fraction;
        return Step::Continue;
      }
      return fail(c, "after decimal point in numeric literal");
    case State::Fraction:
      if (isDigit(c)) return Step::Continue;
      if (c == 'e' || c == 'E') {
        state_ = State::Exponent;
        return Step::Continue;
      }
      return endValue(c);
    case State::Exponent:
      if (c == '+' || c == '-') {
        state_ = State::ExponentSign;
        return Step::Continue;
      }
      [[fallthrough]];
    case State::ExponentSign:
      if (isDigit(c)) {
        state_ = State::ExponentDigits;
        return Step::Continue;
      }
      return fail(c, "in exponent of numeric literal");
    case State::ExponentDigits:
      if (isDigit(c)) return Step::Continue;
      return endValue(c);

    case State::T:
      return literal(c, 'r', State::Tr, "true");
    case State::Tr:
      return literal(c, 'u', State::Tru, "true");
    case State::Tru:
      return literal(c, 'e', State::EndValue, "true");
    case State::F:
      return literal(c, 'a', State::Fa, "false");
    case State::Fa:
      return literal(c, 'l', State::Fal, "false");
    case State::Fal:
      return literal(c, 's', State::Fals, "false");
    case State::Fals:
      return literal(c, 'e', State::EndValue, "false");
    case State::N:
      return literal(c, 'u', State::Nu, "null");
    case State::Nu:
      return literal(c, 'l', State::Nul, "null");
    case State::Nul:
      return literal(c, 'l', State::EndValue, "null");
  }
  return fail(c, "looking for beginning of value");
}

// At the end of the input, only a top-level number whose last byte may end it counts as whole.
// "-", "1." and "1e" give "unexpected end of JSON input".
bool JsonSyntaxScanner::finish() {
  if (state_ == State::Done) return true;
  if (state_ == State::Failed) return false;
  if (stack_.empty() && (state_ == State::Zero || state_ == State::Digits ||
                         state_ == State::Fraction || state_ == State::ExponentDigits)) {
    state_ = State::Done;
    return true;
  }
  state_ = State::Failed;
  error_ = kUnexpectedEnd;
  return false;
}

JsonReader::JsonReader(JsonHandler& handler, JsonExtent extent)
    : handler_(handler), extent_(extent) {}

// A high surrogate whose low half did not follow stands for itself: U+FFFD.
void JsonReader::flushSurrogate() {
  if (highSurrogate_ == 0) return;
  highSurrogate_ = 0;
  // These three bytes are the UTF-8 form of U+FFFD.
  if (gather_) text_ += "\xEF\xBF\xBD";
}

// A byte of a string that the scanner has accepted and that is not plain text: the backslash of
// an escape and what follows it.
void JsonReader::stringByte(unsigned char c) {
  if (escape_ == 0) {  // c is the backslash
    escape_ = 1;
    return;
  }
  if (escape_ == 1) {
    if (c == 'u') {
      escape_ = 2;
      unit_ = 0;
      return;
    }
    escape_ = 0;
    flushSurrogate();
    if (!gather_) return;
    switch (c) {
      case 'b':
        text_ += '\b';
        break;
      case 'f':
        text_ += '\f';
        break;
      case 'n':
        text_ += '\n';
        break;
      case 'r':
        text_ += '\r';
        break;
      case 't':
        text_ += '\t';
        break;
      default:  // " \ /
        text_ += static_cast<char>(c);
        break;
    }
    return;
  }
  // Each digit shifts the unit by four bits. The fourth digit brings escape_ to 6 and completes
  // the escape.
  unit_ = unit_ * 16 + static_cast<char32_t>(util::hexValue(static_cast<char>(c)));
  if (++escape_ < 6) return;
  escape_ = 0;
  if (highSurrogate_ != 0 && unit_ >= 0xDC00 && unit_ <= 0xDFFF) {
    const char32_t rune = 0x10000 + ((highSurrogate_ - 0xD800) << 10) + (unit_ - 0xDC00);
    highSurrogate_ = 0;
    if (gather_) util::appendRune(text_, rune);
    return;
  }
  // Any other unit first turns a pending high surrogate into U+FFFD; a new high surrogate then
  // waits for its low half.
  flushSurrogate();
  if (unit_ >= 0xD800 && unit_ <= 0xDBFF) {
    highSurrogate_ = unit_;
  } else if (gather_) {
    util::appendRune(text_, unit_);  // a lone low surrogate becomes U+FFFD
  }
}

void JsonReader::endString() {
  flushSurrogate();
  inString_ = false;
  if (!live_) return;
  // Only raw bytes above 0x7F can break UTF-8, because escapes are appended as encoded runes.
  if (sawHighBytes_) util::repairUTF8(text_);
  if (isKey_) {
    call(handler_.key(text_));
  } else {
    call(handler_.string(std::move(text_)));
  }
  text_.clear();
}

void JsonReader::emitNumber() {
  inNumber_ = false;
  if (live_) call(handler_.number(number_));
}

// A byte after the value of a WholeText: only white space may follow.
bool JsonReader::trailing(unsigned char c) {
  if (isSpace(c)) return false;
  error_ = "invalid character " + quoteChar(c) + " after top-level value";
  return true;
}

bool JsonReader::feed(std::string_view chunk) {
  // After a failure or a finished FirstValue, nothing more is read and consumed() stops growing.
  if (!error_.empty() || scanner_.failed() || (complete_ && extent_ == JsonExtent::FirstValue)) {
    return true;
  }
  const auto* p = reinterpret_cast<const unsigned char*>(chunk.data());
  const std::size_t n = chunk.size();
  for (std::size_t i = 0; i < n; ++i) {
    // After a WholeText value, bytes are only checked to be white space, and the first other byte
    // sets error_.
    if (complete_) {
      if (trailing(p[i])) {
        consumed_ += i + 1;
        return true;
      }
      continue;
    }
    if (inString_ && scanner_.inStringText()) {
      // Plain string text cannot change the scanner's state: take it in one sweep.
      std::size_t j = i;
      unsigned char high = 0;
      while (j < n && p[j] != '"' && p[j] != '\\' && p[j] >= 0x20) high |= p[j++];
      if (j > i) {
        // Plain text after a high surrogate escape means no low half followed, so the high
        // surrogate becomes U+FFFD.
        flushSurrogate();
        if (gather_) {
          text_.append(chunk.data() + i, j - i);
          sawHighBytes_ = sawHighBytes_ || (high & 0x80) != 0;
        }
        i = j;
        if (i == n) break;
      }
    }
    const unsigned char c = p[i];
    // A number must still see the space, because the space is what ends it.
    if (isSpace(c) && !inString_ && !inNumber_ && scanner_.betweenTokens()) continue;
    const auto step = scanner_.step(c);
    if (step == JsonSyntaxScanner::Step::Error) {
      // The scanner keeps the reason, and finish() reports it.
      consumed_ += i + 1;
      return true;
    }
    // The byte that leaves the number state ends the number, which is emitted before that byte's
    // own event: in "[12]" the handler gets "12" and then endArray().
    if (inNumber_) {
      if (scanner_.inNumber()) {
        number_ += static_cast<char>(c);
        continue;
      }
      emitNumber();  // c ended the number and is not part of it
    }
    using Event = JsonSyntaxScanner::Event;
    switch (scanner_.event()) {
      case Event::None:
        // Inside a string, bytes without an event are escape bytes, because plain text was swept
        // above.
        if (inString_) stringByte(c);
        break;
      case Event::BeginObject:
        if (live_) call(handler_.beginObject());
        break;
      case Event::EndObject:
        if (live_) call(handler_.endObject());
        break;
      case Event::BeginArray:
        if (live_) call(handler_.beginArray());
        break;
      case Event::EndArray:
        if (live_) call(handler_.endArray());
        break;
      case Event::BeginKey:
      case Event::BeginString:
        inString_ = true;
        isKey_ = scanner_.event() == Event::BeginKey;
        // Once the handler has stopped, text is not gathered.
        gather_ = live_ && handler_.wantsText(isKey_);
        sawHighBytes_ = false;
        escape_ = 0;
        text_.clear();
        break;
      case Event::EndString:
        endString();
        break;
      case Event::BeginNumber:
        inNumber_ = true;
        number_.assign(1, static_cast<char>(c));
        break;
      case Event::True:
      case Event::False:
        if (live_) call(handler_.boolean(scanner_.event() == Event::True));
        break;
      case Event::Null:
        if (live_) call(handler_.null());
        break;
    }
    if (step == JsonSyntaxScanner::Step::Continue) continue;
    // The value is complete, with this byte (Complete) or just before it (CompleteBefore, after a
    // top-level number).
    complete_ = true;
    // For "12 " read as FirstValue, the space at index 2 ends the number but is not part of it, so
    // consumed() becomes 2.
    const bool byteIsAfter = step == JsonSyntaxScanner::Step::CompleteBefore;
    if (extent_ == JsonExtent::FirstValue) {
      consumed_ += byteIsAfter ? i : i + 1;
      return true;
    }
    // In a WholeText, the byte that ended a top-level number must itself be white space.
    if (byteIsAfter && trailing(c)) {
      consumed_ += i + 1;
      return true;
    }
  }
  consumed_ += n;
  return false;
}

Status JsonReader::finish() {
  if (!error_.empty()) return fail(error_, ErrorKind::Decode);
  if (complete_) return {};
  if (!scanner_.finish()) return fail(scanner_.error(), ErrorKind::Decode);
  // Only a top-level number is completed by the end of the input.
  complete_ = true;
  if (inNumber_) emitNumber();
  return {};
}

}  // namespace brelvix::json
