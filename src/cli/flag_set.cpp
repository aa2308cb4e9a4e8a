#include "cli/flag_set.h"

#include "util/quote.h"

#include <array>
#include <optional>
#include <utility>

namespace brelvix::cli {
namespace {

// The spellings strconv.ParseBool accepts; anything else is refused.
std::optional<bool> parseTruth(std::string_view text) {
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

FlagSet::FlagSet(std::string) {}

FlagSet newFlagSet(std::string name) { return FlagSet(std::move(name)); }

void FlagSet::stringVar(std::string* target, std::string name, std::string defaultValue,
                        std::string help) {
  *target = std::move(defaultValue);
  flags_[std::move(name)] = Flag{target, nullptr, std::move(help)};
}

void FlagSet::boolVar(bool* target, std::string name, bool defaultValue, std::string help) {
  *target = defaultValue;
  flags_[std::move(name)] = Flag{nullptr, target, std::move(help)};
}

std::string& FlagSet::addString(std::string name, std::string defaultValue, std::string help) {
  std::string& value = ownedText_.emplace_back();
  stringVar(&value, std::move(name), std::move(defaultValue), std::move(help));
  return value;
}

bool& FlagSet::addBool(std::string name, bool defaultValue, std::string help) {
  bool& value = ownedTruth_.emplace_back(false);
  boolVar(&value, std::move(name), defaultValue, std::move(help));
  return value;
}

Status FlagSet::parse(const std::vector<std::string>& words) {
  positional_.clear();
  std::size_t index = 0;
  while (index < words.size()) {
    auto more = parseOne(words, index);
    if (!more) return fail(more.error());
    if (!*more) break;
  }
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
  if (name.empty() || name[0] == '-' || name[0] == '=') {
    return usage("bad flag syntax: " + word);
  }
  ++index;

  // The first '=' after the name's first character separates the value.
  bool hasValue = false;
  std::string_view value;
  if (auto eq = name.find('=', 1); eq != std::string_view::npos) {
    hasValue = true;
    value = name.substr(eq + 1);
    name = name.substr(0, eq);
  }

  auto found = flags_.find(name);
  if (found == flags_.end()) {
    if (name == "help" || name == "h") return usage("flag: help requested");
    return usage("flag provided but not defined: -" + std::string(name));
  }
  const Flag& flag = found->second;

  if (flag.truth != nullptr) {
    // A truth value never takes the next word: "-json false" is the flag and a positional word.
    if (hasValue) {
      auto truth = parseTruth(value);
      if (!truth) {
        return usage("invalid boolean value " + util::quote(value) + " for -" + std::string(name) +
                     ": parse error");
      }
      *flag.truth = *truth;
    } else {
      *flag.truth = true;
    }
  } else {
    if (!hasValue) {
      if (index >= words.size()) {
        return usage("flag needs an argument: -" + std::string(name));
      }
      // The next word is the value even when it begins with a dash.
      value = words[index++];
    }
    *flag.text = std::string(value);
  }
  return true;
}

}  // namespace brelvix::cli
