#pragma once

#include <string>
#include <string_view>

#include "app/app.h"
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

// Parses the words after "login"; positional words are ignored. Fails with the flag parser's
// message.
Result<LoginOptions> parseLoginOptions(const GlobalOptions& global, const Words& words);

}  // namespace brelvix::app
