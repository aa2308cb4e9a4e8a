#pragma once

#include <string>
#include <string_view>

#include "app/app.h"
#include "app/flags.h"
#include "util/result.h"

namespace brelvix::app {

// Where login goes when neither a flag, the stored profile nor BRELVIX_PORTAL names a portal.
inline constexpr std::string_view kDefaultPortal = "http://localhost:8080";

// The flags of login, as typed; empty means "not given" for every one of them.
struct LoginOptions {
  std::string portal{};
  std::string email{};
  std::string password{};  // used untrimmed
  std::string profile{};   // defaults to the global --profile
  std::string product{};   // taken as it is, without asking the portal
};

inline constexpr auto kLoginFlags = cli::flagTable<LoginOptions>({
    {cli::textFlag("portal", "portal API URL"), cli::at<&LoginOptions::portal>},
    {cli::textFlag("email", "client email"), cli::at<&LoginOptions::email>},
    {cli::textFlag("password", "password"), cli::at<&LoginOptions::password>},
    // The global --profile is only the default: an empty one given here means "default".
    cli::Flag<LoginOptions>{
        cli::textFlag("profile", "profile name").completing(cli::ValueHint::Profile),
        cli::at<&LoginOptions::profile>}
        .keepingCallerDefault(),
    {cli::textFlag("product", "default product"), cli::at<&LoginOptions::product>},
});

// Parses the words after "login"; positional words are ignored. Fails with the flag parser's
// message.
Result<LoginOptions> parseLoginOptions(const GlobalOptions& global, const Words& words);

}  // namespace brelvix::app
