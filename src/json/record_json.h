#pragma once

// JSON decoding and encoding of records (api/records.h holds the portal's), both driven by each
// record's `describe` list, so a record's keys and their order are stated once.
//
// Decoding follows Go's encoding/json: each key of an object in document order fills the field
// with exactly that key, else the first field whose key matches ignoring case; unknown keys are
// skipped at any depth; null leaves text, numbers, booleans and nested records as they are and
// makes lists, tables and free-form objects absent; a value of the wrong kind, or an integer
// field given a fraction, an exponent or a number out of the int64 range, fails the whole
// decoding. Inside strings, invalid UTF-8 and lone surrogate escapes become U+FFFD.

#include <algorithm>
#include <concepts>
#include <cstdint>
#include <iterator>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "json/json_scan.h"
#include "json/json_value.h"
#include "json/json_writer.h"
#include "json/nullable.h"
#include "util/result.h"

namespace brelvix::json {

// What decoding may take: the value being built is charged as it grows (each list element and
// table entry, each string kept, each part of a free-form value, with the slack of the containers
// that gather them), and once the charge passes kDecodeRatio times the text read so far plus
// kDecodeAllowance the decoding stops. A text of small values can decode to far more than its
// size (an empty record is a dozen strings); real answers stay below 3x.
inline constexpr std::size_t kDecodeRatio = 6;
inline constexpr std::size_t kDecodeAllowance = 32 * 1024 * 1024;

// The rule as the error states it: "decodes to more than 6 times its size plus 32 MiB".
std::string decodeBudgetRule();

namespace detail {

// Recognising a record by its describe member needs a visitor that takes any field type.
struct AnyFieldVisitor {
  template <class F>
  void operator()(std::string_view, F&) {}
};

// A record describes its fields and names itself: kRecordName is the name error messages show.
template <class R>
concept Record = std::is_class_v<R> && requires(R& r, AnyFieldVisitor& v) {
  R::describe(r, v);
  { R::kRecordName } -> std::convertible_to<std::string_view>;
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
  Map,      // std::map<std::string, T>, or std::optional of one
  List,     // List<T>
  Record,   // a type with describe
};

struct TypeOps;

// One field of a record: its key, where it lies within the record, and its type.
struct Field {
  std::string_view key;
  std::size_t offset;
  const TypeOps* ops;
};

struct TypeOps {
  Kind kind;
  // sizeof the type: what one list element or table entry of it takes in place.
  std::size_t size = 0;
  // Record: the name that appears in error messages, and its fields in describe order.
  std::string_view name = {};
  std::span<const Field> (*fields)() = nullptr;
  // List and Map: the element type and the operations on the container.
  const TypeOps* element = nullptr;
  void (*makeEmpty)(void* container) = nullptr;   // Map: present (a map keeps its entries)
  void (*makeAbsent)(void* container) = nullptr;  // std::nullopt, or no entries for a plain map
  void* (*slot)(void* map, std::string_view key) = nullptr;  // Map: the entry, reset to default
  // List: the elements of an array are gathered in a ListStage and become the list when the
  // array closes.
  void* (*stageBegin)() = nullptr;
  void* (*stageAppend)(void* stage) = nullptr;  // a new default element at the end
  // Fills the list and frees the stage; gives the bytes of elements freed with the stage.
  std::size_t (*stageEnd)(void* stage, void* list) = nullptr;
  void (*stageDrop)(void* stage) = nullptr;     // frees the stage of an unfinished array
};

template <class T>
struct OpsOf;

template <class T>
const TypeOps& opsOf() {
  return OpsOf<T>::value;
}

template <>
struct OpsOf<std::string> {
  static constexpr TypeOps value{Kind::Text, sizeof(std::string)};
};
template <>
struct OpsOf<std::int64_t> {
  static constexpr TypeOps value{Kind::Integer, sizeof(std::int64_t)};
};
template <>
struct OpsOf<bool> {
  static constexpr TypeOps value{Kind::Boolean, sizeof(bool)};
};
template <>
struct OpsOf<JsonValue> {
  static constexpr TypeOps value{Kind::Object, sizeof(JsonValue)};
};

template <class T>
struct OpsOf<std::map<std::string, T>> {
  using Map = std::map<std::string, T>;
  static constexpr TypeOps value{
      .kind = Kind::Map,
      .size = sizeof(Map),
      .element = &OpsOf<T>::value,
      .makeEmpty = [](void*) {},
      .makeAbsent = [](void* map) { static_cast<Map*>(map)->clear(); },
      .slot = [](void* map, std::string_view key) -> void* {
        // As in Go, each entry is decoded afresh: a later duplicate key replaces an earlier one.
        T& entry = (*static_cast<Map*>(map))[std::string(key)];
        entry = T{};
        return &entry;
      },
  };
};

template <class T>
struct OpsOf<std::optional<std::map<std::string, T>>> {
  using Map = std::optional<std::map<std::string, T>>;
  static constexpr TypeOps value{
      .kind = Kind::Map,
      .size = sizeof(Map),
      .element = &OpsOf<T>::value,
      .makeEmpty =
          [](void* map) {
            // Like a Go map, a table that is already there keeps its entries.
            if (!*static_cast<Map*>(map)) static_cast<Map*>(map)->emplace();
          },
      .makeAbsent = [](void* map) { static_cast<Map*>(map)->reset(); },
      .slot = [](void* map, std::string_view key) -> void* {
        T& entry = (**static_cast<Map*>(map))[std::string(key)];
        entry = T{};
        return &entry;
      },
  };
};

// The elements of a list being decoded, in blocks of about 1 MiB: growing a vector of a large
// list by doubling would hold the old and the new storage at once, half again the list's size.
// The blocks move into a vector of the exact size at the end, each freed once it has moved.
template <class T>
struct ListStage {
  static constexpr std::size_t kBlock = std::max<std::size_t>(16, (1u << 20) / sizeof(T));
  std::vector<std::vector<T>> blocks;
  std::size_t size = 0;

  T& append() {
    if (blocks.empty() || blocks.back().size() == kBlock) {
      blocks.emplace_back();
      // The first block grows as a vector does, so that short lists stay small.
      if (blocks.size() > 1) blocks.back().reserve(kBlock);
    }
    ++size;
    return blocks.back().emplace_back();
  }

  // Gives the bytes of the blocks let go: none when the one block became the list.
  std::size_t moveInto(List<T>& list) {
    if (blocks.size() == 1) {
      list = std::move(blocks.front());
      return 0;
    }
    list.emplace();
    list->reserve(size);
    for (auto& block : blocks) {
      list->insert(list->end(), std::make_move_iterator(block.begin()),
                   std::make_move_iterator(block.end()));
      std::vector<T>().swap(block);
    }
    return size * sizeof(T);
  }
};

template <class T>
struct OpsOf<List<T>> {
  static constexpr TypeOps value{
      .kind = Kind::List,
      .size = sizeof(List<T>),
      .element = &OpsOf<T>::value,
      .makeAbsent = [](void* list) { static_cast<List<T>*>(list)->reset(); },
      .stageBegin = []() -> void* { return new ListStage<T>(); },
      .stageAppend = [](void* stage) -> void* {
        return &static_cast<ListStage<T>*>(stage)->append();
      },
      .stageEnd =
          [](void* stage, void* list) {
            std::unique_ptr<ListStage<T>> owned(static_cast<ListStage<T>*>(stage));
            return owned->moveInto(*static_cast<List<T>*>(list));
          },
      .stageDrop = [](void* stage) { delete static_cast<ListStage<T>*>(stage); },
  };
};

template <Record R>
struct OpsOf<R> {
  // Walked once per record type: where each field lies in a record, found on a sample of it.
  static std::span<const Field> fields() {
    static const std::vector<Field> table = [] {
      std::vector<Field> found;
      const R sample{};
      const auto* base = reinterpret_cast<const char*>(&sample);
      auto visit = [&](std::string_view key, const auto& field) {
        found.push_back({key,
                         static_cast<std::size_t>(reinterpret_cast<const char*>(&field) - base),
                         &OpsOf<std::remove_cvref_t<decltype(field)>>::value});
      };
      R::describe(sample, visit);
      return found;
    }();
    return table;
  }
  static constexpr TypeOps value{
      .kind = Kind::Record, .size = sizeof(R), .name = R::kRecordName, .fields = &fields};
};

// The free-form value of decodeValue: any JSON value.
inline constexpr TypeOps kAnyOps{Kind::Any, sizeof(JsonValue)};

// Decodes JSON text fed in pieces into the object at target, described by ops: nothing of the
// text is kept beyond the value being built. On failure the target may be partly filled.
class StreamDecoder {
 public:
  StreamDecoder(void* target, const TypeOps& ops, JsonExtent extent);
  StreamDecoder(const StreamDecoder&) = delete;
  StreamDecoder& operator=(const StreamDecoder&) = delete;
  ~StreamDecoder();
  // Takes one more piece; true once no more input is wanted (see JsonReader::feed).
  bool feed(std::string_view chunk);
  // Ends the input and gives the outcome: the decoding budget overrun, or else a syntax error
  // first, wherever it is, then the first value of a wrong kind.
  Status finish();
  // True once the value being built took more than the budget allows (see kDecodeRatio); no more
  // input is wanted then.
  bool overBudget() const;

 private:
  struct State;
  std::unique_ptr<State> state_;
};

Status decodeInto(std::string_view json, void* target, const TypeOps& ops, JsonExtent extent);

}  // namespace detail

// Decodes JSON text into a fresh record: its first value, anything after it ignored (FirstValue,
// as an answer is read), or the whole text, which must be one value (WholeText, as a file is
// read). Fails with "unexpected end of JSON input" for empty text, with a syntax error ("invalid
// character 'x' looking for beginning of value", "invalid character 'x' after top-level value"),
// with a type error ("json: cannot unmarshal string into field License.daysLeft of type int64"),
// when the text nests deeper than 10,000 levels, or when the record would take more memory than
// the decoding budget allows ("json: text decodes to more than ..."). Never throws.
template <detail::Record R>
Result<R> decodeRecord(std::string_view json, JsonExtent extent = JsonExtent::FirstValue) {
  R record{};
  if (auto status = detail::decodeInto(json, &record, detail::opsOf<R>(), extent); !status) {
    return std::unexpected(std::move(status.error()));
  }
  return record;
}

// Decodes JSON text as a free-form object. null gives a null value; any other kind fails
// ("json: cannot unmarshal array into value of type object"). Numbers keep their literal text.
Result<JsonValue> decodeObject(std::string_view json, JsonExtent extent = JsonExtent::FirstValue);

// Decodes JSON text, whatever the kind of its value. Numbers keep their literal text.
Result<JsonValue> decodeValue(std::string_view json, JsonExtent extent = JsonExtent::FirstValue);

// Writes a record as a JSON object: every field under its key, in describe order; nested records
// as objects, absent lists and tables as null, table keys sorted.
template <detail::Record R>
void encode(JsonWriter& w, const R& record) {
  w.beginObject();
  auto visit = [&w](std::string_view key, const auto& field) {
    w.key(key);
    encode(w, field);
  };
  R::describe(record, visit);
  w.endObject();
}

}  // namespace brelvix::json
