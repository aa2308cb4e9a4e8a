#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/app.h"

namespace brelvix::app {

// One word a shell may put in place of the word under the cursor.
struct Candidate {
  std::string value;
  std::string description;  // shown by the shells that show one; may be empty
  friend bool operator==(const Candidate&, const Candidate&) = default;
};

struct Completion {
  // Files: let the shell complete file names (for a "--name=value" word, the value part).
  enum class Kind { Words, Files };
  Kind kind = Kind::Words;
  std::vector<Candidate> candidates;  // only for Words; each starts with the word under the cursor
};

// The names of the local profiles; read lazily, only when a profile name is to be completed.
using ProfileNames = std::function<std::vector<std::string>()>;

// Completes a command line from the command table: `line` holds the words after the program
// name, the last one being the word under the cursor (possibly empty; an empty line means one
// empty word). Follows the rules the commands parse by: global options only before the command
// word, flags only before the first positional word, a text flag's value in the next word.
Completion completeLine(const Words& line, const ProfileNames& profiles);

// The profile names of the configuration file, sorted; none when it cannot be read. Names that
// hold control characters are left out: they could not be typed, and would break the one
// candidate a line that the scripts read.
std::vector<std::string> localProfileNames();

// value as one PowerShell argument that reads back as exactly value: as it is when it holds only
// letters, digits and -_./\:=+, else in single quotes with every character PowerShell takes as a
// single quote (', U+2018, U+2019, U+201A, U+201B) doubled, since any of them ends the string.
std::string quotePowerShell(std::string_view value);

// The completion script for the shell ("bash", "zsh", "fish" or "powershell"), or nullopt for
// any other name. Each script asks `brelvix completion __complete` for the candidates.
std::optional<std::string_view> completionScript(std::string_view shell);

}  // namespace brelvix::app
