/*
 * Holds an optional JSON value behind a unique_ptr, so an empty holder and one holding JSON null
 * both read as null. Copies duplicate the held value deeply, moves hand over the pointer, and
 * get() falls back to one shared static null, so callers always receive a reference to some JSON
 * value.
 */
#include "util/json_value.h"

#include <nlohmann/json.hpp>

namespace brelvix {

namespace {
// Built once on first use and never destroyed before the program ends, so the reference get()
// hands out stays valid.
const nlohmann::json& nullValue() {
  static const nlohmann::json kNull;
  return kNull;
}
}  // namespace

JsonValue::JsonValue() = default;
JsonValue::JsonValue(const nlohmann::json& value) : value_(std::make_unique<nlohmann::json>(value)) {}
JsonValue::JsonValue(nlohmann::json&& value)
    : value_(std::make_unique<nlohmann::json>(std::move(value))) {}
JsonValue::JsonValue(const JsonValue& other)
    : value_(other.value_ ? std::make_unique<nlohmann::json>(*other.value_) : nullptr) {}
JsonValue::JsonValue(JsonValue&& other) noexcept = default;
JsonValue& JsonValue::operator=(const JsonValue& other) {
  if (this != &other) {
    value_ = other.value_ ? std::make_unique<nlohmann::json>(*other.value_) : nullptr;
  }
  return *this;
}
JsonValue& JsonValue::operator=(JsonValue&& other) noexcept = default;
JsonValue::~JsonValue() = default;

bool JsonValue::isNull() const { return !value_ || value_->is_null(); }

const nlohmann::json& JsonValue::get() const { return value_ ? *value_ : nullValue(); }

// Compares the values that get() returns, so an empty holder equals one that holds JSON null.
bool operator==(const JsonValue& a, const JsonValue& b) { return a.get() == b.get(); }

}  // namespace brelvix
