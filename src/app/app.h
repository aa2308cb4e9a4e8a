#pragma once

#include <iosfwd>
#include <string>
#include <vector>

#include "api/api_client.h"
#include "config/config.h"
#include "output/screen.h"
#include "util/result.h"

namespace brelvix::app {

using Words = std::vector<std::string>;

// The options that stand before the command word; passed by value to the commands.
struct GlobalOptions {
  std::string profile;  // from --profile; empty when none (or an empty one) was given
  bool help = false;    // -h or --help; handled by run before any command sees it
};

// The global options and the words from the command word on.
struct GlobalParse {
  GlobalOptions options;
  Words words;
};

// Strips "--help", "-h", "--profile NAME" and "--profile=NAME" from the front of the arguments;
// the first other word and everything after it are returned unchanged. Fails with
// "--profile requires a value" when "--profile" is the last argument.
Result<GlobalParse> parseGlobal(const Words& args);

// What a command acts with: the portal client built from the selected profile, and that
// profile (its name filled in from the key it is stored under).
struct Session {
  api::APIClient client;
  config::Profile profile;
};

// A session and the product that a product-scoped command acts on.
struct ProductSession {
  api::APIClient client;
  config::Profile profile;
  std::string product;
};

// True when the list holds a product with exactly this id.
bool productAllowed(const api::List<api::Product>& products, std::string_view id);

// The application object: the three streams, and one method per command. Commands write normal
// output to `out`; only the download progress line goes to `err`.
class App {
 public:
  // inputFd is the descriptor behind `in` when that is the process's own input, else -1; the
  // password prompt needs it to switch off echo on a terminal.
  App(std::istream& in, std::ostream& out, std::ostream& err, int inputFd = -1);

  // Parses the global options and runs the command that the first word names.
  Status run(const Words& args);

  // Writes the help text and the platform line to `out`.
  void printHelp();

  // One method per command, all of one signature so that dispatch is a table of them (see
  // app/commands.h); each parses its own words and returns its failure. A command that takes no
  // words (logout, tui, help) ignores them.
  Status cmdHelp(const GlobalOptions& global, const Words& words);
  Status cmdVersion(const GlobalOptions& global, const Words& words);
  // profiles and its sub-commands (list, use, remove), chosen by the command table.
  Status cmdProfiles(const GlobalOptions& global, const Words& words);
  Status cmdProfilesList(const GlobalOptions& global, const Words& words);
  Status cmdProfilesUse(const GlobalOptions& global, const Words& words);
  Status cmdProfilesRemove(const GlobalOptions& global, const Words& words);
  // Prints the completion script of the shell named by the one word (app/completion.h).
  Status cmdCompletion(const GlobalOptions& global, const Words& words);

  // Session and catalogue commands.
  Status cmdLogin(const GlobalOptions& global, const Words& words);
  Status cmdLogout(const GlobalOptions& global, const Words& words = {});
  Status cmdWhoami(const GlobalOptions& global, const Words& words);
  Status cmdProducts(const GlobalOptions& global, const Words& words);
  Status cmdUse(const GlobalOptions& global, const Words& words);
  Status cmdStatus(const GlobalOptions& global, const Words& words);
  Status cmdReleases(const GlobalOptions& global, const Words& words);

  // Asks for a password: on a terminal that is the process's own input, writes the prompt to
  // `out`, reads without echo, writes the newline the Enter key did not show and returns what was
  // typed, untrimmed. Otherwise it is promptLine over `reader`: one line, trimmed.
  std::string promptPassword(std::istream& reader, std::string_view prompt);

  // ---

  // Download, licence, feed, report and manifest commands.
  Status cmdArtifacts(const GlobalOptions& global, const Words& words);
  Status cmdDownload(const GlobalOptions& global, const Words& words);
  // The command groups take their first word as the sub-command unless it begins with "-"; then
  // the default sub-command (show, list, upload) runs with all the words.
  Status cmdLicense(const GlobalOptions& global, const Words& words);
  Status cmdLicenseShow(const GlobalOptions& global, const Words& words);
  Status cmdLicenseDownload(const GlobalOptions& global, const Words& words);
  Status cmdFeeds(const GlobalOptions& global, const Words& words);
  Status cmdFeedsList(const GlobalOptions& global, const Words& words);
  Status cmdFeedsDownload(const GlobalOptions& global, const Words& words);
  Status cmdReport(const GlobalOptions& global, const Words& words);
  Status cmdReportUpload(const GlobalOptions& global, const Words& words);
  Status cmdManifest(const GlobalOptions& global, const Words& words);
  // Keeping a directory supplied with a product's files, and checking such a directory.
  Status cmdMirror(const GlobalOptions& global, const Words& words);
  Status cmdVerify(const GlobalOptions& global, const Words& words);

  // ---

  // The session context of every command that acts for a logged-in user: loads the
  // configuration, picks the profile (--profile, else currentProfile, else "default") and builds
  // its portal client. Makes no request and writes nothing.
  Result<Session> client(const GlobalOptions& global);

  // The product a command acts on: its own --product value, else the profile's current product,
  // else the only product the portal lists. Fails with "select a product with brelvix use
  // <product> or pass --product" when none of these gives one.
  Result<std::string> resolveProduct(api::APIClient& client, const config::Profile& profile,
                                     const std::string& productFlag);

  // The start of every product-scoped command: client, then resolveProduct with the command's
  // --product value; the first failure is returned.
  Result<ProductSession> productSession(const GlobalOptions& global,
                                        const std::string& productFlag);

  // The interactive console (tui::runConsole), run with no command word or with "tui". Returns
  // success when the user leaves through the menu (or the input ends there), and the error that
  // ended it otherwise.
  Status runTUI(const GlobalOptions& global, const Words& words = {});

  std::istream& in;
  // Text for a person on the standard output and error; JSON goes to out.data().
  output::Screen out;
  output::Screen err;
  int inputFd;
};

// Builds the one App over the process's standard streams and runs it with the arguments after
// the program name.
Status Run(const Words& args);

}  // namespace brelvix::app
