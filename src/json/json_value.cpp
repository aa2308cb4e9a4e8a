#include "json/json_value.h"

#include <algorithm>
#include <charconv>
#include <numeric>
#include <utility>

namespace brelvix::json {

namespace {

const std::vector<JsonValue>& noItems() {
  static const std::vector<JsonValue> kNone;
  return kNone;
}

const std::vector<std::string>& noKeys() {
  static const std::vector<std::string> kNone;
  return kNone;
}

}  // namespace

// Copying walks the source level by level with an explicit list of containers still to fill, so
// the depth of the value never reaches the call stack.
JsonValue::JsonValue(const JsonValue& other)
    : kind_(other.kind_), true_(other.true_), text_(other.text_) {
  if (!other.children_) return;
  struct Pending {
    const Children* from;
    Children* to;
  };
  std::vector<Pending> pending;
  children_ = std::make_unique<Children>();
  pending.push_back({other.children_.get(), children_.get()});
  while (!pending.empty()) {
    const Pending next = pending.back();
    pending.pop_back();
    next.to->keys = next.from->keys;
    next.to->items.resize(next.from->items.size());
    for (std::size_t i = 0; i < next.from->items.size(); ++i) {
      const JsonValue& from = next.from->items[i];
      JsonValue& to = next.to->items[i];
      to.kind_ = from.kind_;
      to.true_ = from.true_;
      to.text_ = from.text_;
      if (from.children_) {
        to.children_ = std::make_unique<Children>();
        pending.push_back({from.children_.get(), to.children_.get()});
      }
    }
  }
}

JsonValue::JsonValue(JsonValue&& other) noexcept
    : kind_(std::exchange(other.kind_, Kind::Null)),
      true_(std::exchange(other.true_, false)),
      text_(std::move(other.text_)),
      children_(std::move(other.children_)) {
  other.text_.clear();
}

JsonValue& JsonValue::operator=(const JsonValue& other) {
  if (this != &other) *this = JsonValue(other);
  return *this;
}

JsonValue& JsonValue::operator=(JsonValue&& other) noexcept {
  if (this == &other) return *this;
  // `other` may live inside this value: take it out before letting go of the old content.
  JsonValue taken(std::move(other));
  release();
  kind_ = taken.kind_;
  true_ = taken.true_;
  text_ = std::move(taken.text_);
  children_ = std::move(taken.children_);
  return *this;
}

JsonValue::~JsonValue() { release(); }

// Destroys the containers below this value one at a time: each is emptied of its children's
// containers before it goes, so no destructor runs more than one level deep.
void JsonValue::release() {
  if (!children_) return;
  std::vector<std::unique_ptr<Children>> pending;
  pending.push_back(std::move(children_));
  while (!pending.empty()) {
    std::unique_ptr<Children> node = std::move(pending.back());
    pending.pop_back();
    for (JsonValue& item : node->items) {
      if (item.children_) pending.push_back(std::move(item.children_));
    }
  }
}

JsonValue JsonValue::boolean(bool value) {
  JsonValue v;
  v.kind_ = Kind::Boolean;
  v.true_ = value;
  return v;
}

JsonValue JsonValue::number(std::string literal) {
  JsonValue v;
  v.kind_ = Kind::Number;
  v.text_ = std::move(literal);
  return v;
}

JsonValue JsonValue::integer(std::int64_t value) {
  char buffer[24];
  const auto end = std::to_chars(buffer, buffer + sizeof buffer, value).ptr;
  return number(std::string(buffer, end));
}

JsonValue JsonValue::string(std::string text) {
  JsonValue v;
  v.kind_ = Kind::String;
  v.text_ = std::move(text);
  return v;
}

JsonValue JsonValue::array(std::vector<JsonValue> items) {
  JsonValue v;
  v.kind_ = Kind::Array;
  v.children_ = std::make_unique<Children>();
  v.children_->items = std::move(items);
  return v;
}

JsonValue JsonValue::object(std::vector<std::string> keys, std::vector<JsonValue> values) {
  JsonValue v;
  v.kind_ = Kind::Object;
  v.children_ = std::make_unique<Children>();
  const std::size_t n = std::min(keys.size(), values.size());
  keys.resize(n);
  values.resize(n);
  const bool ordered =
      std::adjacent_find(keys.begin(), keys.end(), [](const std::string& a, const std::string& b) {
        return !(a < b);
      }) == keys.end();
  if (ordered) {
    v.children_->keys = std::move(keys);
    v.children_->items = std::move(values);
    return v;
  }
  // Sort by key and, among equal keys, by position (a stable order without std::stable_sort,
  // whose temporary buffer clang flags as deprecated), then keep the last member of each run of
  // equal keys, as a later duplicate replaces an earlier one. The members move in place: only
  // the order is held beside them, so a large object is never held twice.
  std::vector<std::size_t> order(n);
  std::iota(order.begin(), order.end(), std::size_t{0});
  std::sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) {
    if (keys[a] != keys[b]) return keys[a] < keys[b];
    return a < b;
  });
  // order[i] is the member that goes to position i: each cycle of that permutation is followed
  // once, and a position that holds its member is marked by order[i] == i.
  for (std::size_t start = 0; start < n; ++start) {
    if (order[start] == start) continue;
    std::string key = std::move(keys[start]);
    JsonValue value = std::move(values[start]);
    std::size_t to = start;
    while (order[to] != start) {
      const std::size_t from = order[to];
      keys[to] = std::move(keys[from]);
      values[to] = std::move(values[from]);
      order[to] = to;
      to = from;
    }
    keys[to] = std::move(key);
    values[to] = std::move(value);
    order[to] = to;
  }
  std::size_t kept = 0;
  for (std::size_t i = 0; i < n; ++i) {
    if (i + 1 < n && keys[i] == keys[i + 1]) continue;
    if (kept != i) {
      keys[kept] = std::move(keys[i]);
      values[kept] = std::move(values[i]);
    }
    ++kept;
  }
  keys.erase(keys.begin() + static_cast<std::ptrdiff_t>(kept), keys.end());
  values.erase(values.begin() + static_cast<std::ptrdiff_t>(kept), values.end());
  v.children_->keys = std::move(keys);
  v.children_->items = std::move(values);
  return v;
}

bool JsonValue::isIntegerLiteral() const {
  return kind_ == Kind::Number && text_.find_first_of(".eE") == std::string::npos;
}

const std::vector<JsonValue>& JsonValue::items() const {
  return children_ ? children_->items : noItems();
}

const std::vector<std::string>& JsonValue::keys() const {
  return children_ ? children_->keys : noKeys();
}

const JsonValue* JsonValue::find(std::string_view key) const {
  if (kind_ != Kind::Object) return nullptr;
  const auto& keys = children_->keys;
  const auto at = std::lower_bound(keys.begin(), keys.end(), key,
                                   [](const std::string& a, std::string_view b) { return a < b; });
  if (at == keys.end() || *at != key) return nullptr;
  return &children_->items[static_cast<std::size_t>(at - keys.begin())];
}

void JsonValue::set(std::string key, JsonValue value) {
  if (kind_ != Kind::Object) *this = object();
  auto& keys = children_->keys;
  const auto at = std::lower_bound(keys.begin(), keys.end(), key);
  const auto index = at - keys.begin();
  if (at != keys.end() && *at == key) {
    children_->items[static_cast<std::size_t>(index)] = std::move(value);
    return;
  }
  keys.insert(at, std::move(key));
  children_->items.insert(children_->items.begin() + index, std::move(value));
}

void JsonValue::push(JsonValue value) {
  if (kind_ != Kind::Array) *this = array();
  children_->items.push_back(std::move(value));
}

void JsonValue::takeMembers(std::vector<std::string>& keys, std::vector<JsonValue>& values) {
  keys.clear();
  values.clear();
  if (kind_ == Kind::Object) {
    keys = std::move(children_->keys);
    values = std::move(children_->items);
  }
  *this = JsonValue();
}

bool operator==(const JsonValue& a, const JsonValue& b) {
  const auto same = [](const JsonValue& x, const JsonValue& y) {
    return x.kind_ == y.kind_ && x.true_ == y.true_ && x.text_ == y.text_ &&
           static_cast<bool>(x.children_) == static_cast<bool>(y.children_);
  };
  if (!same(a, b)) return false;
  std::vector<std::pair<const JsonValue::Children*, const JsonValue::Children*>> pending;
  if (a.children_) pending.emplace_back(a.children_.get(), b.children_.get());
  while (!pending.empty()) {
    const auto [x, y] = pending.back();
    pending.pop_back();
    if (x->items.size() != y->items.size() || x->keys != y->keys) return false;
    for (std::size_t i = 0; i < x->items.size(); ++i) {
      if (!same(x->items[i], y->items[i])) return false;
      if (x->items[i].children_) {
        pending.emplace_back(x->items[i].children_.get(), y->items[i].children_.get());
      }
    }
  }
  return true;
}

}  // namespace brelvix::json
