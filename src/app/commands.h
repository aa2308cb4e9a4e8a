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
  Handler handler = nullptr;  // null for the profiles sub-commands, which cmdProfiles reads itself
  std::span<const cli::FlagDef> flags = {};
  Operand operand = Operand::None;
};

// A command word: what runs it, its flags and what its words complete to. A group has
// sub-commands instead of flags and operand of its own.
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

// Every command's flags. The parse functions build their flag sets from these and the shell
// completions offer them, so adding a flag here is all a new flag needs.
inline constexpr cli::FlagDef kLoginFlags[] = {
    cli::textFlag("portal", "portal API URL"),
    cli::textFlag("email", "client email"),
    cli::textFlag("password", "password"),
    cli::textFlag("profile", "profile name").completing(cli::ValueHint::Profile),
    cli::textFlag("product", "default product"),
};
inline constexpr cli::FlagDef kJSONFlags[] = {
    cli::truthFlag("json", "print JSON"),
};
inline constexpr cli::FlagDef kProductJSONFlags[] = {
    cli::textFlag("product", "product id"),
    cli::truthFlag("json", "print JSON"),
};
inline constexpr cli::FlagDef kReleasesFlags[] = {
    cli::textFlag("product", "product id"),
    cli::textFlag("channel", "release channel"),
    cli::truthFlag("json", "print JSON"),
};
inline constexpr cli::FlagDef kArtifactsFlags[] = {
    cli::textFlag("product", "product id"), cli::textFlag("version", "release version"),
    cli::textFlag("type", "artifact type"), cli::textFlag("os", "os"),
    cli::textFlag("arch", "arch"),          cli::truthFlag("json", "print JSON"),
};
inline constexpr cli::FlagDef kDownloadFlags[] = {
    cli::textFlag("product", "product id"),
    cli::textFlag("version", "release version"),
    cli::textFlag("type", "artifact type"),
    cli::textFlag("os", "os"),
    cli::textFlag("arch", "arch"),
    cli::truthFlag("latest", "use first matching artifact").onByDefault(),
    cli::textFlag("output", "output file or directory")
        .withAlias("o")
        .completing(cli::ValueHint::File),
    cli::truthFlag("no-verify", "skip sha256 verification"),
    cli::truthFlag("quiet", "disable progress"),
    cli::truthFlag("json", "print JSON result"),
    // The transfer flags of the commands that download with resume and retries.
    cli::truthFlag("resume", "keep a broken-off download and continue it later"),
    cli::textFlag("retry", "try a transient failure again N times"),
};
inline constexpr cli::FlagDef kLicenseDownloadFlags[] = {
    cli::textFlag("product", "product id"),
    cli::textFlag("output", "output file or directory")
        .withAlias("o")
        .completing(cli::ValueHint::File),
    cli::truthFlag("quiet", "disable progress"),
    cli::truthFlag("json", "print JSON result"),
};
inline constexpr cli::FlagDef kFeedsDownloadFlags[] = {
    cli::textFlag("product", "product id"),
    cli::textFlag("id", "bundle id"),
    cli::textFlag("feed", "feed id"),
    cli::textFlag("bundle", "bundle type").withDefault("full"),
    cli::textFlag("version", "bundle version"),
    cli::textFlag("output", "output file or directory")
        .withAlias("o")
        .completing(cli::ValueHint::File),
    cli::truthFlag("no-verify", "skip sha256 verification"),
    cli::truthFlag("quiet", "disable progress"),
    cli::truthFlag("json", "print JSON result"),
    // The transfer flags of the commands that download with resume and retries.
    cli::truthFlag("resume", "keep a broken-off download and continue it later"),
    cli::textFlag("retry", "try a transient failure again N times"),
};
inline constexpr cli::FlagDef kReportUploadFlags[] = {
    cli::textFlag("product", "product id"),
};
inline constexpr cli::FlagDef kManifestFlags[] = {
    cli::textFlag("product", "product id"),
    cli::textFlag("output", "output JSON file").withAlias("o").completing(cli::ValueHint::File),
};

// Every command word, in the order completions offer them. Matching is exact and case-sensitive.
std::span<const CommandSpec> commandTable();

// The entry for the word, or null.
const CommandSpec* findCommand(std::string_view word);

// Runs a group's sub-command: the first word names it unless it begins with "-" (then the
// default, the group's first sub-command, runs with all the words). Any other word, an empty one
// included, fails with "unknown GROUP command %q".
Status runSubcommand(App& app, const CommandSpec& group, const GlobalOptions& global,
                     const Words& words);

}  // namespace brelvix::app
