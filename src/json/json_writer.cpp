#include "json/json_writer.h"

#include <array>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "util/hex.h"
#include "util/unicode.h"

namespace brelvix::json {

namespace {

constexpr std::size_t kSpillSize = 64 * 1024;

// ASCII bytes that go out as they are: printable ASCII and DEL, but not the quote, the backslash
// or the HTML-sensitive < > &, so that output can be embedded in a page safely.
constexpr std::array<bool, 128> makeSafeTable() {
  std::array<bool, 128> safe{};
  for (int c = 0x20; c < 0x80; ++c) safe[c] = true;
  for (char c : {'"', '\\', '<', '>', '&'}) safe[static_cast<unsigned char>(c)] = false;
  return safe;
}
constexpr std::array<bool, 128> kSafe = makeSafeTable();

void appendQuoted(std::string& out, std::string_view text) {
  out += '"';
  std::size_t start = 0;
  for (std::size_t i = 0; i < text.size();) {
    const auto b = static_cast<unsigned char>(text[i]);
    if (b < 0x80) {
      if (kSafe[b]) {
        ++i;
        continue;
      }
      out.append(text, start, i - start);
      switch (b) {
        case '"':
          out += "\\\"";
          break;
        case '\\':
          out += "\\\\";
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
        case '\b':
          out += "\\b";
          break;
        case '\f':
          out += "\\f";
          break;
        default:
          out += "\\u00";
          util::appendHex(out, b, 2);
      }
      start = ++i;
      continue;
    }
    const util::DecodedRune d = util::decodeRune(text.substr(i));
    if (d.rune == util::kRuneError && d.width == 1) {
      out.append(text, start, i - start);
      out += "\\ufffd";
      start = ++i;
      continue;
    }
    // The line and paragraph separators end a line in JavaScript source, so JSON embedded in a
    // script must not hold them raw.
    if (d.rune == 0x2028 || d.rune == 0x2029) {
      out.append(text, start, i - start);
      out += d.rune == 0x2028 ? "\\u2028" : "\\u2029";
      i += d.width;
      start = i;
      continue;
    }
    i += d.width;
  }
  out.append(text, start);
  out += '"';
}

// The float form of Go's encoding/json: shortest round-trip digits, positional between 1e-6 and
// 1e21, otherwise exponential with at least two exponent digits except after a minus sign.
void appendFloat(std::string& out, double x) {
  if (!std::isfinite(x)) {
    out += "null";
    return;
  }
  char buffer[64];
  const auto result =
      std::to_chars(buffer, buffer + sizeof buffer, x, std::chars_format::scientific);
  std::string_view sci(buffer, static_cast<std::size_t>(result.ptr - buffer));
  const double magnitude = std::fabs(x);
  if (magnitude != 0 && (magnitude < 1e-6 || magnitude >= 1e21)) {
    // to_chars already writes "1e+21" and "1.5e+300"; only "e-07" becomes "e-7".
    const std::size_t n = sci.size();
    if (n >= 4 && sci[n - 4] == 'e' && sci[n - 3] == '-' && sci[n - 2] == '0') {
      out.append(sci.substr(0, n - 2));
      out += sci[n - 1];
    } else {
      out.append(sci);
    }
    return;
  }
  // Rebuild the positional form from the shortest digits, so that no digit beyond them appears
  // (a fixed-format conversion may print the exact binary value of a large integer instead).
  if (sci.front() == '-') {
    out += '-';
    sci.remove_prefix(1);
  }
  const std::size_t e = sci.find('e');
  std::string digits;
  for (char c : sci.substr(0, e)) {
    if (c != '.') digits += c;
  }
  int exponent = 0;
  std::string_view exp = sci.substr(e + 1);
  const bool negative = exp.front() == '-';
  exp.remove_prefix(1);
  std::from_chars(exp.data(), exp.data() + exp.size(), exponent);
  if (negative) exponent = -exponent;

  if (exponent < 0) {
    out += "0.";
    out.append(static_cast<std::size_t>(-exponent - 1), '0');
    out += digits;
    return;
  }
  const auto intDigits = static_cast<std::size_t>(exponent) + 1;
  if (digits.size() <= intDigits) {
    out += digits;
    out.append(intDigits - digits.size(), '0');
  } else {
    out.append(digits, 0, intDigits);
    out += '.';
    out.append(digits, intDigits);
  }
}

template <class Int>
void appendInteger(std::string& out, Int value) {
  char buffer[24];
  const auto result = std::to_chars(buffer, buffer + sizeof buffer, value);
  out.append(buffer, result.ptr);
}

}  // namespace

JsonWriter::JsonWriter(std::string& out, Layout layout) : out_(out), layout_(layout) {}

JsonWriter::JsonWriter(std::ostream& sink, Layout layout)
    : sink_(&sink), out_(buffer_), layout_(layout) {
  buffer_.reserve(kSpillSize + 4096);
}

void JsonWriter::spill() {
  if (sink_ && out_.size() >= kSpillSize) {
    sink_->write(out_.data(), static_cast<std::streamsize>(out_.size()));
    out_.clear();
  }
}

void JsonWriter::newline() {
  if (layout_ == Layout::Compact) return;
  out_ += '\n';
  out_.append(2 * stack_.size(), ' ');
}

void JsonWriter::beforeValue() {
  if (afterKey_) {
    afterKey_ = false;
    return;
  }
  if (stack_.empty()) return;
  spill();
  Level& level = stack_.back();
  if (!level.empty) out_ += ',';
  level.empty = false;
  newline();
}

void JsonWriter::beginObject() {
  beforeValue();
  out_ += '{';
  stack_.push_back({true, true});
}

void JsonWriter::endObject() {
  if (stack_.empty()) return;
  // Closing a deep value writes a line of indentation per level and no value between them.
  spill();
  const Level level = stack_.back();
  stack_.pop_back();
  if (!level.empty) newline();
  out_ += level.isObject ? '}' : ']';
}

void JsonWriter::beginArray() {
  beforeValue();
  out_ += '[';
  stack_.push_back({false, true});
}

void JsonWriter::endArray() { endObject(); }

void JsonWriter::key(std::string_view name) {
  afterKey_ = false;
  beforeValue();
  appendQuoted(out_, name);
  out_ += layout_ == Layout::Compact ? ":" : ": ";
  afterKey_ = true;
}

void JsonWriter::string(std::string_view text) {
  beforeValue();
  appendQuoted(out_, text);
}

void JsonWriter::integer(std::int64_t value) {
  beforeValue();
  appendInteger(out_, value);
}

void JsonWriter::unsignedInteger(std::uint64_t value) {
  beforeValue();
  appendInteger(out_, value);
}

void JsonWriter::boolean(bool value) {
  beforeValue();
  out_ += value ? "true" : "false";
}

void JsonWriter::null() {
  beforeValue();
  out_ += "null";
}

void JsonWriter::number(double value) {
  beforeValue();
  appendFloat(out_, value);
}

void JsonWriter::value(const JsonValue& value) {
  // An explicit stack instead of recursion: a value read from outside may nest arbitrarily deep.
  struct Frame {
    const JsonValue* node;
    std::size_t next;
  };
  std::vector<Frame> frames;
  auto write = [&](const JsonValue& v) {
    switch (v.kind()) {
      case JsonValue::Kind::Object:
        beginObject();
        frames.push_back({&v, 0});
        break;
      case JsonValue::Kind::Array:
        beginArray();
        frames.push_back({&v, 0});
        break;
      case JsonValue::Kind::String:
        string(v.text());
        break;
      case JsonValue::Kind::Boolean:
        boolean(v.isTrue());
        break;
      case JsonValue::Kind::Number:
        numberLiteral(v.text());
        break;
      case JsonValue::Kind::Null:
        null();
        break;
    }
  };
  write(value);
  while (!frames.empty()) {
    Frame& frame = frames.back();
    const JsonValue& node = *frame.node;
    if (frame.next == node.items().size()) {
      if (node.isObject()) {
        endObject();
      } else {
        endArray();
      }
      frames.pop_back();
      continue;
    }
    const std::size_t i = frame.next++;
    // Object keys are kept sorted by byte value, the order the output wants.
    if (node.isObject()) key(node.keys()[i]);
    write(node.items()[i]);  // may grow frames; frame is not used after this
  }
}

// Integers go out exactly as they came, whatever their length (and -0 stays -0); other numbers
// in the shortest form that reads back the same double, so 1.50 is 1.5.
void JsonWriter::numberLiteral(std::string_view literal) {
  if (literal.find_first_of(".eE") == std::string_view::npos) {
    beforeValue();
    out_.append(literal);
    return;
  }
  double x = 0;
  const char* end = literal.data() + literal.size();
  if (std::from_chars(literal.data(), end, x).ec == std::errc::result_out_of_range) {
    // Too small for a double reads as zero (or beyond range as infinity, written as null).
    x = std::strtod(std::string(literal).c_str(), nullptr);
  }
  number(x);
}

Status JsonWriter::finish() {
  out_ += '\n';
  if (!sink_) return {};
  sink_->write(out_.data(), static_cast<std::streamsize>(out_.size()));
  out_.clear();
  sink_->flush();
  if (!*sink_) return fail("write error", ErrorKind::File);
  return {};
}

}  // namespace brelvix::json
