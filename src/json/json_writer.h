#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include "json/json_value.h"
#include "util/result.h"

namespace brelvix::json {

// Streams one JSON document into a string by the output rules of the program: members and
// elements on their own lines with two-space indentation (or compact, for request bodies), "{}"
// and "[]" for empty containers, the escapes of <, > and &, U+2028 and U+2029, invalid UTF-8 as
// \ufffd, and numbers of free-form values in the shortest form that reads back the same.
// Calls must nest properly (a key before each member value, ends matching begins).
class JsonWriter {
 public:
  enum class Layout { Indented, Compact };
  explicit JsonWriter(std::string& out, Layout layout = Layout::Indented);
  // Writes into sink in pieces of about 64 KiB, so a large document is never held whole;
  // finish() writes the rest.
  explicit JsonWriter(std::ostream& sink, Layout layout = Layout::Indented);
  JsonWriter(const JsonWriter&) = delete;
  JsonWriter& operator=(const JsonWriter&) = delete;

  void beginObject();
  void endObject();
  void beginArray();
  void endArray();
  // The name of the next member; the value follows with one of the calls below.
  void key(std::string_view name);

  void string(std::string_view text);
  void integer(std::int64_t value);
  void unsignedInteger(std::uint64_t value);
  void boolean(bool value);
  void null();
  // Shortest digits that read back the same: plain between 1e-6 and 1e21, else with an exponent
  // (1e+21, 1e-7). NaN and infinities, which JSON cannot hold, are written as null.
  void number(double value);
  // A free-form value: object keys sorted by byte value, integers exact, other numbers shortest.
  // Nesting of any depth is walked without recursion.
  void value(const JsonValue& value);
  // A JSON number literal: an integer as written, any other number as number() writes it.
  void numberLiteral(std::string_view literal);

  // Ends the document with a newline and, for a stream writer, writes what is left and flushes
  // the stream; fails when the stream has failed at any point.
  Status finish();

 private:
  void beforeValue();
  void newline();
  void spill();
  std::string buffer_;  // used only when writing to a stream
  std::ostream* sink_ = nullptr;
  std::string& out_;
  Layout layout_;
  struct Level {
    bool isObject;
    bool empty;
  };
  std::vector<Level> stack_;
  bool afterKey_ = false;
};

// encode overloads for the common shapes; records bring their own, found by argument lookup.
inline void encode(JsonWriter& w, const std::string& v) { w.string(v); }
inline void encode(JsonWriter& w, std::string_view v) { w.string(v); }
// Without this a literal would convert to bool, a standard conversion, and be written as true.
inline void encode(JsonWriter& w, const char* v) { w.string(v); }
inline void encode(JsonWriter& w, int v) { w.integer(v); }
inline void encode(JsonWriter& w, std::int64_t v) { w.integer(v); }
inline void encode(JsonWriter& w, std::uint64_t v) { w.unsignedInteger(v); }
inline void encode(JsonWriter& w, double v) { w.number(v); }
inline void encode(JsonWriter& w, bool v) { w.boolean(v); }
inline void encode(JsonWriter& w, const JsonValue& v) { w.value(v); }

template <class T>
void encode(JsonWriter& w, const std::vector<T>& list) {
  w.beginArray();
  for (const auto& item : list) encode(w, item);
  w.endArray();
}

// A table keyed by name: std::map already walks its keys in byte order.
template <class T>
void encode(JsonWriter& w, const std::map<std::string, T>& table) {
  w.beginObject();
  for (const auto& [k, v] : table) {
    w.key(k);
    encode(w, v);
  }
  w.endObject();
}

// An absent list or table is written as null, a present one even when empty as [] or {}.
template <class T>
void encode(JsonWriter& w, const std::optional<T>& maybe) {
  if (maybe) {
    encode(w, *maybe);
  } else {
    w.null();
  }
}

// Writes one value as indented JSON followed by a newline; fails when the stream fails.
template <class T>
Status writeJSON(std::ostream& os, const T& value) {
  JsonWriter w(os);
  encode(w, value);
  return w.finish();
}

// The compact form of request bodies: one line, the same escapes and key order, and a newline.
template <class T>
std::string compactJSON(const T& value) {
  std::string text;
  JsonWriter w(text, JsonWriter::Layout::Compact);
  encode(w, value);
  (void)w.finish();
  return text;
}

}  // namespace brelvix::json
