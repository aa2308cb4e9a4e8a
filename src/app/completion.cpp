#include "app/completion.h"

#include <algorithm>
#include <charconv>
#include <ostream>
#include <span>

#include "app/commands.h"
#include "cli/flag_set.h"
#include "config/config.h"
#include "util/quote.h"

namespace brelvix::app {
namespace {

// The hidden sub-word through which the scripts ask for candidates: `brelvix completion
// __complete N WORD...`, N being the number of words up to and including the one under the
// cursor. Windows PowerShell drops an empty argument on its way to a program, so missing words
// at the end are taken as empty ones.
constexpr std::string_view kCompleteWord = "__complete";

constexpr std::string_view kShells[] = {"bash", "zsh", "fish", "powershell"};

struct Completer {
  const ProfileNames& profiles;
  Completion result;

  void add(std::string_view value, std::string_view description, std::string_view current) {
    if (value.starts_with(current)) {
      result.candidates.push_back({std::string(value), std::string(description)});
    }
  }

  // Profile names, each written after `prefix` ("" or "--profile=").
  void addProfiles(std::string_view prefix, std::string_view current) {
    for (const std::string& name : profiles()) {
      add(std::string(prefix) + name, "profile", current);
    }
  }

  void addOperand(Operand operand, std::string_view current) {
    switch (operand) {
      case Operand::None:
        break;
      case Operand::File:
        result.kind = Completion::Kind::Files;
        break;
      case Operand::Profile:
        addProfiles("", current);
        break;
      case Operand::Shell:
        for (std::string_view shell : kShells) add(shell, "shell", current);
        break;
    }
  }

  // The value of a text flag, written after `prefix` ("" when it is a word of its own).
  void addValue(const cli::FlagDef& flag, std::string_view prefix, std::string_view current) {
    switch (flag.hint) {
      case cli::ValueHint::None:
        break;
      case cli::ValueHint::File:
        result.kind = Completion::Kind::Files;
        break;
      case cli::ValueHint::Profile:
        addProfiles(prefix, current);
        break;
    }
  }

  // Flag names in the form the help and README use: "-o" for one letter, "--name" otherwise. A
  // word begun with a single dash gets the single-dash form, which the parser takes as well.
  void addFlags(std::span<const cli::FlagDef> flags, std::string_view current) {
    const bool singleDash = current.size() > 1 && current[0] == '-' && current[1] != '-';
    for (const cli::FlagDef& flag : flags) {
      for (std::string_view name : {flag.alias, flag.name}) {
        if (name.empty()) continue;
        const std::string_view dashes = name.size() == 1 || singleDash ? "-" : "--";
        add(std::string(dashes) + std::string(name), flag.help, current);
      }
    }
  }

  // The words after a command (or sub-command) word, up to the cursor, by the flag parser's
  // rules: flags stop at the first word without a dash (or a lone "-"), and "--" ends them.
  void completeArguments(std::span<const cli::FlagDef> flags, Operand operand,
                         std::span<const std::string> before, std::string_view current) {
    auto find = [&](std::string_view name) -> const cli::FlagDef* {
      for (const cli::FlagDef& flag : flags) {
        if (flag.name == name || (!flag.alias.empty() && flag.alias == name)) return &flag;
      }
      return nullptr;
    };
    std::size_t index = 0;
    std::optional<std::size_t> operands;  // where the positional words begin
    while (index < before.size()) {
      const std::string& word = before[index];
      if (word == "--") {
        operands = index + 1;
        break;
      }
      if (word.size() < 2 || word[0] != '-') {
        operands = index;
        break;
      }
      // As the parser does: the first "=" after the name's first character joins a value.
      std::string_view name = std::string_view(word).substr(word[1] == '-' ? 2 : 1);
      const std::size_t equals = name.find('=', 1);
      const bool joined = equals != std::string_view::npos;
      if (joined) name = name.substr(0, equals);
      const cli::FlagDef* flag = find(name);
      if (!joined && flag != nullptr && flag->kind == cli::FlagKind::Text) {
        if (index + 1 == before.size()) {
          addValue(*flag, "", current);  // the word under the cursor is this flag's value
          return;
        }
        index += 2;
      } else {
        ++index;
      }
    }
    if (operands) {
      // Only the first positional word is completed; the commands ignore or refuse the rest.
      if (before.size() == *operands) addOperand(operand, current);
      return;
    }
    if (current.size() > 1 && current[0] == '-') {
      const std::size_t dashes = current[1] == '-' ? 2 : 1;
      if (const auto equals = current.find('=', dashes + 1); equals != std::string_view::npos) {
        const cli::FlagDef* flag = find(current.substr(dashes, equals - dashes));
        if (flag == nullptr) return;
        const std::string_view prefix = current.substr(0, equals + 1);
        if (flag->kind == cli::FlagKind::Truth) {
          add(std::string(prefix) + "true", flag->help, current);
          add(std::string(prefix) + "false", flag->help, current);
        } else {
          addValue(*flag, prefix, current);
        }
        return;
      }
    }
    // With nothing typed yet, a command whose positional word cannot be completed offers its
    // flags instead; one that takes a file or a name offers that.
    if (current.starts_with("-") || (current.empty() && operand == Operand::None)) {
      addFlags(flags, current);
      return;
    }
    addOperand(operand, current);
  }

  void completeCommand(const CommandSpec& command, std::span<const std::string> before,
                       std::string_view current) {
    if (command.subcommands.empty()) {
      completeArguments(command.flags, command.operand, before, current);
      return;
    }
    const SubcommandSpec& fallback = command.subcommands.front();
    if (before.empty()) {
      if (current.starts_with("-")) {
        if (command.flagsRunDefault)
          completeArguments(fallback.flags, fallback.operand, {}, current);
        return;
      }
      for (const SubcommandSpec& sub : command.subcommands) add(sub.word, sub.summary, current);
      return;
    }
    if (before.front().starts_with("-")) {
      if (command.flagsRunDefault) {
        completeArguments(fallback.flags, fallback.operand, before, current);
      }
      return;
    }
    for (const SubcommandSpec& sub : command.subcommands) {
      if (sub.word == before.front()) {
        completeArguments(sub.flags, sub.operand, before.subspan(1), current);
        return;
      }
    }
  }

  void completeLine(const Words& line) {
    const std::string_view current = line.empty() ? std::string_view() : line.back();
    const std::span<const std::string> before =
        line.empty() ? std::span<const std::string>() : std::span(line).first(line.size() - 1);

    // The global options, as parseGlobal reads them.
    std::size_t index = 0;
    while (index < before.size()) {
      const std::string& word = before[index];
      if (word == "--help" || word == "-h" || word.starts_with("--profile=")) {
        ++index;
      } else if (word == "--profile") {
        if (index + 1 == before.size()) {
          addProfiles("", current);
          return;
        }
        index += 2;
      } else {
        break;
      }
    }
    if (index == before.size()) {
      if (current.starts_with("--profile=")) {
        addProfiles("--profile=", current);
      } else if (current.starts_with("-")) {
        add("--profile", "use a named local profile", current);
        add("--help", "show the help", current);
      } else {
        for (const CommandSpec& command : commandTable()) {
          add(command.word, command.summary, current);
        }
      }
      return;
    }
    if (const CommandSpec* command = findCommand(before[index])) {
      completeCommand(*command, before.subspan(index + 1), current);
    }
  }
};

bool hasControl(std::string_view text) {
  return std::any_of(text.begin(), text.end(), [](char c) {
    const auto byte = static_cast<unsigned char>(c);
    return byte < 0x20 || byte == 0x7f;
  });
}

}  // namespace

Completion completeLine(const Words& line, const ProfileNames& profiles) {
  Completer completer{profiles, {}};
  completer.completeLine(line);
  return std::move(completer.result);
}

std::vector<std::string> localProfileNames() {
  std::vector<std::string> names;
  auto loaded = config::loadConfig();
  if (!loaded) return names;
  for (const auto& [name, profile] : loaded->config.profiles) {
    if (!name.empty() && !hasControl(name)) names.push_back(name);
  }
  return names;
}

std::string quotePowerShell(std::string_view value) {
  const auto plain = [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
           std::string_view("-_./\\:=+").find(c) != std::string_view::npos;
  };
  if (!value.empty() && std::all_of(value.begin(), value.end(), plain)) return std::string(value);
  std::string out = "'";
  for (std::size_t i = 0; i < value.size(); ++i) {
    std::size_t width = 0;
    if (value[i] == '\'') {
      width = 1;
    } else if (value.substr(i, 2) == "\xE2\x80" && i + 2 < value.size() &&
               static_cast<unsigned char>(value[i + 2]) >= 0x98 &&
               static_cast<unsigned char>(value[i + 2]) <= 0x9B) {
      width = 3;  // U+2018 to U+201B, in UTF-8
    }
    if (width == 0) {
      out += value[i];
      continue;
    }
    // PowerShell reads a doubled quote character as one, the second of the two.
    out.append(value.substr(i, width)).append(value.substr(i, width));
    i += width - 1;
  }
  out += '\'';
  return out;
}

Status App::cmdCompletion(const GlobalOptions&, const Words& words) {
  if (!words.empty() && words.front() == kCompleteWord) {
    Words line(words.begin() + 1, words.end());
    // The PowerShell script asks for the text to insert as well, quoted by quotePowerShell.
    const bool forPowerShell = !line.empty() && line.front() == "--quote=powershell";
    if (forPowerShell) line.erase(line.begin());
    std::size_t count = line.size();
    if (!line.empty()) {
      const std::string& first = line.front();
      std::size_t given = 0;
      const auto [end, error] = std::from_chars(first.data(), first.data() + first.size(), given);
      if (error == std::errc() && end == first.data() + first.size()) {
        line.erase(line.begin());
        // Only the word under the cursor can have been dropped.
        count = std::min(given, line.size() + 1);
      }
    }
    line.resize(count);
    const Completion completion = completeLine(line, localProfileNames);
    // What the script reads: data for the shell, not text for a person.
    std::ostream& reply = out.data();
    reply << (completion.kind == Completion::Kind::Files ? "files" : "words") << '\n';
    for (const Candidate& candidate : completion.candidates) {
      reply << candidate.value;
      if (!candidate.description.empty() || forPowerShell) reply << '\t' << candidate.description;
      if (forPowerShell) reply << '\t' << quotePowerShell(candidate.value);
      reply << '\n';
    }
    reply.flush();
    return {};
  }

  cli::FlagSet flags = cli::newFlagSet("completion", {});
  if (auto parsed = flags.parse(words); !parsed) return fail(parsed.error());
  static constexpr std::string_view kUsage = "usage: brelvix completion bash|zsh|fish|powershell";
  if (flags.positional().size() != 1) return fail(std::string(kUsage), ErrorKind::Usage);
  const std::string& shell = flags.positional().front();
  const auto script = completionScript(shell);
  if (!script) {
    return fail("unknown shell " + util::quote(shell) + "; " + std::string(kUsage),
                ErrorKind::Usage);
  }
  out.data() << *script;
  out.flush();
  return {};
}

}  // namespace brelvix::app
