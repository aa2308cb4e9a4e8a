#include "json/record_json.h"

#include <charconv>
#include <cmath>
#include <cstdlib>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "json/json_scan.h"
#include "util/unicode.h"

namespace brelvix::json {

namespace {

using detail::Kind;
using detail::TypeOps;

constexpr TypeOps kObjectOps{Kind::Object, sizeof(JsonValue)};

// What the decoding budget charges. The allocator keeps a little beside each block it gives.
constexpr std::size_t kHeapOverhead = 16;
// A table entry: its key, its value and the tree node's links.
constexpr std::size_t kMapNodeBytes = sizeof(std::string) + 4 * sizeof(void*) + kHeapOverhead;
// The children of a free-form array or object: its two vectors.
constexpr std::size_t kContainerBytes = 2 * sizeof(std::vector<JsonValue>) + kHeapOverhead;

// The bytes text of this length takes on the heap: none while it fits in the string itself.
std::size_t textBytes(std::size_t capacity) {
  static const std::size_t inPlace = std::string().capacity();
  return capacity > inPlace ? capacity + 1 + kHeapOverhead : 0;
}

std::string typeName(const TypeOps& ops) {
  switch (ops.kind) {
    case Kind::Text:
      return "string";
    case Kind::Integer:
      return "int64";
    case Kind::Boolean:
      return "bool";
    case Kind::Object:
      return "object";
    case Kind::Any:
      return "any";
    case Kind::Map:
      return "map[string]" + typeName(*ops.element);
    case Kind::List:
      return "[]" + typeName(*ops.element);
    case Kind::Record:
      return std::string(ops.name);
  }
  return "value";
}

bool isIntegerLiteral(std::string_view literal) {
  return literal.find_first_of(".eE") == std::string_view::npos;
}

// A number with a fraction or an exponent beyond the range of a double, which Go refuses where it
// would be kept. Too small reads as zero, as in strconv.ParseFloat.
bool beyondDouble(std::string_view literal) {
  if (isIntegerLiteral(literal)) return false;  // integers are kept exactly, at any length
  double value = 0;
  if (std::from_chars(literal.data(), literal.data() + literal.size(), value).ec !=
      std::errc::result_out_of_range) {
    return false;
  }
  return std::isinf(std::strtod(std::string(literal).c_str(), nullptr));
}

// Receives the parts of a value from the JSON reader and fills the target as they come, so an
// answer is never held twice. Containers are tracked on explicit stacks: nothing here recurses,
// whatever the depth.
class Decoder final : public JsonHandler {
 public:
  Decoder(void* root, const TypeOps& ops) : root_{root, &ops} {}
  Decoder(const Decoder&) = delete;
  Decoder& operator=(const Decoder&) = delete;
  ~Decoder() override {
    // Arrays left open by a failure still own their gathered elements.
    for (const Frame& frame : frames_) {
      if (frame.stage) frame.self.ops->stageDrop(frame.stage);
    }
  }

  const std::optional<Error>& error() const { return error_; }

  // More text has arrived: the budget grows with it.
  void allow(std::size_t bytes) { fed_ += bytes; }
  bool overBudget() const { return overBudget_; }

  bool wantsText(bool isKey) override {
    if (inFree() || frames_.empty()) return true;
    const Frame& frame = frames_.back();
    switch (frame.kind) {
      case FrameKind::Skip:
        return false;
      case FrameKind::Record:
      case FrameKind::Map:
        return isKey || frame.pending.ops != nullptr;
      default:
        return true;
    }
  }

  bool null() override {
    if (inFree()) return freeValue(JsonValue());
    if (skipping()) return true;
    const Target t = nextTarget();
    if (overBudget_) return false;
    if (!t.ops) return true;
    // As in Go: null makes lists, tables and free-form values absent and leaves the rest alone.
    switch (t.ops->kind) {
      case Kind::List:
      case Kind::Map:
        t.ops->makeAbsent(t.field);
        break;
      case Kind::Object:
      case Kind::Any:
        *static_cast<JsonValue*>(t.field) = JsonValue();
        break;
      default:
        break;
    }
    return true;
  }

  bool boolean(bool value) override {
    if (inFree()) return freeValue(JsonValue::boolean(value));
    if (skipping()) return true;
    const Target t = nextTarget();
    if (overBudget_) return false;
    if (!t.ops) return true;
    if (t.ops->kind == Kind::Boolean) {
      *static_cast<bool*>(t.field) = value;
      return true;
    }
    if (t.ops->kind == Kind::Any) return setAny(t, JsonValue::boolean(value));
    return typeError("bool", *t.ops);
  }

  bool number(std::string_view literal) override {
    if (inFree()) {
      if (beyondDouble(literal)) return typeErrorNamed("number " + std::string(literal), "float64");
      return freeValue(JsonValue::number(std::string(literal)));
    }
    if (skipping()) return true;
    const Target t = nextTarget();
    if (overBudget_) return false;
    if (!t.ops) return true;
    switch (t.ops->kind) {
      case Kind::Integer: {
        // Only a plain integer in the int64 range: no fraction, no exponent, as in Go.
        std::int64_t value = 0;
        const char* end = literal.data() + literal.size();
        const auto parsed = std::from_chars(literal.data(), end, value);
        if (!isIntegerLiteral(literal) || parsed.ec != std::errc() || parsed.ptr != end) {
          return typeError("number " + std::string(literal), *t.ops);
        }
        *static_cast<std::int64_t*>(t.field) = value;
        return true;
      }
      case Kind::Any:
        if (beyondDouble(literal)) {
          return typeErrorNamed("number " + std::string(literal), "float64");
        }
        return setAny(t, JsonValue::number(std::string(literal)));
      default:
        return typeError("number", *t.ops);
    }
  }

  bool string(std::string&& value) override {
    if (inFree()) return freeValue(JsonValue::string(std::move(value)));
    if (skipping()) return true;
    const Target t = nextTarget();
    if (overBudget_) return false;
    if (!t.ops) return true;
    if (t.ops->kind == Kind::Text) {
      auto& field = *static_cast<std::string*>(t.field);
      field = std::move(value);
      return charge(textBytes(field.capacity()));
    }
    if (t.ops->kind == Kind::Any) return setAny(t, JsonValue::string(std::move(value)));
    return typeError("string", *t.ops);
  }

  bool beginObject() override {
    if (inFree()) return freeOpen(true);
    if (skipping()) {
      ++frames_.back().skipDepth;
      return true;
    }
    const Target t = nextTarget();
    if (overBudget_) return false;
    if (!t.ops) return push(FrameKind::Skip, t);
    switch (t.ops->kind) {
      case Kind::Record:
        return push(FrameKind::Record, t);
      case Kind::Map:
        t.ops->makeEmpty(t.field);
        return push(FrameKind::Map, t);
      case Kind::Object:
      case Kind::Any:
        return startFree(t, true);
      default:
        return typeError("object", *t.ops);
    }
  }

  bool key(std::string_view name) override {
    if (inFree()) {
      // The key, the room for its value, and the slack of both vectors; the order in which
      // JsonValue::object sorts them.
      if (!charge(2 * (sizeof(std::string) + sizeof(JsonValue)) + sizeof(std::size_t) +
                  textBytes(name.size()))) {
        return false;
      }
      free_.back().keys.emplace_back(name);
      return true;
    }
    Frame& frame = frames_.back();
    if (frame.kind == FrameKind::Map) {
      if (!charge(kMapNodeBytes + frame.self.ops->element->size + textBytes(name.size()))) {
        return false;
      }
      frame.pending = {frame.self.ops->slot(frame.self.field, name), frame.self.ops->element};
      return true;
    }
    if (frame.kind != FrameKind::Record) return true;
    // The field with exactly this key, else the first whose key matches ignoring case. Keys
    // mostly come in the record's own order, so the field after the last match is tried first.
    const std::span<const detail::Field> fields = frame.self.ops->fields();
    std::size_t index = frame.nextField;
    if (index >= fields.size() || fields[index].key != name) {
      index = 0;
      while (index < fields.size() && fields[index].key != name) ++index;
      if (index == fields.size()) {
        index = 0;
        while (index < fields.size() && !util::equalFold(fields[index].key, name)) ++index;
      }
    }
    if (index == fields.size()) {
      frame.pending = {};
      return true;
    }
    const detail::Field& field = fields[index];
    frame.nextField = index + 1;
    frame.pending = {static_cast<char*>(frame.self.field) + field.offset, field.ops};
    path_.resize(frame.pathDepth);
    path_.push_back(field.key);
    struct_ = frame.self.ops;
    return true;
  }

  bool endObject() override { return close(); }

  bool beginArray() override {
    if (inFree()) return freeOpen(false);
    if (skipping()) {
      ++frames_.back().skipDepth;
      return true;
    }
    const Target t = nextTarget();
    if (overBudget_) return false;
    if (!t.ops) return push(FrameKind::Skip, t);
    switch (t.ops->kind) {
      case Kind::List:
        push(FrameKind::List, t);
        frames_.back().stage = t.ops->stageBegin();
        return true;
      case Kind::Any:
        return startFree(t, false);
      default:
        return typeError("array", *t.ops);
    }
  }

  bool endArray() override { return close(); }

 private:
  // Where a value goes: a field and its type, or nowhere (ops null) for a value that is skipped.
  struct Target {
    void* field = nullptr;
    const TypeOps* ops = nullptr;
  };
  enum class FrameKind { Record, List, Map, Skip, Free };
  struct Frame {
    FrameKind kind;
    Target self;
    Target pending;  // record and map: where the value of the last key goes
    std::size_t pathDepth = 0;
    const TypeOps* structType = nullptr;
    std::size_t skipDepth = 0;
    void* stage = nullptr;      // list: its elements so far (a ListStage)
    std::size_t nextField = 0;  // record: the field after the one last matched
  };
  // One open container of a free-form value; keys (objects only) run one ahead of values while
  // a member's value is being read.
  struct FreeLevel {
    bool isObject;
    std::vector<std::string> keys;
    std::vector<JsonValue> values;
  };

  bool skipping() const { return !frames_.empty() && frames_.back().kind == FrameKind::Skip; }
  bool inFree() const { return !frames_.empty() && frames_.back().kind == FrameKind::Free; }

  Target nextTarget() {
    if (frames_.empty()) return root_;
    Frame& frame = frames_.back();
    switch (frame.kind) {
      case FrameKind::Record:
      case FrameKind::Map:
        return frame.pending;
      case FrameKind::List: {
        // Each element is charged twice: the stage holds it and then the list, which is made
        // whole before the stage lets go (the stage's share is given back then).
        const TypeOps* element = frame.self.ops->element;
        if (!charge(2 * element->size)) return {};
        // A null element leaves this default element, as Go does.
        return {frame.self.ops->stageAppend(frame.stage), element};
      }
      default:
        return {};
    }
  }

  bool push(FrameKind kind, Target self) {
    frames_.push_back(
        Frame{kind, self, {}, path_.size(), struct_, kind == FrameKind::Skip ? 1u : 0u});
    return true;
  }

  bool close() {
    if (inFree()) return freeClose();
    Frame& frame = frames_.back();
    if (frame.kind == FrameKind::Skip && --frame.skipDepth > 0) return true;
    path_.resize(frame.pathDepth);
    struct_ = frame.structType;
    if (frame.stage) {
      refund(frame.self.ops->stageEnd(std::exchange(frame.stage, nullptr), frame.self.field));
    }
    frames_.pop_back();
    return true;
  }

  bool setAny(Target t, JsonValue value) {
    const std::size_t bytes = textBytes(value.text().capacity());
    *static_cast<JsonValue*>(t.field) = std::move(value);
    return charge(bytes);
  }

  // Adds to what the value being built takes; false, with the error, once that is more than the
  // budget allows for the text read so far.
  bool charge(std::size_t bytes) {
    charged_ += bytes;
    if (charged_ <= kDecodeRatio * fed_ + kDecodeAllowance) return true;
    overBudget_ = true;
    error_ = Error{"json: text " + decodeBudgetRule(), ErrorKind::Decode};
    return false;
  }

  void refund(std::size_t bytes) { charged_ -= std::min(bytes, charged_); }

  // A free-form value is built level by level and handed over whole when it closes.
  bool startFree(Target t, bool isObject) {
    if (!charge(kContainerBytes)) return false;
    free_.push_back(FreeLevel{isObject, {}, {}});
    auto& field = *static_cast<JsonValue*>(t.field);
    // Like a Go map, an object field that already holds an object keeps its members, and later
    // ones of the same key replace them. The members move: nothing is copied.
    if (t.ops->kind == Kind::Object && field.isObject()) {
      field.takeMembers(free_.back().keys, free_.back().values);
    }
    return push(FrameKind::Free, t);
  }

  bool freeValue(JsonValue value) {
    // An array element and the slack of the vector it is in; an object member's was charged
    // with its key.
    const std::size_t slot = free_.back().isObject ? 0 : 2 * sizeof(JsonValue);
    if (!charge(slot + textBytes(value.text().capacity()))) return false;
    free_.back().values.push_back(std::move(value));
    return true;
  }

  bool freeOpen(bool isObject) {
    if (!charge(kContainerBytes)) return false;
    free_.push_back(FreeLevel{isObject, {}, {}});
    return true;
  }

  bool freeClose() {
    FreeLevel& level = free_.back();
    JsonValue value = level.isObject
                          ? JsonValue::object(std::move(level.keys), std::move(level.values))
                          : JsonValue::array(std::move(level.values));
    free_.pop_back();
    if (!free_.empty()) return freeValue(std::move(value));
    *static_cast<JsonValue*>(frames_.back().self.field) = std::move(value);
    frames_.pop_back();
    return true;
  }

  bool typeError(const std::string& value, const TypeOps& ops) {
    return typeErrorNamed(value, typeName(ops));
  }

  // Go's UnmarshalTypeError: the innermost record and the path of keys from the top.
  bool typeErrorNamed(const std::string& value, const std::string& type) {
    std::string message = "json: cannot unmarshal " + value + " into ";
    if (struct_) {
      message += "field " + typeName(*struct_);
      for (const auto key : path_) {
        message += '.';
        message += key;
      }
    } else {
      message += "value";
    }
    message += " of type " + type;
    error_ = Error{std::move(message), ErrorKind::Decode};
    return false;
  }

  Target root_;
  std::vector<Frame> frames_;
  std::vector<std::string_view> path_;  // keys from describe, which are string literals
  const TypeOps* struct_ = nullptr;
  std::vector<FreeLevel> free_;
  std::optional<Error> error_;
  std::size_t fed_ = 0;      // bytes of text given to the reader
  std::size_t charged_ = 0;  // bytes the value being built takes, as the budget counts them
  bool overBudget_ = false;
};

}  // namespace

namespace detail {

struct StreamDecoder::State {
  State(void* target, const TypeOps& ops, JsonExtent extent)
      : decoder(target, ops), reader(decoder, extent) {}
  Decoder decoder;
  JsonReader reader;
  std::optional<Error> failure;  // running out of memory
};

StreamDecoder::StreamDecoder(void* target, const TypeOps& ops, JsonExtent extent)
    : state_(std::make_unique<State>(target, ops, extent)) {}

StreamDecoder::~StreamDecoder() = default;

bool StreamDecoder::feed(std::string_view chunk) {
  if (state_->failure) return true;
  state_->decoder.allow(chunk.size());
  try {
    const bool done = state_->reader.feed(chunk);
    // Past the budget the rest of the text is not read: the failure is the budget's.
    if (state_->decoder.overBudget()) state_->failure = *state_->decoder.error();
    return done || state_->failure.has_value();
  } catch (const std::exception& e) {
    state_->failure = Error{std::string("json: ") + e.what(), ErrorKind::Decode};
    return true;
  }
}

bool StreamDecoder::overBudget() const { return state_->decoder.overBudget(); }

Status StreamDecoder::finish() {
  if (state_->failure) return fail(*state_->failure);
  try {
    if (auto status = state_->reader.finish(); !status) return status;
  } catch (const std::exception& e) {
    return fail(std::string("json: ") + e.what(), ErrorKind::Decode);
  }
  if (state_->decoder.error()) return fail(*state_->decoder.error());
  return {};
}

Status decodeInto(std::string_view json, void* target, const TypeOps& ops, JsonExtent extent) {
  StreamDecoder decoder(target, ops, extent);
  decoder.feed(json);
  return decoder.finish();
}

}  // namespace detail

std::string decodeBudgetRule() {
  return "decodes to more than " + std::to_string(kDecodeRatio) + " times its size plus " +
         std::to_string(kDecodeAllowance / (1024 * 1024)) + " MiB";
}

Result<JsonValue> decodeObject(std::string_view json, JsonExtent extent) {
  JsonValue value;
  if (auto status = detail::decodeInto(json, &value, kObjectOps, extent); !status) {
    return std::unexpected(std::move(status.error()));
  }
  return value;
}

Result<JsonValue> decodeValue(std::string_view json, JsonExtent extent) {
  JsonValue value;
  if (auto status = detail::decodeInto(json, &value, detail::kAnyOps, extent); !status) {
    return std::unexpected(std::move(status.error()));
  }
  return value;
}

}  // namespace brelvix::json
