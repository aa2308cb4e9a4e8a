#include "tui/console.h"

#include <cstdint>
#include <istream>
#include <ostream>
#include <utility>

#include "api/api_client.h"
#include "app/app.h"
#include "app/login.h"
#include "app/prompt.h"
#include "config/config.h"
#include "output/style.h"
#include "platform/environment.h"
#include "output/table.h"
#include "output/text.h"
#include "util/unicode.h"

namespace brelvix::tui {
namespace {

constexpr char kMenu[] =
    "1. Status\n"
    "2. Releases\n"
    "3. Artifacts\n"
    "4. Download artifact\n"
    "5. License\n"
    "6. Download license\n"
    "7. Feeds\n"
    "8. Download feed bundle\n"
    "9. Switch product\n"
    "0. Exit\n";


// A decimal integer with an optional sign and any leading zeros; nullopt for anything else,
// including a value too large for 64 bits.
std::optional<std::int64_t> parseInteger(std::string_view text) {
  bool negative = false;
  if (!text.empty() && (text.front() == '+' || text.front() == '-')) {
    negative = text.front() == '-';
    text.remove_prefix(1);
  }
  if (text.empty()) return std::nullopt;
  std::uint64_t value = 0;
  constexpr std::uint64_t kLimit = std::uint64_t{1} << 63;  // |INT64_MIN|
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + static_cast<std::uint64_t>(c - '0');
    if (value > kLimit) return std::nullopt;
  }
  if (!negative && value == kLimit) return std::nullopt;
  return negative ? static_cast<std::int64_t>(0 - value) : static_cast<std::int64_t>(value);
}

void printDanger(output::Screen out, std::string_view message) {
  out << output::danger(message) << '\n';
}

// The session state that the console keeps from start to end.
struct Console {
  app::App& app;
  const app::GlobalOptions& global;
  config::LoadedConfig loaded;
  config::Profile profile;
  std::optional<api::APIClient> client;
  api::Bootstrap bootstrap;
  std::string product;

  Status login(bool stored);
  Status chooseAndStore();
  Status store();
  Status menu();
};

Status Console::login(bool stored) {
  output::Screen out = app.out;
  out << output::title("Brelvix client login") << '\n';

  std::string defaultPortal = stored ? profile.portal : std::string();
  if (defaultPortal.empty()) defaultPortal = platform::trimmedEnvironment("BRELVIX_PORTAL");
  // The same built-in default as the login command.
  if (defaultPortal.empty()) defaultPortal = app::kDefaultPortal;
  const std::string defaultEmail = stored ? profile.email : std::string();

  // The end of input answers like an empty line here: the defaults are taken and the portal
  // decides, so a scripted login still cannot hang.
  std::string portal =
      app::promptLine(app.in, out, "Portal [" + defaultPortal + "]: ");
  if (portal.empty()) portal = defaultPortal;
  std::string email =
      app::promptLine(app.in, out, "Email [" + defaultEmail + "]: ");
  if (email.empty()) email = defaultEmail;
  std::string password = platform::trimmedEnvironment("BRELVIX_PASSWORD");
  if (password.empty()) password = app.promptPassword(app.in, "Password: ");

  auto portalClient = api::NewAPIClient(portal, "");
  if (!portalClient) return fail(portalClient.error());
  auto session = portalClient->Login(email, password);
  if (!session) return fail(session.error());

  // A new record: a product stored before is dropped, so the product choice follows.
  profile = config::Profile{profile.name, portal, session->Token, session->Actor.Email, ""};
  return store();
}

// Stores the profile and makes it current, in the file as it is now (another run may have
// changed it since the console read it) and in the console's copy.
Status Console::store() {
  loaded.config.putProfile(profile);
  auto saved = config::updateConfig(loaded.path, [&](config::Config& current) -> Status {
    current.putProfile(profile);
    return {};
  });
  if (!saved) return fail(saved.error());
  loaded.config = std::move(*saved);
  return {};
}

Status Console::chooseAndStore() {
  auto chosen = chooseProduct(app.in, app.out, bootstrap.Products);
  if (!chosen) return fail(chosen.error());
  product = std::move(*chosen);
  profile.product = product;
  // A failed save leaves the choice in force for this session; it is not reported.
  (void)store();
  return {};
}

Status Console::menu() {
  output::Screen out = app.out;
  for (;;) {
    out << '\n';
    output::printHeader(out, "Brelvix client console");
    out << "Account: " << bootstrap.Actor.Email
        << " \u00b7 Tenant: " << bootstrap.Tenant.Name
        << " \u00b7 Product: " << product << "\n\n"
        << kMenu << '\n';
    const auto answer = promptAnswer(app.in, out, "Select: ");
    // A closed input leaves the console as "0" does.
    if (!answer) return {};
    const std::string& choice = *answer;
    const app::Words words = {"--product", product};

    if (choice == "1") {
      auto dashboard = client->Dashboard(product);
      if (!dashboard) return fail(dashboard.error());
      // The command prints the dashboard; the request above already decided whether it works.
      (void)app.cmdStatus(global, words);
    } else if (choice == "2" || choice == "3" || choice == "5") {
      Status status = choice == "2"   ? app.cmdReleases(global, words)
                      : choice == "3" ? app.cmdArtifacts(global, words)
                                      : app.cmdLicenseShow(global, words);
      if (!status) return status;
    } else if (choice == "6") {
      const auto target = promptOutput(app.in, out);
      if (!target) return {};
      Status status = app.cmdLicenseDownload(global, {"--product", product, "-o", *target});
      if (!status) return status;
    } else if (choice == "4" || choice == "7" || choice == "8") {
      Status status = choice == "4"   ? downloadArtifact(app.in, out, app.err, *client, product)
                      : choice == "7" ? app.cmdFeedsList(global, words)
                                      : downloadFeedBundle(app.in, out, app.err, *client, product);
      if (!status) printDanger(out, status.error().message);
    } else if (choice == "9") {
      Status status = chooseAndStore();
      if (!status) return status;
    } else if (choice == "0" || choice == "q" || choice == "exit" || choice == "quit") {
      return {};
    } else {
      printDanger(out, "Unknown choice");
    }
    out.flush();
  }
}

}  // namespace

std::optional<std::string> promptAnswer(std::istream& reader, output::Screen out,
                                        std::string_view prompt) {
  std::string answer = app::promptLine(reader, out, prompt);
  // A last line without a line end is still an answer; only an empty read at the end counts.
  if (answer.empty() && !reader.good()) return std::nullopt;
  return answer;
}

std::optional<std::string> promptOutput(std::istream& reader, output::Screen out) {
  auto answer = promptAnswer(reader, out, "Output directory/file [.]: ");
  if (answer && answer->empty()) return std::string(".");
  return answer;
}

Result<std::string> chooseProduct(std::istream& reader, output::Screen out,
                                  const api::List<api::Product>& products) {
  if (!products || products->empty()) return fail("no products are available for this client");
  out << output::title("Available products") << '\n';
  std::size_t position = 0;
  for (const api::Product& product : *products) {
    out << ++position << ". " << product.Name << " ("
        << product.ID << ")\n";
  }
  for (;;) {
    const auto answer = promptAnswer(reader, out, "Product: ");
    if (!answer) return fail("no product was chosen");
    // Positions win over ids, so a product whose id is "2" is reached by its own position.
    if (const auto number = parseInteger(*answer);
        number && *number >= 1 && static_cast<std::uint64_t>(*number) <= products->size()) {
      return (*products)[static_cast<std::size_t>(*number - 1)].ID;
    }
    for (const api::Product& product : *products) {
      if (util::equalFold(product.ID, *answer)) return product.ID;
    }
    printDanger(out, "Choose a product by number or id");
  }
}

Status runConsole(app::App& app, const app::GlobalOptions& global) {
  auto loaded = config::loadConfig();
  if (!loaded) return fail(loaded.error());
  Console console{app, global, std::move(*loaded), {}, std::nullopt, {}, {}};

  std::string name = global.profile;
  if (name.empty()) name = console.loaded.config.currentProfile;
  if (name.empty()) name = config::kDefaultProfile;
  const auto& profiles = console.loaded.config.profiles;
  const auto found = profiles.find(name);
  const bool stored = found != profiles.end();
  if (stored) console.profile = found->second;
  // Whatever name the record carries, it is saved back under the name it was found by.
  console.profile.name = name;

  // Only an empty token counts as no session here; one of spaces is sent and the portal decides.
  if (!stored || console.profile.token.empty()) {
    Status status = console.login(stored);
    if (!status) return status;
  }

  auto client = api::NewAPIClient(console.profile.portal, console.profile.token);
  if (!client) return fail(client.error());
  console.client.emplace(std::move(*client));
  auto bootstrap = console.client->Bootstrap();
  if (!bootstrap) return fail(bootstrap.error());
  console.bootstrap = std::move(*bootstrap);

  console.product = console.profile.product;
  if (console.product.empty() ||
      !app::productAllowed(console.bootstrap.Products, console.product)) {
    Status status = console.chooseAndStore();
    if (!status) return status;
  }
  return console.menu();
}

}  // namespace brelvix::tui
