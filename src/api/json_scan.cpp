/*
 * Checks JSON byte by byte and finds where the first value of a text ends. JsonSyntaxScanner is a
 * state machine whose stack records, for each open container, whether a key, an object value or an
 * array element is due next. Its step() reports errors in Go's encoding/json wording.
 * JsonPrefixScanner drives it across chunks and keeps a running offset, so end() is measured from
 * the start of the stream. firstJsonValue drives it over a whole text and starts copying into
 * `repaired` only once a byte inside a string must be swapped for U+FFFD.
 */
#include "api/json_scan.h"

#include <cstring>

namespace brelvix::api {

namespace {

constexpr std::string_view kUnexpectedEnd = "unexpected end of JSON input";

bool isSpace(unsigned char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }
bool isDigit(unsigned char c) { return c >= '0' && c <= '9'; }

// -1 marks any byte outside 0-9, a-f and A-F, and callers reject on the sign.
int hexValue(unsigned char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// The byte as Go's scanner names it in a message: the byte read as a Latin-1 character, quoted
// in single quotes with Go's escapes for what is not printable.
std::string quoteChar(unsigned char c) {
  // Both quotes are handled before the switch, the single one escaped and the double one bare, as
  // in a Go rune literal.
  if (c == '\'') return "'\\''";
  if (c == '"') return "'\"'";
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out = "'";
  switch (c) {
    case '\a':
      out += "\\a";
      break;
    case '\b':
      out += "\\b";
      break;
    case '\f':
      out += "\\f";
      break;
    case '\n':
      out += "\\n";
      break;
    case '\r':
      out += "\\r";
      break;
    case '\t':
      out += "\\t";
      break;
    case '\v':
      out += "\\v";
      break;
    case '\\':
      out += "\\\\";
      break;
    default:
      // Other C0 controls and DEL become a two-digit hex escape: 0x01 gives '\x01'.
      if (c < 0x20 || c == 0x7f) {
        out += "\\x";
        out += kHex[c >> 4];
        out += kHex[c & 0xf];
      } else if (c < 0x80) {
        out += static_cast<char>(c);
      } else if (c < 0xa0 || c == 0xad) {
        // C1 controls, and the soft hyphen, a format character.
        out += "\\u00";
        out += kHex[c >> 4];
        out += kHex[c & 0xf];
      } else if (c == 0xa0) {
        out += "\\u00a0";
      } else {
        // From 0xa1 up, the byte is taken as code point U+00XX and written as two UTF-8 bytes:
        // 0xe9 becomes 0xc3 0xa9.
        out += static_cast<char>(0xc0 | (c >> 6));
        out += static_cast<char>(0x80 | (c & 0x3f));
      }
  }
  out += '\'';
  return out;
}

// Length of the valid UTF-8 sequence at the start of text, or 0 when its first byte does not
// begin one (a stray continuation byte, an overlong form, a surrogate, a value above U+10FFFF or a
// sequence cut short).
std::size_t validUTF8Length(std::string_view text) {
  const auto b = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
  // The bounds check makes a sequence cut short at the end of text give 0 instead of reading past
  // it.
  const auto cont = [&](std::size_t i) { return i < text.size() && (b(i) & 0xc0) == 0x80; };
  const unsigned char c = b(0);
  if (c < 0x80) return 1;
  // 0xc0 and 0xc1 could only start overlong forms and 0x80-0xbf are continuation bytes, so all of
  // them fall through to 0.
  if (c >= 0xc2 && c <= 0xdf) return cont(1) ? 2 : 0;
  if (c >= 0xe0 && c <= 0xef) {
    if (!cont(1) || !cont(2)) return 0;
    if (c == 0xe0 && b(1) < 0xa0) return 0;   // overlong
    if (c == 0xed && b(1) >= 0xa0) return 0;  // a surrogate
    return 3;
  }
  if (c >= 0xf0 && c <= 0xf4) {
    if (!cont(1) || !cont(2) || !cont(3)) return 0;
    if (c == 0xf0 && b(1) < 0x90) return 0;   // overlong
    if (c == 0xf4 && b(1) >= 0x90) return 0;  // above U+10FFFF
    return 4;
  }
  return 0;
}

// The code unit of the escape "\uXXXX" at the start of text, or -1 when text does not start
// with one.
long unicodeEscape(std::string_view text) {
  if (text.size() < 6 || text[0] != '\\' || text[1] != 'u') return -1;
  long value = 0;
  for (std::size_t i = 2; i < 6; ++i) {
    const int digit = hexValue(static_cast<unsigned char>(text[i]));
    if (digit < 0) return -1;
    value = value * 16 + digit;
  }
  return value;
}

}  // namespace

// Failed is sticky: every later step() returns Error without looking at its byte.
JsonSyntaxScanner::Step JsonSyntaxScanner::fail(unsigned char c, std::string_view context) {
  state_ = State::Failed;
  error_ = "invalid character " + quoteChar(c) + " " + std::string(context);
  return Step::Error;
}

JsonSyntaxScanner::Step JsonSyntaxScanner::push(unsigned char c, Container container, State next) {
  // Depth is checked before the push, so at most kMaxJsonDepth containers are open at once; the
  // opening byte of the refused one is named in the error.
  if (stack_.size() >= kMaxJsonDepth) return fail(c, "exceeded max depth");
  stack_.push_back(container);
  state_ = next;
  return Step::Continue;
}

// A scalar, string or container has just ended with the current byte.
JsonSyntaxScanner::Step JsonSyntaxScanner::closeValue() {
  // An empty stack means the top-level value has just closed, so this byte was its last.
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
  // Which separator is allowed depends on what the innermost container expects next: ':' after a
  // key, ',' or a closing bracket after a value.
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
        return closeValue();
      }
      return fail(c, "after array element");
  }
  return fail(c, "after array element");
}

JsonSyntaxScanner::Step JsonSyntaxScanner::literal(unsigned char c, char expected, State next,
                                                   std::string_view word) {
  // The message names the literal and the byte it wanted: "tx" gives invalid character 'x' in
  // literal true (expecting 'r').
  if (c != static_cast<unsigned char>(expected)) {
    return fail(c, "in literal " + std::string(word) + " (expecting '" + expected + "')");
  }
  // The last letter of a literal closes the value at once, with no delimiter needed.
  if (next == State::EndValue) return closeValue();
  state_ = next;
  return Step::Continue;
}

JsonSyntaxScanner::Step JsonSyntaxScanner::step(unsigned char c) {
  switch (state_) {
    // Done answers Complete even when the value ended with CompleteBefore.
    case State::Done:
      return Step::Complete;
    case State::Failed:
      return Step::Error;

    // ']' is accepted only right after '[', which closes an empty array; any other byte is read as
    // the start of a normal value.
    case State::BeginValueOrEmpty:
      if (isSpace(c)) return Step::Continue;
      if (c == ']') {
        stack_.pop_back();
        return closeValue();
      }
      [[fallthrough]];
    case State::BeginValue:
      if (isSpace(c)) return Step::Continue;
      switch (c) {
        case '{':
          return push(c, Container::ObjectKey, State::BeginKeyOrEmpty);
        case '[':
          return push(c, Container::ArrayValue, State::BeginValueOrEmpty);
        case '"':
          state_ = State::InString;
          return Step::Continue;
        case '-':
          state_ = State::Minus;
          return Step::Continue;
        case '0':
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
            state_ = State::Digits;
            return Step::Continue;
          }
          return fail(c, "looking for beginning of value");
      }

    // '}' is accepted only right after '{', which closes an empty object; anything else must start
    // a key string.
    case State::BeginKeyOrEmpty:
      if (isSpace(c)) return Step::Continue;
      if (c == '}') {
        stack_.pop_back();
        return closeValue();
      }
      [[fallthrough]];
    case State::BeginKey:
      if (isSpace(c)) return Step::Continue;
      if (c == '"') {
        state_ = State::InString;
        return Step::Continue;
      }
      return fail(c, "looking for beginning of object key string");

    case State::EndValue:
      return endValue(c);

    case State::InString:
      // The closing quote ends a key as well as a string value; for a key, endValue then requires
      // ':'.
      if (c == '"') return closeValue();
      if (c == '\\') {
        state_ = State::InStringEscape;
        return Step::Continue;
      }
      // Raw bytes below 0x20 must be escaped in JSON; bytes from 0x80 up pass here unchecked.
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
      if (hexValue(c) < 0) return fail(c, "in \\u hexadecimal character escape");
      // Each hex digit advances the state by one, and the fourth returns to InString.
      state_ = state_ == State::EscapeU     ? State::EscapeU1
               : state_ == State::EscapeU1  ? State::EscapeU12
               : state_ == State::EscapeU12 ? State::EscapeU123
                                            : State::InString;
      return Step::Continue;

    // "-0" goes to Zero, so no further integer digits may follow it.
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
    // After a leading zero only a fraction, an exponent or the end of the number may follow: in
    // top-level "01" the '1' reaches endValue, which completes "0" before it.
    case State::Zero:
      if (c == '.') {
        state_ = State::Dot;
        return Step::Continue;
      }
      if (c == 'e' || c == 'E') {
        state_ = State::Exponent;
        return Step::Continue;
      }
      // Any other byte ends the number and is then judged as the byte after a value.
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
    // An optional sign, then at least one digit: "1e}" fails here on the '}'.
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

bool JsonSyntaxScanner::finish() {
  if (state_ == State::Done) return true;
  if (state_ == State::Failed) return false;
  // At the end of input, only a top-level number in a state that can end completes. "-", "1.",
  // "1e", an open string and an open container all fail with unexpected end.
  if (stack_.empty() && (state_ == State::Zero || state_ == State::Digits ||
                         state_ == State::Fraction || state_ == State::ExponentDigits)) {
    state_ = State::Done;
    return true;
  }
  state_ = State::Failed;
  error_ = kUnexpectedEnd;
  return false;
}

bool JsonPrefixScanner::feed(std::string_view chunk) {
  // Once the first value is found, later chunks are ignored and end() stays fixed.
  if (done_) return true;
  const auto* p = reinterpret_cast<const unsigned char*>(chunk.data());
  const std::size_t n = chunk.size();
  for (std::size_t i = 0; i < n; ++i) {
    if (scanner_.inStringText()) {
      // Plain string text cannot change the state: skip it in one sweep.
      while (i < n && p[i] != '"' && p[i] != '\\' && p[i] >= 0x20) ++i;
      // The chunk ended inside the string, and the scanner stays InString for the next chunk.
      if (i == n) break;
    }
    switch (scanner_.step(p[i])) {
      case JsonSyntaxScanner::Step::Continue:
        continue;
      case JsonSyntaxScanner::Step::CompleteBefore:
        // seen_ counts the bytes of earlier chunks: after a chunk "12", a chunk " " gives
        // CompleteBefore on the space and end 2 + 0 = 2.
        end_ = seen_ + i;
        break;
      case JsonSyntaxScanner::Step::Complete:
      case JsonSyntaxScanner::Step::Error:
        // The failing byte is kept inside the range, so decoding reaches it and reports it.
        end_ = seen_ + i + 1;
        break;
    }
    done_ = true;
    return true;
  }
  seen_ += n;
  return false;
}

Result<std::string_view> firstJsonValue(std::string_view text, std::string& repaired) {
  // Clearing first keeps content from an earlier call out of the result.
  repaired.clear();
  std::size_t start = 0;
  while (start < text.size() && isSpace(static_cast<unsigned char>(text[start]))) ++start;

  JsonSyntaxScanner scanner;
  // Repairs are rare: the copy is made only from the first byte that needs one.
  bool repairing = false;
  std::size_t copiedUpTo = start;  // bytes before this are in `repaired` already
  // Appends the untouched bytes since the last repair, then the replacement, and skips `length`
  // bytes of text. With start 0, replace(5, 1, ...) copies bytes 0-4 and resumes copying at byte
  // 6.
  const auto replace = [&](std::size_t at, std::size_t length, std::string_view with) {
    if (!repairing) {
      repairing = true;
      repaired.reserve(text.size() - start + 16);
    }
    repaired.append(text.substr(copiedUpTo, at - copiedUpTo));
    repaired.append(with);
    copiedUpTo = at + length;
  };

  std::size_t end = text.size();
  bool complete = false;
  for (std::size_t i = start; i < text.size(); ++i) {
    if (scanner.inStringText()) {
      const auto* p = reinterpret_cast<const unsigned char*>(text.data());
      while (i < text.size() && p[i] != '"' && p[i] != '\\' && p[i] >= 0x20 && p[i] < 0x80) ++i;
      if (i == text.size()) break;
      if (p[i] >= 0x80) {
        const std::size_t length = validUTF8Length(text.substr(i));
        if (length == 0) {
          // One bad byte becomes the three-byte UTF-8 form of U+FFFD, and the next byte is checked
          // on its own.
          replace(i, 1, "\xEF\xBF\xBD");
        } else {
          // A valid sequence is skipped whole; the loop's ++i then moves past its last byte.
          i += length - 1;
        }
        continue;
      }
      if (p[i] == '\\') {
        const long unit = unicodeEscape(text.substr(i));
        if (unit >= 0xD800 && unit <= 0xDFFF) {
          // Only a high surrogate (D800-DBFF) followed at once by a low-surrogate escape forms a
          // pair; a lone low surrogate is replaced straight away.
          const long next = unit < 0xDC00 ? unicodeEscape(text.substr(i + 6)) : -1;
          if (next >= 0xDC00 && next <= 0xDFFF) {
            i += 11;  // a valid pair: both escapes are well formed and stay as they are
          } else {
            replace(i, 6, "\\uFFFD");
            i += 5;
          }
          continue;
        }
        // Any other escape goes through the scanner, which checks it.
      }
    }
    const auto outcome = scanner.step(static_cast<unsigned char>(text[i]));
    if (outcome == JsonSyntaxScanner::Step::Continue) continue;
    if (outcome == JsonSyntaxScanner::Step::Error) {
      return fail(scanner.error(), ErrorKind::Decode);
    }
    // CompleteBefore leaves the delimiter out: for "7," the value is just "7".
    end = outcome == JsonSyntaxScanner::Step::Complete ? i + 1 : i;
    complete = true;
    break;
  }
  // The text ran out before a value completed: only a bare top-level number such as "42" passes
  // finish(), and empty or all-space text fails with unexpected end.
  if (!complete && !scanner.finish()) return fail(scanner.error(), ErrorKind::Decode);

  // Without repairs the result is a view of text with no copy. Otherwise the rest up to the
  // value's end is appended, and the view points into `repaired`.
  if (!repairing) return text.substr(start, end - start);
  repaired.append(text.substr(copiedUpTo, end - copiedUpTo));
  return std::string_view(repaired);
}

}  // namespace brelvix::api
