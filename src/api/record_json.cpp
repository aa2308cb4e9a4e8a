#include "api/record_json.h"

#include <cxxabi.h>

#include <charconv>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "api/json_scan.h"
#include "util/unicode.h"

namespace brelvix::api {

namespace {

using Json = nlohmann::json;
using detail::Kind;
using detail::TypeOps;

constexpr TypeOps kObjectOps{Kind::Object};
constexpr TypeOps kAnyOps{Kind::Any};

// The record's own name, without namespaces, as messages show it.
std::string recordName(const std::type_info& type) {
  int status = 0;
  std::unique_ptr<char, decltype(&std::free)> demangled(
      abi::__cxa_demangle(type.name(), nullptr, nullptr, &status), &std::free);
  std::string name = status == 0 && demangled ? demangled.get() : type.name();
  if (const auto colon = name.rfind("::"); colon != std::string::npos) name.erase(0, colon + 2);
  return name;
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
    case Kind::Table:
      return "map[string]string";
    case Kind::List:
      return "[]" + typeName(*ops.element);
    case Kind::Record:
      return recordName(*ops.type);
  }
  return "value";
}

// Finds the field of a record for one key of the document: the field with exactly that key,
// else the first whose key matches ignoring case.
struct FieldMatcher : detail::FieldSink {
  struct Match {
    void* field = nullptr;
    const TypeOps* ops = nullptr;
    std::string_view key;
  };
  std::string_view wanted;
  Match found;

  // Exact keys are the rule, so they get a cheap walk of their own before any case folding.
  static void exact(FieldSink& sink, std::string_view key, void* field, const TypeOps& ops) {
    auto& self = static_cast<FieldMatcher&>(sink);
    if (!self.found.field && key == self.wanted) self.found = {field, &ops, key};
  }
  static void folded(FieldSink& sink, std::string_view key, void* field, const TypeOps& ops) {
    auto& self = static_cast<FieldMatcher&>(sink);
    if (!self.found.field && util::equalFold(key, self.wanted)) self.found = {field, &ops, key};
  }
};

// Receives the parts of a text already checked by firstJsonValue, and fills the target as it
// goes, so a large answer is never held twice. Containers are tracked on explicit stacks:
// nothing here recurses, whatever the depth.
class Decoder {
 public:
  Decoder(void* root, const TypeOps& ops) : root_{root, &ops} {}

  const std::optional<Error>& error() const { return error_; }

  bool null() {
    if (inFree()) return freeValue(Json());
    const Target t = nextTarget();
    if (!t.ops) return true;
    // As in Go: null makes lists, tables and free-form values absent and leaves the rest alone.
    switch (t.ops->kind) {
      case Kind::List:
        t.ops->makeAbsent(t.field);
        break;
      case Kind::Table:
        static_cast<TextTable*>(t.field)->reset();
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

  bool boolean(bool value) {
    if (inFree()) return freeValue(Json(value));
    const Target t = nextTarget();
    if (!t.ops) return true;
    if (t.ops->kind == Kind::Boolean) {
      *static_cast<bool*>(t.field) = value;
      return true;
    }
    if (t.ops->kind == Kind::Any) return setAny(t, Json(value));
    return typeError("bool", *t.ops);
  }

  bool number_integer(std::int64_t value) {
    if (inFree()) return freeValue(Json(value));
    const Target t = nextTarget();
    if (!t.ops) return true;
    if (t.ops->kind == Kind::Integer) {
      *static_cast<std::int64_t*>(t.field) = value;
      return true;
    }
    if (t.ops->kind == Kind::Any) return setAny(t, Json(value));
    return typeError("number", *t.ops);
  }

  bool number_unsigned(std::uint64_t value) {
    if (inFree()) return freeValue(Json(value));
    const Target t = nextTarget();
    if (!t.ops) return true;
    if (t.ops->kind == Kind::Integer) {
      if (value > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
        return typeError("number " + std::to_string(value), *t.ops);
      }
      *static_cast<std::int64_t*>(t.field) = static_cast<std::int64_t>(value);
      return true;
    }
    if (t.ops->kind == Kind::Any) return setAny(t, Json(value));
    return typeError("number", *t.ops);
  }

  // Numbers with a fraction or an exponent, and integers beyond 64 bits.
  bool number_float(double value, std::string_view literal) {
    if (inFree()) return freeValue(Json(value));
    const Target t = nextTarget();
    if (!t.ops) return true;
    if (t.ops->kind == Kind::Integer) return typeError("number " + std::string(literal), *t.ops);
    if (t.ops->kind == Kind::Any) return setAny(t, Json(value));
    return typeError("number", *t.ops);
  }

  bool string(std::string&& value) {
    if (inFree()) return freeValue(Json(std::move(value)));
    const Target t = nextTarget();
    if (!t.ops) return true;
    if (t.ops->kind == Kind::Text) {
      *static_cast<std::string*>(t.field) = std::move(value);
      return true;
    }
    if (t.ops->kind == Kind::Any) return setAny(t, Json(std::move(value)));
    return typeError("string", *t.ops);
  }

  bool start_object(std::size_t) {
    if (inFree()) return freeOpen(Json::object());
    if (top() && top()->kind == FrameKind::Skip) {
      ++top()->skipDepth;
      return true;
    }
    const Target t = nextTarget();
    if (!t.ops) return push(FrameKind::Skip, t);
    switch (t.ops->kind) {
      case Kind::Record:
        return push(FrameKind::Record, t);
      case Kind::Table: {
        // Like a Go map, a table that is already there keeps its entries.
        auto& table = *static_cast<TextTable*>(t.field);
        if (!table) table.emplace();
        return push(FrameKind::Table, t);
      }
      case Kind::Object:
      case Kind::Any: {
        const auto& existing = static_cast<JsonValue*>(t.field)->get();
        Json root = t.ops->kind == Kind::Object && existing.is_object() ? existing : Json::object();
        return startFree(t, std::move(root));
      }
      default:
        return typeError("object", *t.ops);
    }
  }

  bool key(std::string_view name) {
    if (inFree()) {
      freeKey_.assign(name);
      return true;
    }
    Frame& frame = *top();
    if (frame.kind == FrameKind::Table) {
      auto& slot = (**static_cast<TextTable*>(frame.self.field))[std::string(name)];
      slot.clear();  // a null value leaves an empty text, as in Go
      frame.pending = {&slot, &detail::opsOf<std::string>()};
      return true;
    }
    if (frame.kind != FrameKind::Record) return true;
    FieldMatcher matcher;
    matcher.wanted = name;
    matcher.add = &FieldMatcher::exact;
    frame.self.ops->fields(frame.self.field, matcher);
    if (!matcher.found.field) {
      matcher.add = &FieldMatcher::folded;
      frame.self.ops->fields(frame.self.field, matcher);
    }
    const auto& match = matcher.found;
    frame.pending = {match.field, match.ops};
    if (match.field) {
      path_.resize(frame.pathDepth);
      path_.push_back(match.key);
      struct_ = frame.self.ops;
    }
    return true;
  }

  bool end_object() { return close(); }

  bool start_array(std::size_t) {
    if (inFree()) return freeOpen(Json::array());
    if (top() && top()->kind == FrameKind::Skip) {
      ++top()->skipDepth;
      return true;
    }
    const Target t = nextTarget();
    if (!t.ops) return push(FrameKind::Skip, t);
    switch (t.ops->kind) {
      case Kind::List:
        t.ops->makeEmpty(t.field);
        return push(FrameKind::List, t);
      case Kind::Any:
        return startFree(t, Json::array());
      default:
        return typeError("array", *t.ops);
    }
  }

  bool end_array() { return close(); }

  // A number beyond the range of a double: like Go, refused where it would be kept, and
  // skipped like any other value under an unknown key.
  bool numberOutOfRange(std::string_view literal) {
    const std::string value = "number " + std::string(literal);
    if (inFree()) return typeErrorNamed(value, "float64");
    if (top() && top()->kind == FrameKind::Skip) return true;
    const Target t = nextTarget();
    if (!t.ops) return true;
    if (t.ops->kind == Kind::Any) return typeErrorNamed(value, "float64");
    return typeError(t.ops->kind == Kind::Integer ? value : "number", *t.ops);
  }

 private:
  // Where a value goes: a field and its type, or nowhere (ops null) for a value that is skipped.
  struct Target {
    void* field = nullptr;
    const TypeOps* ops = nullptr;
  };
  enum class FrameKind { Record, List, Table, Skip, Free };
  struct Frame {
    FrameKind kind;
    Target self;
    Target pending;  // record and table: where the value of the last key goes
    std::size_t pathDepth = 0;
    const TypeOps* structType = nullptr;
    std::size_t skipDepth = 0;
  };

  Frame* top() { return frames_.empty() ? nullptr : &frames_.back(); }
  bool inFree() const { return !frames_.empty() && frames_.back().kind == FrameKind::Free; }

  Target nextTarget() {
    if (frames_.empty()) return root_;
    Frame& frame = frames_.back();
    switch (frame.kind) {
      case FrameKind::Record:
      case FrameKind::Table:
        return frame.pending;
      case FrameKind::List:
        // A null element leaves this default element, as Go does.
        return {frame.self.ops->append(frame.self.field), frame.self.ops->element};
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
    frames_.pop_back();
    return true;
  }

  bool setAny(Target t, Json value) {
    *static_cast<JsonValue*>(t.field) = JsonValue(std::move(value));
    return true;
  }

  // A free-form value is built as an nlohmann value and handed over whole when it closes.
  bool startFree(Target t, Json root) {
    freeRoot_ = std::move(root);
    freeStack_.assign(1, &freeRoot_);
    return push(FrameKind::Free, t);
  }

  Json* freeInsert(Json value) {
    Json& parent = *freeStack_.back();
    if (parent.is_array()) {
      parent.push_back(std::move(value));
      return &parent.back();
    }
    Json& slot = parent[freeKey_];  // a later duplicate key replaces the earlier value
    slot = std::move(value);
    return &slot;
  }

  bool freeValue(Json value) {
    freeInsert(std::move(value));
    return true;
  }

  bool freeOpen(Json container) {
    freeStack_.push_back(freeInsert(std::move(container)));
    return true;
  }

  bool freeClose() {
    freeStack_.pop_back();
    if (!freeStack_.empty()) return true;
    const Frame& frame = frames_.back();
    *static_cast<JsonValue*>(frame.self.field) = JsonValue(std::move(freeRoot_));
    freeRoot_ = Json();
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
  Json freeRoot_;
  std::vector<Json*> freeStack_;
  std::string freeKey_;
  std::optional<Error> error_;
};

// Walks a text that firstJsonValue has already checked and repaired, and reports its parts to
// the decoder. Being sure of the syntax keeps this short: only the meaning of strings and numbers
// is worked out here. Containers are tracked by the decoder; nothing recurses.
class Parser {
 public:
  Parser(std::string_view text, Decoder& decoder)
      : p_(text.data()), end_(text.data() + text.size()), decoder_(decoder) {}

  bool run() {
    // After a value, what follows depends on the innermost open container.
    std::vector<char> open;
    for (;;) {
      skipSpace();
      const std::size_t depth = open.size();
      if (!value(open)) return false;
      if (open.size() > depth) continue;  // a container opened: its first value comes next
      for (;;) {
        skipSpace();
        if (open.empty()) return true;
        const char c = *p_++;
        if (c == ',') {
          if (open.back() == '{' && !key()) return false;
          break;
        }
        // c is the closing bracket of the innermost container.
        open.pop_back();
        if (!(c == '}' ? decoder_.end_object() : decoder_.end_array())) return false;
      }
    }
  }

 private:
  void skipSpace() {
    while (p_ < end_ && (*p_ == ' ' || *p_ == '\t' || *p_ == '\n' || *p_ == '\r')) ++p_;
  }

  // The key of the next member and its colon, with p_ on its opening quote after white space.
  bool key() {
    skipSpace();
    std::string_view name = stringView();
    skipSpace();
    ++p_;  // ':'
    return decoder_.key(name);
  }

  // One value; for an array or object only its opening (and, when empty, its closing).
  bool value(std::vector<char>& open) {
    const char c = *p_;
    switch (c) {
      case '{':
      case '[': {
        ++p_;
        if (!(c == '{' ? decoder_.start_object(0) : decoder_.start_array(0))) return false;
        skipSpace();
        if (*p_ == (c == '{' ? '}' : ']')) {
          ++p_;
          return c == '{' ? decoder_.end_object() : decoder_.end_array();
        }
        open.push_back(c);
        return c == '[' || key();
      }
      case '"':
        return decoder_.string(std::string(stringView()));
      case 't':
        p_ += 4;
        return decoder_.boolean(true);
      case 'f':
        p_ += 5;
        return decoder_.boolean(false);
      case 'n':
        p_ += 4;
        return decoder_.null();
      default:
        return number();
    }
  }

  // The text of a string with p_ on its opening quote; a view of the input when it holds no
  // escape, else of scratch_.
  std::string_view stringView() {
    const char* start = ++p_;
    while (*p_ != '"' && *p_ != '\\') ++p_;
    if (*p_ == '"') return {start, static_cast<std::size_t>(p_++ - start)};
    scratch_.assign(start, p_);
    while (*p_ != '"') {
      if (*p_ != '\\') {
        scratch_ += *p_++;
        continue;
      }
      const char e = p_[1];
      p_ += 2;
      switch (e) {
        case 'b':
          scratch_ += '\b';
          break;
        case 'f':
          scratch_ += '\f';
          break;
        case 'n':
          scratch_ += '\n';
          break;
        case 'r':
          scratch_ += '\r';
          break;
        case 't':
          scratch_ += '\t';
          break;
        case 'u': {
          char32_t rune = hex4(p_);
          p_ += 4;
          if (rune >= 0xD800 && rune <= 0xDBFF && p_[0] == '\\' && p_[1] == 'u') {
            const char32_t low = hex4(p_ + 2);
            if (low >= 0xDC00 && low <= 0xDFFF) {
              rune = 0x10000 + ((rune - 0xD800) << 10) + (low - 0xDC00);
              p_ += 6;
            }
          }
          util::appendRune(scratch_, rune);  // a surrogate left over becomes U+FFFD
          break;
        }
        default:
          scratch_ += e;
          break;  // " \\ /
      }
    }
    ++p_;
    return scratch_;
  }

  static char32_t hex4(const char* p) {
    char32_t value = 0;
    for (int i = 0; i < 4; ++i) {
      const char c = p[i];
      value = value * 16 + static_cast<char32_t>(c <= '9' ? c - '0' : (c | 0x20) - 'a' + 10);
    }
    return value;
  }

  bool number() {
    const char* start = p_;
    bool integral = true;
    while (p_ < end_) {
      const char c = *p_;
      if (c == '.' || c == 'e' || c == 'E') {
        integral = false;
      } else if (!(c >= '0' && c <= '9') && c != '-' && c != '+') {
        break;
      }
      ++p_;
    }
    const std::string_view literal(start, static_cast<std::size_t>(p_ - start));
    if (integral) {
      std::int64_t signedValue = 0;
      const auto asSigned = std::from_chars(start, p_, signedValue);
      if (asSigned.ec == std::errc() && asSigned.ptr == p_) {
        return decoder_.number_integer(signedValue);
      }
      std::uint64_t unsignedValue = 0;
      const auto asUnsigned = std::from_chars(start, p_, unsignedValue);
      if (asUnsigned.ec == std::errc() && asUnsigned.ptr == p_) {
        return decoder_.number_unsigned(unsignedValue);
      }
    }
    double floating = 0;
    if (std::from_chars(start, p_, floating).ec == std::errc::result_out_of_range) {
      // Too small reads as zero, as in strconv.ParseFloat; only too large is refused.
      floating = std::strtod(std::string(literal).c_str(), nullptr);
      if (std::isinf(floating)) return decoder_.numberOutOfRange(literal);
    }
    return decoder_.number_float(floating, literal);
  }

  const char* p_;
  const char* end_;
  Decoder& decoder_;
  std::string scratch_;
};

}  // namespace

namespace detail {

Status decodeInto(std::string_view json, void* target, const TypeOps& ops) {
  std::string repaired;
  const auto value = firstJsonValue(json, repaired);
  if (!value) return std::unexpected(value.error());
  try {
    Decoder decoder(target, ops);
    if (!Parser(*value, decoder).run()) {
      if (decoder.error()) return fail(*decoder.error());
      return fail("invalid JSON", ErrorKind::Decode);
    }
  } catch (const std::exception& e) {
    // Only running out of memory can get here.
    return fail(std::string("json: ") + e.what(), ErrorKind::Decode);
  }
  return {};
}

}  // namespace detail

Result<JsonValue> decodeObject(std::string_view json) {
  JsonValue value;
  if (auto status = detail::decodeInto(json, &value, kObjectOps); !status) {
    return std::unexpected(std::move(status.error()));
  }
  return value;
}

Result<JsonValue> decodeValue(std::string_view json) {
  JsonValue value;
  if (auto status = detail::decodeInto(json, &value, kAnyOps); !status) {
    return std::unexpected(std::move(status.error()));
  }
  return value;
}

}  // namespace brelvix::api
