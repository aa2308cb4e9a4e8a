#pragma once

#include <map>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "util/result.h"

namespace brelvix::cli {

enum class FlagKind { Text, Truth };

// What the shell completes as the value of a text flag.
enum class ValueHint { None, File, Profile };

// One flag of a command. A command's table of these builds its flag set and its shell
// completions, so the two cannot drift apart.
struct FlagDef {
  std::string_view name = {};
  FlagKind kind = FlagKind::Text;
  std::string_view help = {};
  std::string_view textDefault = {};
  bool truthDefault = false;
  std::string_view alias = {};  // a second name bound to the same value, as "o" is to "output"
  ValueHint hint = ValueHint::None;

  // A text flag's value when it is not given.
  constexpr FlagDef withDefault(std::string_view value) const {
    FlagDef copy = *this;
    copy.textDefault = value;
    return copy;
  }
  // A truth-value flag that is on unless switched off ("-latest=false"). A separate name, since
  // a bool overload of withDefault would win over string_view for a string literal.
  constexpr FlagDef onByDefault() const {
    FlagDef copy = *this;
    copy.truthDefault = true;
    return copy;
  }
  constexpr FlagDef withAlias(std::string_view second) const {
    FlagDef copy = *this;
    copy.alias = second;
    return copy;
  }
  constexpr FlagDef completing(ValueHint what) const {
    FlagDef copy = *this;
    copy.hint = what;
    return copy;
  }
};

// A text flag (empty by default) and a truth-value flag (false by default).
constexpr FlagDef textFlag(std::string_view name, std::string_view help) {
  return FlagDef{name, FlagKind::Text, help, {}, false, {}, ValueHint::None};
}
constexpr FlagDef truthFlag(std::string_view name, std::string_view help) {
  return FlagDef{name, FlagKind::Truth, help, {}, false, {}, ValueHint::None};
}

// A command's flags, parsed by the rules users know from Go's flag package: one or two dashes,
// "-name=value" or "-name value" for text flags, "-name" or "-name=value" for truth values,
// parsing stops at the first word that is not a flag, "--" ends the flags and is dropped. It
// prints nothing: every problem comes back from parse as an Error of kind Usage.
class FlagSet {
 public:
  // Defines every flag of the table, each at its default. The table must outlive the set (the
  // commands' tables are constants).
  FlagSet(std::string name, std::span<const FlagDef> flags);

  // Parses the words; on success positional() holds the words after the flags. Fails with
  // "flag provided but not defined: -x", "flag needs an argument: -x", "invalid boolean value
  // "v" for -x: parse error", "bad flag syntax: w" or "flag: help requested".
  Status parse(const std::vector<std::string>& words);

  // The words from the first non-flag word on (a lone "--" before them dropped).
  const std::vector<std::string>& positional() const { return positional_; }

  // The value of a text or truth-value flag under either of its names: its default until a parse
  // sets it. Asking for a name the table lacks, or of the other kind, is a programming error and
  // throws std::logic_error.
  const std::string& text(std::string_view name) const;
  bool truth(std::string_view name) const;

  // True when the flag was given, under either name, during the last parse.
  bool isSet(std::string_view name) const;

 private:
  struct Value {
    const FlagDef* def;
    std::string text;
    bool truth = false;
    bool given = false;
  };
  // Parses the word at words[index]; advances index past what it consumed. Returns false when
  // the word ends the flags.
  Result<bool> parseOne(const std::vector<std::string>& words, std::size_t& index);
  const Value& lookup(std::string_view name, FlagKind kind) const;

  std::string name_;
  std::vector<Value> values_;
  std::map<std::string_view, std::size_t, std::less<>> byName_;
  std::vector<std::string> positional_;
};

// A fresh flag set named after the command, with the flags of its table.
FlagSet newFlagSet(std::string name, std::span<const FlagDef> flags);

}  // namespace brelvix::cli
