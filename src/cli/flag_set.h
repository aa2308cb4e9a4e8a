#pragma once

#include <deque>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "util/result.h"

namespace brelvix::cli {

// A command's flags, parsed by the rules users know from Go's flag package: one or two dashes,
// "-name=value" or "-name value" for text flags, "-name" or "-name=value" for truth values,
// parsing stops at the first word that is not a flag, "--" ends the flags and is dropped. It
// prints nothing: every problem comes back from parse as an Error of kind Usage.
class FlagSet {
 public:
  // `name` is the command's; since the parser prints nothing, no message shows it.
  explicit FlagSet(std::string name);
  FlagSet(const FlagSet&) = delete;
  FlagSet& operator=(const FlagSet&) = delete;
  FlagSet(FlagSet&&) = default;
  FlagSet& operator=(FlagSet&&) = default;

  // Registers a text flag bound to *target and sets *target to the default. Several names may be
  // bound to one target ("o" and "output"); whichever comes last on the command line wins.
  void stringVar(std::string* target, std::string name, std::string defaultValue, std::string help);
  // Registers a truth-value flag bound to *target and sets *target to the default.
  void boolVar(bool* target, std::string name, bool defaultValue, std::string help);

  // The same, with the value held by the flag set; the reference stays valid as long as it does.
  std::string& addString(std::string name, std::string defaultValue, std::string help);
  bool& addBool(std::string name, bool defaultValue, std::string help);

  // Parses the words; on success positional() holds the words after the flags. Fails with
  // "flag provided but not defined: -x", "flag needs an argument: -x", "invalid boolean value
  // "v" for -x: parse error", "bad flag syntax: w" or "flag: help requested".
  Status parse(const std::vector<std::string>& words);

  // The words from the first non-flag word on (a lone "--" before them dropped).
  const std::vector<std::string>& positional() const { return positional_; }

 private:
  struct Flag {
    std::string* text = nullptr;
    bool* truth = nullptr;
    std::string help;
  };
  // Parses the word at words[index]; advances index past what it consumed. Returns false when
  // the word ends the flags.
  Result<bool> parseOne(const std::vector<std::string>& words, std::size_t& index);

  std::map<std::string, Flag, std::less<>> flags_;
  // Values owned by the set for addString/addBool; a deque keeps their addresses stable.
  std::deque<std::string> ownedText_;
  std::deque<bool> ownedTruth_;
  std::vector<std::string> positional_;
};

// A fresh, empty flag set for the command `name`.
FlagSet newFlagSet(std::string name);

}  // namespace brelvix::cli
