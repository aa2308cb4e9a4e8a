/*
 * Implements FlagSet, a Go-style flag parser. The constructor indexes each FlagDef of the table by
 * name and alias. parse walks the words one flag at a time through parseOne, and text, truth and
 * isSet read the results afterwards. Each Value points into the caller's table. A parse clears
 * every given mark but not the stored values, so a flag left out of a later parse keeps what an
 * earlier parse stored.
 */
#include "cli/flag_set.h"

#include <array>
#include <optional>
#include <stdexcept>
#include <utility>

#include "util/quote.h"

namespace brelvix::cli {
namespace {

// The spellings strconv.ParseBool accepts; anything else is refused.
std::optional<bool> parseTruth(std::string_view text) {
  // Only an exact match counts, so "yes", "TrUe" or "true " is refused.
  static constexpr std::array<std::string_view, 6> kTrue = {"1", "t", "T", "true", "TRUE", "True"};
  static constexpr std::array<std::string_view, 6> kFalse = {"0",     "f",     "F",
                                                             "false", "FALSE", "False"};
  for (auto word : kTrue) {
    if (text == word) return true;
  }
  for (auto word : kFalse) {
    if (text == word) return false;
  }
  return std::nullopt;
}

std::unexpected<Error> usage(std::string message) {
  return fail(std::move(message), ErrorKind::Usage);
}

}  // namespace

FlagSet::FlagSet(std::string name, std::span<const FlagDef> flags) : name_(std::move(name)) {
  values_.reserve(flags.size());
  for (const FlagDef& def : flags) {
    values_.push_back(Value{&def, std::string(def.textDefault), def.truthDefault});
    // map::operator[] overwrites, so when a name or alias repeats, the later definition wins in
    // lookups.
    byName_[def.name] = values_.size() - 1;
    if (!def.alias.empty()) byName_[def.alias] = values_.size() - 1;
  }
}

FlagSet newFlagSet(std::string name, std::span<const FlagDef> flags) {
  return FlagSet(std::move(name), flags);
}

const FlagSet::Value& FlagSet::lookup(std::string_view name, FlagKind kind) const {
  auto found = byName_.find(name);
  // A flag of the other kind is treated like a missing one, so text("json") on a truth flag
  // throws.
  if (found == byName_.end() || values_[found->second].def->kind != kind) {
    throw std::logic_error("flag set " + name_ + " has no such flag: " + std::string(name));
  }
  return values_[found->second];
}

const std::string& FlagSet::text(std::string_view name) const {
  return lookup(name, FlagKind::Text).text;
}

bool FlagSet::truth(std::string_view name) const { return lookup(name, FlagKind::Truth).truth; }

bool FlagSet::isSet(std::string_view name) const {
  auto found = byName_.find(name);
  // Unlike lookup, this does not check the kind, and an unknown name is simply false.
  return found != byName_.end() && values_[found->second].given;
}

Status FlagSet::parse(const std::vector<std::string>& words) {
  for (Value& value : values_) value.given = false;
  positional_.clear();
  std::size_t index = 0;
  while (index < words.size()) {
    auto more = parseOne(words, index);
    if (!more) return fail(more.error());
    if (!*more) break;
  }
  // index stops at the first positional word, or just past "--". For example, ["-json", "a", "-x"]
  // leaves ["a", "-x"].
  positional_.assign(words.begin() + static_cast<std::ptrdiff_t>(index), words.end());
  return {};
}

Result<bool> FlagSet::parseOne(const std::vector<std::string>& words, std::size_t& index) {
  const std::string& word = words[index];
  // A lone "-" and any word without a leading dash are positional.
  if (word.size() < 2 || word[0] != '-') return false;
  std::size_t dashes = 1;
  if (word[1] == '-') {
    dashes = 2;
    if (word.size() == 2) {
      ++index;  // "--" ends the flags and is not itself positional
      return false;
    }
  }
  std::string_view name = std::string_view(word).substr(dashes);
  // This refuses "---x", "--=v" and "-=v", which have no usable name.
  if (name.empty() || name[0] == '-' || name[0] == '=') {
    return usage("bad flag syntax: " + word);
  }
  ++index;

  // The first '=' after the name's first character separates the value.
  bool hasValue = false;
  std::string_view value;
  // "-o=a=b" splits at the first '=', giving the name "o" and the value "a=b".
  if (auto eq = name.find('=', 1); eq != std::string_view::npos) {
    hasValue = true;
    value = name.substr(eq + 1);
    name = name.substr(0, eq);
  }

  auto found = byName_.find(name);
  if (found == byName_.end()) {
    // This is reached only when the table defines neither "help" nor "h", so a command may define
    // its own.
    if (name == "help" || name == "h") return usage("flag: help requested");
    return usage("flag provided but not defined: -" + std::string(name));
  }
  Value& flag = values_[found->second];

  if (flag.def->kind == FlagKind::Truth) {
    // A truth value never takes the next word: "-json false" is the flag and a positional word.
    if (hasValue) {
      // An empty value, as in "-json=", matches neither list and is an error.
      auto truth = parseTruth(value);
      if (!truth) {
        return usage("invalid boolean value " + util::quote(value) + " for -" + std::string(name) +
                     ": parse error");
      }
      flag.truth = *truth;
    } else {
      flag.truth = true;
    }
  } else {
    if (!hasValue) {
      // A text flag as the last word, as in "-o" alone, has nothing left to take as its value.
      if (index >= words.size()) {
        return usage("flag needs an argument: -" + std::string(name));
      }
      // The next word is the value even when it begins with a dash.
      value = words[index++];
    }
    flag.text = std::string(value);
  }
  // This is set only after the value is accepted, so a failed flag does not count as given.
  flag.given = true;
  return true;
}

}  // namespace brelvix::cli
