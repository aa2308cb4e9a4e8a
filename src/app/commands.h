#pragma once

#include <span>
#include <string_view>

#include "app/app.h"
#include "cli/flag_set.h"
#include "util/result.h"

namespace brelvix::app {

// The one shape of every command method; the dispatch table holds pointers to them.
using Handler = Status (App::*)(const GlobalOptions&, const Words&);

// What the shell completes as a command's positional word.
enum class Operand { None, File, Profile, Shell };

// A sub-command of a group (license show, feeds download, profiles use).
struct SubcommandSpec {
  std::string_view word = {};
  std::string_view summary = {};  // one line, for the completions that show one
  Handler handler = nullptr;
  std::span<const cli::FlagDef> flags = {};
  Operand operand = Operand::None;
};

// A command word: what runs it, its flags and what its words complete to. A group has
// sub-commands instead of flags and operand of its own. Each command's flags are stated once, in
// its own header beside its options struct; the spans here point at those tables.
struct CommandSpec {
  std::string_view word = {};
  std::string_view summary = {};
  Handler handler = nullptr;
  std::span<const cli::FlagDef> flags = {};
  Operand operand = Operand::None;
  std::span<const SubcommandSpec> subcommands = {};
  // A first word beginning with "-" runs the first sub-command with all the words (license,
  // feeds, report); profiles takes such a word as an unknown sub-command.
  bool flagsRunDefault = false;
};

// Every command word, in the order completions offer them. Matching is exact and case-sensitive.
std::span<const CommandSpec> commandTable();

// The entry for the word, or null.
const CommandSpec* findCommand(std::string_view word);

// The sub-command of a group that the words choose: the first word names it, except that no
// words, or for a group with flagsRunDefault a first word beginning with "-", choose the default
// (the group's first sub-command). Null for any other word, an empty one included.
const SubcommandSpec* findSubcommand(const CommandSpec& group, const Words& words);

// Runs the sub-command that findSubcommand chooses, with the words after its name (all the words
// when the default was chosen by a flag or by none). Any other first word fails with "unknown
// GROUP command %q".
Status runSubcommand(App& app, const CommandSpec& group, const GlobalOptions& global,
                     const Words& words);

}  // namespace brelvix::app
