#include "app/app.h"

#include "output/style.h"
#include "platform/console.h"
#include "platform/platform.h"
#include "util/quote.h"

#include <unistd.h>

#include <array>
#include <iostream>
#include <string_view>

namespace brelvix::app {
namespace {

using Handler = Status (*)(App&, const GlobalOptions&, const Words&);

struct Command {
  std::string_view word;
  Handler handler;
};

// Every command word and what it is given. Matching is exact and case-sensitive.
constexpr std::array kCommands = {
    // Session and catalogue commands.
    Command{"login", [](App& app, const GlobalOptions& global,
                        const Words& words) { return app.cmdLogin(global, words); }},
    // logout is given no words at all: whatever follows it is ignored.
    Command{"logout",
            [](App& app, const GlobalOptions& global, const Words&) { return app.cmdLogout(global); }},
    Command{"whoami", [](App& app, const GlobalOptions& global,
                         const Words& words) { return app.cmdWhoami(global, words); }},
    Command{"products", [](App& app, const GlobalOptions& global,
                           const Words& words) { return app.cmdProducts(global, words); }},
    Command{"use", [](App& app, const GlobalOptions& global,
                      const Words& words) { return app.cmdUse(global, words); }},
    Command{"status", [](App& app, const GlobalOptions& global,
                         const Words& words) { return app.cmdStatus(global, words); }},
    Command{"releases", [](App& app, const GlobalOptions& global,
                           const Words& words) { return app.cmdReleases(global, words); }},

    // Download, licence, feed, report and manifest commands.
    Command{"artifacts", [](App& app, const GlobalOptions& global,
                            const Words& words) { return app.cmdArtifacts(global, words); }},
    Command{"download", [](App& app, const GlobalOptions& global,
                           const Words& words) { return app.cmdDownload(global, words); }},
    Command{"license", [](App& app, const GlobalOptions& global,
                          const Words& words) { return app.cmdLicense(global, words); }},
    Command{"feeds", [](App& app, const GlobalOptions& global,
                        const Words& words) { return app.cmdFeeds(global, words); }},
    Command{"report", [](App& app, const GlobalOptions& global,
                         const Words& words) { return app.cmdReport(global, words); }},
    Command{"manifest", [](App& app, const GlobalOptions& global,
                           const Words& words) { return app.cmdManifest(global, words); }},

    // Local commands.
    Command{"help",
            [](App& app, const GlobalOptions&, const Words&) -> Status {
              app.printHelp();
              return {};
            }},
    Command{"profiles", [](App& app, const GlobalOptions& global,
                           const Words& words) { return app.cmdProfiles(global, words); }},
    Command{"version", [](App& app, const GlobalOptions&,
                          const Words& words) { return app.cmdVersion(words); }},
};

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
      parsed.options.profile = std::string(word.substr(kProfileEquals.size()));
      ++index;
    } else {
      break;
    }
  }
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
  if (words.empty() || words.front() == "tui") return runTUI(global);

  for (const Command& command : kCommands) {
    if (command.word == words.front()) {
      const Words rest(words.begin() + 1, words.end());
      return command.handler(*this, global, rest);
    }
  }
  return fail("unknown command " + util::quote(words.front()) + "; run brelvix help",
              ErrorKind::Usage);
}

void App::printHelp() {
  out << kHelp << "Current platform default: " << platform::platformOS() << '/'
      << platform::platformArch() << '\n';
  out.flush();
}

Status Run(const Words& args) {
  output::setColorAvailable(platform::setUpStandardStreams());
  App app(std::cin, std::cout, std::cerr, STDIN_FILENO);
  return app.run(args);
}

}  // namespace brelvix::app
