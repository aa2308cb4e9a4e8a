/*
 * Turns the program's arguments into one command run. Run prepares the standard streams, builds an
 * App over them and calls run. run strips the leading global options with parseGlobal, then prints
 * the help, opens the console when no word is left, or calls the handler that the command table
 * holds for the first word. That handler gets the global options and only the words after the
 * command word.
 */
#include "app/app.h"

#include <unistd.h>

#include <iostream>
#include <string_view>

#include "app/commands.h"
#include "output/style.h"
#include "platform/console.h"
#include "platform/platform.h"
#include "tui/console.h"
#include "util/quote.h"

namespace brelvix::app {
namespace {

constexpr std::string_view kHelp =
    "brelvix - client CLI for Brelvix Portal\n"
    "\n"
    "Usage:\n"
    "  brelvix                         interactive terminal UI\n"
    "  brelvix login --portal URL --email EMAIL\n"
    "  brelvix products\n"
    "  brelvix use <product>\n"
    "  brelvix status [--product ID]\n"
    "  brelvix releases [--product ID] [--channel stable]\n"
    "  brelvix artifacts [--product ID] [--type installer]\n"
    "  brelvix download [artifact-id] [--product ID] [--type installer] [-o DIR]\n"
    "  brelvix license show|download [--product ID]\n"
    "  brelvix feeds list|download [--product ID]\n"
    "  brelvix report upload --product ID ./license-report.json\n"
    "  brelvix manifest [--product ID] [-o manifest.json]\n"
    "  brelvix version\n"
    "  brelvix mirror DIR [--product ID|--all-products] [--jobs 4] [--dry-run] [--delete]\n"
    "  brelvix verify DIR\n"
    "\n"
    "Global flags:\n"
    "  --profile NAME        use a named local profile\n"
    "\n"
    "Environment:\n"
    "  BRELVIX_CONFIG        config path\n"
    "  BRELVIX_PORTAL        default portal URL for login\n"
    "  BRELVIX_PASSWORD      non-interactive login password\n"
    "\n";

}  // namespace

// Reads only from the front, stopping at the first word that is not a global option, so
// {"--profile=work", "-h", "status", "--help"} gives profile "work", help on and words {"status",
// "--help"}; the later --help is left to the command.
Result<GlobalParse> parseGlobal(const Words& args) {
  static constexpr std::string_view kProfileEquals = "--profile=";
  GlobalParse parsed;
  std::size_t index = 0;
  while (index < args.size()) {
    std::string_view word = args[index];
    if (word == "--help" || word == "-h") {
      parsed.options.help = true;
      ++index;
    } else if (word == "--profile") {
      // The next word is the name whatever it looks like, so "--profile --help" names a profile.
      if (index + 1 >= args.size()) return fail("--profile requires a value", ErrorKind::Usage);
      parsed.options.profile = args[index + 1];
      index += 2;
    } else if (word.starts_with(kProfileEquals)) {
      // A later profile option replaces an earlier one, and "--profile=" sets an empty name.
      parsed.options.profile = std::string(word.substr(kProfileEquals.size()));
      ++index;
    } else {
      break;
    }
  }
  // index is at most args.size(), so the copy is empty when every word was a global option.
  parsed.words.assign(args.begin() + static_cast<std::ptrdiff_t>(index), args.end());
  return parsed;
}

App::App(std::istream& in, std::ostream& out, std::ostream& err, int inputFd)
    : in(in), out(out), err(err), inputFd(inputFd) {}

Status App::run(const Words& args) {
  auto parsed = parseGlobal(args);
  if (!parsed) return fail(parsed.error());
  GlobalOptions global = std::move(parsed->options);
  const Words& words = parsed->words;

  // Help wins over whatever words follow it.
  if (global.help) {
    printHelp();
    return {};
  }
  // With no command word, as after "brelvix --profile work", the interactive console runs.
  if (words.empty()) return runTUI(global);

  if (const CommandSpec* command = findCommand(words.front())) {
    const Words rest(words.begin() + 1, words.end());
    // The table stores member-function pointers of one signature, so the call goes through this
    // object; rest drops the command word itself.
    return (this->*command->handler)(global, rest);
  }
  return fail("unknown command " + util::quote(words.front()) + "; run brelvix help",
              ErrorKind::Usage);
}

void App::printHelp() {
  out << output::Markup::ours(std::string(kHelp)) << "Current platform default: " << platform::platformOS() << '/'
      << platform::platformArch() << '\n';
  out.flush();
}

Status App::cmdHelp(const GlobalOptions&, const Words&) {
  printHelp();
  return {};
}

Status App::runTUI(const GlobalOptions& global, const Words&) {
  return tui::runConsole(*this, global);
}

Status Run(const Words& args) {
  output::setColorAvailable(platform::setUpStandardStreams());
  // The descriptor of standard input goes with std::cin because that stream is the process's own
  // input, which the password prompt needs in order to switch off echo.
  App app(std::cin, std::cout, std::cerr, STDIN_FILENO);
  return app.run(args);
}

}  // namespace brelvix::app
