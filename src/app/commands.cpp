/*
 * Holds the dispatch tables: one entry per command word, and for each group an array of its
 * sub-commands. findCommand maps the first word to an entry, whose handler App::run calls.
 * runSubcommand picks a group's sub-command with findSubcommand and calls it with the words after
 * its name. Each flag span comes from the defs() of that command's own flag table.
 */
#include "app/commands.h"

#include <array>

#include "app/artifacts.h"
#include "app/download.h"
#include "app/feeds.h"
#include "app/license.h"
#include "app/login.h"
#include "app/manifest.h"
#include "app/mirror.h"
#include "app/products.h"
#include "app/releases.h"
#include "app/report.h"
#include "app/status.h"
#include "app/verify.h"
#include "app/version.h"
#include "app/whoami.h"
#include "util/quote.h"

namespace brelvix::app {
namespace {

// The default sub-command of a group comes first.
constexpr SubcommandSpec kLicenseCommands[] = {
    {"show", "show the licence", &App::cmdLicenseShow, kLicenseShowFlags.defs()},
    {"download", "download the licence document", &App::cmdLicenseDownload,
     kLicenseDownloadFlags.defs()},
};
// list comes first, so "feeds" alone or "feeds --product p1" lists the bundles.
constexpr SubcommandSpec kFeedsCommands[] = {
    {"list", "list the feed bundles", &App::cmdFeedsList, kFeedsListFlags.defs()},
    {"download", "download a feed bundle", &App::cmdFeedsDownload, kFeedsDownloadFlags.defs()},
};
// upload is the only and so the default entry: "report --product p1 FILE" runs it with all the
// words, while a first word like "./report.json" names no sub-command and fails.
constexpr SubcommandSpec kReportCommands[] = {
    {"upload", "upload a licence usage report", &App::cmdReportUpload, kReportUploadFlags.defs(),
     Operand::File},
};
// The profiles group has no flagsRunDefault, so only an empty word list reaches list by default;
// "profiles --x" is an unknown sub-command.
constexpr SubcommandSpec kProfilesCommands[] = {
    {"list", "list the local profiles", &App::cmdProfilesList, {}},
    {"use", "make a profile current", &App::cmdProfilesUse, {}, Operand::Profile},
    {"remove", "remove a profile", &App::cmdProfilesRemove, {}, Operand::Profile},
};

// std::array deduces its size from the entries; their order is the order completions offer, and
// lookup takes the first entry with a matching word.
constexpr std::array kCommands = {
    // Session and catalogue commands.
    CommandSpec{"login", "log in and store the session in a profile", &App::cmdLogin,
                kLoginFlags.defs()},
    // logout and tui ignore whatever words follow them.
    CommandSpec{"logout", "forget the session of a profile", &App::cmdLogout, {}},
    CommandSpec{"whoami", "show the session's user and tenant", &App::cmdWhoami,
                kWhoamiFlags.defs()},
    CommandSpec{"products", "list the products", &App::cmdProducts, kProductsFlags.defs()},
    CommandSpec{"use", "choose the current product", &App::cmdUse, {}},
    CommandSpec{"status", "show the product's dashboard", &App::cmdStatus, kStatusFlags.defs()},
    CommandSpec{"releases", "list the product's releases", &App::cmdReleases,
                kReleasesFlags.defs()},

    // Download, licence, feed, report and manifest commands.
    CommandSpec{"artifacts", "list the product's artifacts", &App::cmdArtifacts,
                kArtifactsFlags.defs()},
    CommandSpec{"download", "download and verify an artifact", &App::cmdDownload,
                kDownloadFlags.defs()},
    CommandSpec{.word = "license",
                .summary = "show or download the licence",
                .handler = &App::cmdLicense,
                .subcommands = kLicenseCommands,
                .flagsRunDefault = true},
    CommandSpec{.word = "feeds",
                .summary = "list or download feed bundles",
                .handler = &App::cmdFeeds,
                .subcommands = kFeedsCommands,
                .flagsRunDefault = true},
    CommandSpec{.word = "report",
                .summary = "upload a licence usage report",
                .handler = &App::cmdReport,
                .subcommands = kReportCommands,
                .flagsRunDefault = true},
    CommandSpec{"manifest", "write the download manifest", &App::cmdManifest,
                kManifestFlags.defs()},
    CommandSpec{"mirror", "keep a directory supplied with the product's files", &App::cmdMirror,
                kMirrorFlags.defs(), Operand::File},
    CommandSpec{"verify", "check a mirror against its SHA256SUMS", &App::cmdVerify,
                kVerifyFlags.defs(), Operand::File},

    // Local commands.
    CommandSpec{"tui", "open the menu console", &App::runTUI, {}},
    CommandSpec{"help", "show the help", &App::cmdHelp, {}},
    CommandSpec{.word = "profiles",
                .summary = "list, switch or remove local profiles",
                .handler = &App::cmdProfiles,
                .subcommands = kProfilesCommands},
    CommandSpec{"version", "show the version", &App::cmdVersion, kVersionFlags.defs()},
    CommandSpec{
        "completion", "print a shell completion script", &App::cmdCompletion, {}, Operand::Shell},
};

}  // namespace

// Exposes the same array as a span, so completions read the very entries findCommand searches.
std::span<const CommandSpec> commandTable() { return kCommands; }

const CommandSpec* findCommand(std::string_view word) {
  for (const CommandSpec& command : kCommands) {
    if (command.word == word) return &command;
  }
  return nullptr;
}

const SubcommandSpec* findSubcommand(const CommandSpec& group, const Words& words) {
  // A first word that looks like a flag belongs to the default sub-command where the group says
  // so; an empty first word is a sub-command word like any other, and an unknown one.
  if (words.empty() || (group.flagsRunDefault && words.front().starts_with("-"))) {
    // Precondition: the group has at least one sub-command, since its first one is taken as the
    // default without a check.
    return &group.subcommands.front();
  }
  // Matching is exact, so "Show" or "" finds nothing and the caller reports it.
  for (const SubcommandSpec& sub : group.subcommands) {
    if (sub.word == words.front()) return &sub;
  }
  return nullptr;
}

Status runSubcommand(App& app, const CommandSpec& group, const GlobalOptions& global,
                     const Words& words) {
  const SubcommandSpec* sub = findSubcommand(group, words);
  if (sub == nullptr) {
    // words is non-empty here, because an empty list always yields the default, so front() is
    // valid.
    return fail("unknown " + std::string(group.word) + " command " + util::quote(words.front()),
                ErrorKind::Usage);
  }
  // No sub-command word starts with "-", so a first word that does was not its name.
  if (words.empty() || words.front().starts_with("-")) return (app.*sub->handler)(global, words);
  // E.g. "license download -o out" runs download with {"-o", "out"}.
  return (app.*sub->handler)(global, Words(words.begin() + 1, words.end()));
}

}  // namespace brelvix::app
