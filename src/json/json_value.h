#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace brelvix::json {

// A free-form JSON value (the manifest, a licence report, audit metadata). Numbers keep the
// literal text they were read with, so integers of any length and -0 travel exactly. Objects keep
// their members sorted by the byte value of their keys, each key once. A value read from outside
// may nest thousands of levels deep: copying, comparing and destroying one never recurse.
class JsonValue {
 public:
  enum class Kind : std::uint8_t { Null, Boolean, Number, String, Array, Object };

  JsonValue() = default;  // null
  JsonValue(const JsonValue& other);
  JsonValue(JsonValue&& other) noexcept;  // leaves other null
  JsonValue& operator=(const JsonValue& other);
  JsonValue& operator=(JsonValue&& other) noexcept;
  ~JsonValue();

  static JsonValue boolean(bool value);
  // `literal` must be a JSON number as written in a document ("-0", "1.50", "12e3").
  static JsonValue number(std::string literal);
  static JsonValue integer(std::int64_t value);
  static JsonValue string(std::string text);
  static JsonValue array(std::vector<JsonValue> items = {});
  // Members in any order; of members with the same key the last one is kept.
  static JsonValue object(std::vector<std::string> keys, std::vector<JsonValue> values);
  static JsonValue object() { return object({}, {}); }

  Kind kind() const { return kind_; }
  bool isNull() const { return kind_ == Kind::Null; }
  bool isObject() const { return kind_ == Kind::Object; }
  bool isArray() const { return kind_ == Kind::Array; }
  // True for a Boolean holding true.
  bool isTrue() const { return kind_ == Kind::Boolean && true_; }
  // The text of a String, the literal of a Number, empty otherwise.
  const std::string& text() const { return text_; }
  // A Number whose literal has no fraction and no exponent.
  bool isIntegerLiteral() const;

  // Elements of an array, or values of an object in the order of keys(); empty for scalars.
  const std::vector<JsonValue>& items() const;
  // Keys of an object, sorted by byte value; empty for anything else.
  const std::vector<std::string>& keys() const;
  // The member of an object under `key`, or null when there is none or this is no object.
  const JsonValue* find(std::string_view key) const;

  // Adds or replaces a member of an object (a null value becomes an empty object first).
  void set(std::string key, JsonValue value);
  // Appends an element to an array (a null value becomes an empty array first).
  void push(JsonValue value);
  // Empties an object into its keys and values, in key order, and leaves null behind.
  void takeMembers(std::vector<std::string>& keys, std::vector<JsonValue>& values);

  friend bool operator==(const JsonValue& a, const JsonValue& b);

 private:
  struct Children {
    std::vector<JsonValue> items;
    std::vector<std::string> keys;  // objects only, parallel to items
  };
  void release();

  Kind kind_ = Kind::Null;
  bool true_ = false;
  std::string text_;
  std::unique_ptr<Children> children_;  // arrays and objects
};

}  // namespace brelvix::json
