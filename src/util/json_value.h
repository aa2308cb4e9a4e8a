#pragma once

#include <memory>

#include <nlohmann/json_fwd.hpp>

namespace brelvix {

// A free-form JSON value (the manifest, a licence report, audit metadata) that remembers whether
// it was ever set. Integers stay exact; nlohmann's full header is needed only to look inside.
class JsonValue {
 public:
  JsonValue();
  explicit JsonValue(const nlohmann::json& value);
  explicit JsonValue(nlohmann::json&& value);
  JsonValue(const JsonValue& other);
  JsonValue(JsonValue&& other) noexcept;
  JsonValue& operator=(const JsonValue& other);
  JsonValue& operator=(JsonValue&& other) noexcept;
  ~JsonValue();

  // True when the value was never set or holds JSON null; it is then written as null.
  bool isNull() const;

  // The held value; JSON null when none is held.
  const nlohmann::json& get() const;

  friend bool operator==(const JsonValue& a, const JsonValue& b);

 private:
  std::unique_ptr<nlohmann::json> value_;
};

}  // namespace brelvix
