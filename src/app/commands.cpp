#include "app/commands.h"

#include <array>

#include "util/quote.h"

namespace brelvix::app {
namespace {

// The default sub-command of a group comes first.
constexpr SubcommandSpec kLicenseCommands[] = {
    {"show", "show the licence", &App::cmdLicenseShow, kProductJSONFlags},
    {"download", "download the licence document", &App::cmdLicenseDownload, kLicenseDownloadFlags},
};
constexpr SubcommandSpec kFeedsCommands[] = {
    {"list", "list the feed bundles", &App::cmdFeedsList, kProductJSONFlags},
    {"download", "download a feed bundle", &App::cmdFeedsDownload, kFeedsDownloadFlags},
};
constexpr SubcommandSpec kReportCommands[] = {
    {"upload", "upload a licence usage report", &App::cmdReportUpload, kReportUploadFlags,
     Operand::File},
};
constexpr SubcommandSpec kProfilesCommands[] = {
    {"list", "list the local profiles", nullptr, {}},
    {"use", "make a profile current", nullptr, {}, Operand::Profile},
    {"remove", "remove a profile", nullptr, {}, Operand::Profile},
};

constexpr std::array kCommands = {
    // Session and catalogue commands.
    CommandSpec{"login", "log in and store the session in a profile", &App::cmdLogin, kLoginFlags},
    // logout and tui ignore whatever words follow them.
    CommandSpec{"logout", "forget the session of a profile", &App::cmdLogout, {}},
    CommandSpec{"whoami", "show the session's user and tenant", &App::cmdWhoami, kJSONFlags},
    CommandSpec{"products", "list the products", &App::cmdProducts, kJSONFlags},
    CommandSpec{"use", "choose the current product", &App::cmdUse, {}},
    CommandSpec{"status", "show the product's dashboard", &App::cmdStatus, kProductJSONFlags},
    CommandSpec{"releases", "list the product's releases", &App::cmdReleases, kReleasesFlags},

    // Download, licence, feed, report and manifest commands.
    CommandSpec{"artifacts", "list the product's artifacts", &App::cmdArtifacts, kArtifactsFlags},
    CommandSpec{"download", "download and verify an artifact", &App::cmdDownload, kDownloadFlags},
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
    CommandSpec{"manifest", "write the download manifest", &App::cmdManifest, kManifestFlags},

    // Local commands.
    CommandSpec{"tui", "open the menu console", &App::runTUI, {}},
    CommandSpec{"help", "show the help", &App::cmdHelp, {}},
    CommandSpec{.word = "profiles",
                .summary = "list, switch or remove local profiles",
                .handler = &App::cmdProfiles,
                .subcommands = kProfilesCommands},
    CommandSpec{"version", "show the version", &App::cmdVersion, kJSONFlags},
    CommandSpec{
        "completion", "print a shell completion script", &App::cmdCompletion, {}, Operand::Shell},
};

}  // namespace

std::span<const CommandSpec> commandTable() { return kCommands; }

const CommandSpec* findCommand(std::string_view word) {
  for (const CommandSpec& command : kCommands) {
    if (command.word == word) return &command;
  }
  return nullptr;
}

Status runSubcommand(App& app, const CommandSpec& group, const GlobalOptions& global,
                     const Words& words) {
  // A first word that looks like a flag belongs to the default sub-command; an empty first word
  // is a sub-command word like any other, and an unknown one.
  if (words.empty() || words.front().starts_with("-")) {
    return (app.*group.subcommands.front().handler)(global, words);
  }
  const Words rest(words.begin() + 1, words.end());
  for (const SubcommandSpec& sub : group.subcommands) {
    if (sub.word == words.front()) return (app.*sub.handler)(global, rest);
  }
  return fail("unknown " + std::string(group.word) + " command " + util::quote(words.front()),
              ErrorKind::Usage);
}

}  // namespace brelvix::app
