#pragma once

// JSON decoding and encoding of the records of api/records.h, both driven by each record's
// `describe` list, so a record's keys and their order are stated once.
//
// Decoding follows Go's encoding/json: each key of an object in document order fills the field
// with exactly that key, else the first field whose key matches ignoring case; unknown keys are
// skipped at any depth; null leaves text, numbers, booleans and nested records as they are and
// makes lists, tables and free-form objects absent; a value of the wrong kind, or an integer
// field given a fraction, an exponent or a number out of the int64 range, fails the whole
// decoding. Inside strings, invalid UTF-8 and lone surrogate escapes become U+FFFD.

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <typeinfo>
#include <utility>
#include <vector>

#include "api/records.h"
#include "output/json_writer.h"
#include "util/json_value.h"
#include "util/result.h"

namespace brelvix::api {

namespace detail {

// Recognising a record by its describe member needs a visitor that takes any field type.
struct AnyFieldVisitor {
  template <class F>
  void operator()(std::string_view, F&) {}
};

template <class R>
concept Record = std::is_class_v<R> && requires(R& r, AnyFieldVisitor& v) {
  R::describe(r, v);
};

// The decoder walks records without knowing their C++ types: each type that can be decoded is
// described at run time by one TypeOps, built here from the templates and read by the non-template
// decoder in record_json.cpp.
enum class Kind : unsigned char {
  Text,     // std::string
  Integer,  // std::int64_t
  Boolean,  // bool
  Object,   // JsonValue holding a free-form object (or null)
  Any,      // JsonValue holding any JSON value
  Table,    // TextTable
  List,     // List<T>
  Record,   // a type with describe
};

struct TypeOps;

// Receives the fields of one record, in describe order.
struct FieldSink {
  void (*add)(FieldSink& self, std::string_view key, void* field, const TypeOps& ops);
};

struct TypeOps {
  Kind kind;
  // Record: the C++ type, whose name appears in error messages, and the walk over its fields.
  const std::type_info* type = nullptr;
  void (*fields)(void* record, FieldSink& sink) = nullptr;
  // List: the element type and the operations on a List<T>.
  const TypeOps* element = nullptr;
  void (*makeEmpty)(void* list) = nullptr;   // present and empty
  void (*makeAbsent)(void* list) = nullptr;  // std::nullopt
  void* (*append)(void* list) = nullptr;     // a new default element at the end
};

template <class T>
struct OpsOf;

template <class T>
const TypeOps& opsOf() {
  return OpsOf<T>::value;
}

template <>
struct OpsOf<std::string> {
  static constexpr TypeOps value{Kind::Text};
};
template <>
struct OpsOf<std::int64_t> {
  static constexpr TypeOps value{Kind::Integer};
};
template <>
struct OpsOf<bool> {
  static constexpr TypeOps value{Kind::Boolean};
};
template <>
struct OpsOf<JsonValue> {
  static constexpr TypeOps value{Kind::Object};
};
template <>
struct OpsOf<TextTable> {
  static constexpr TypeOps value{Kind::Table};
};

template <class T>
struct OpsOf<List<T>> {
  static constexpr TypeOps value{
      .kind = Kind::List,
      .element = &OpsOf<T>::value,
      .makeEmpty = [](void* list) { static_cast<List<T>*>(list)->emplace(); },
      .makeAbsent = [](void* list) { static_cast<List<T>*>(list)->reset(); },
      .append = [](void* list) -> void* { return &(*static_cast<List<T>*>(list))->emplace_back(); },
  };
};

template <Record R>
struct OpsOf<R> {
  static void fields(void* record, FieldSink& sink) {
    auto visit = [&sink](std::string_view key, auto& field) {
      sink.add(sink, key, &field, OpsOf<std::remove_cvref_t<decltype(field)>>::value);
    };
    R::describe(*static_cast<R*>(record), visit);
  }
  static constexpr TypeOps value{.kind = Kind::Record, .type = &typeid(R), .fields = &fields};
};

// Decodes the first JSON value of json into the object at target, described by ops; on failure
// the target may be partly filled.
Status decodeInto(std::string_view json, void* target, const TypeOps& ops);

}  // namespace detail

// Decodes the first JSON value of json (anything after it is ignored) into a fresh record. Fails
// with "unexpected end of JSON input" for empty text, with a syntax error ("invalid character 'x'
// looking for beginning of value"), with a type error ("json: cannot unmarshal string into field
// License.daysLeft of type int64") or when the text nests deeper than 10,000 levels. Never throws.
template <detail::Record R>
Result<R> decodeRecord(std::string_view json) {
  R record{};
  if (auto status = detail::decodeInto(json, &record, detail::opsOf<R>()); !status) {
    return std::unexpected(std::move(status.error()));
  }
  return record;
}

// Decodes the first JSON value of json over an existing record: keys that the text lacks keep
// the record's values. On failure the record is left unchanged.
template <detail::Record R>
Status decodeRecordInto(std::string_view json, R& record) {
  R copy = record;
  if (auto status = detail::decodeInto(json, &copy, detail::opsOf<R>()); !status) return status;
  record = std::move(copy);
  return {};
}

// Decodes the first JSON value of json as a free-form object. null gives a null value; any other
// kind fails ("json: cannot unmarshal array into value of type object"). Integers are kept exactly.
Result<JsonValue> decodeObject(std::string_view json);

// Decodes the first JSON value of json, whatever its kind. Integers are kept exactly.
Result<JsonValue> decodeValue(std::string_view json);

// Writes a record as a JSON object: every field under its key, in describe order; nested records
// as objects, absent lists and tables as null, table keys sorted.
template <detail::Record R>
void encode(output::JsonWriter& w, const R& record) {
  w.beginObject();
  auto visit = [&w](std::string_view key, const auto& field) {
    w.key(key);
    encode(w, field);
  };
  R::describe(record, visit);
  w.endObject();
}

// So that writeJSON(os, record) and compactJSON(record) are found next to the records.
using output::compactJSON;
using output::writeJSON;

}  // namespace brelvix::api
