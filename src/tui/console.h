#pragma once

#include <iosfwd>
#include <optional>
#include <string>
#include <string_view>

#include "api/records.h"
#include "output/screen.h"
#include "util/result.h"

namespace brelvix::api {
class APIClient;
}  // namespace brelvix::api

namespace brelvix::app {
class App;
struct GlobalOptions;
}  // namespace brelvix::app

namespace brelvix::tui {

// The menu console over the app's streams: logs in when the selected profile has no session,
// asks for a product when none is stored (or the stored one is no longer listed), then runs the
// menu. Returns success when the user leaves through the menu or the input ends there, and the
// error that ended the console otherwise.
Status runConsole(app::App& app, const app::GlobalOptions& global);

// Writes the prompt and reads one answer, trimmed. Returns nullopt once the input has ended (or
// can no longer be read) and nothing was answered, so that no prompt of the console can be asked
// forever of a closed input.
std::optional<std::string> promptAnswer(std::istream& reader, output::Screen out,
                                        std::string_view prompt);

// Asks "Output directory/file [.]: "; an empty answer is ".", the current directory. nullopt
// once the input has ended.
std::optional<std::string> promptOutput(std::istream& reader, output::Screen out);

// Lists the products with their positions and asks until the answer is a position (tried first)
// or an id in any letter case; returns the id as the list spells it. Fails with "no products are
// available for this client" for an empty or absent list, and with "no product was chosen" when
// the input ends first.
Result<std::string> chooseProduct(std::istream& reader, output::Screen out,
                                  const api::List<api::Product>& products);

// The console's download dialogues: list the product's artifacts (or feed bundles) on `out`, ask
// which one and where through `reader`, then download and verify with `client`, the progress
// line going to `progress`. Every failure is returned for the console to print; nothing is
// downloaded when the input ends first.
Status downloadArtifact(std::istream& reader, output::Screen out, output::Screen progress,
                        api::APIClient& client, const std::string& productID);
Status downloadFeedBundle(std::istream& reader, output::Screen out, output::Screen progress,
                          api::APIClient& client, const std::string& productID);

}  // namespace brelvix::tui
