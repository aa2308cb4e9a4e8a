#pragma once

#include <string_view>

// The values `brelvix version` prints. The version is the project's, from the one
// project(... VERSION ...) in CMakeLists.txt, so the program and its package cannot disagree. A
// release build may set the commit and date with -D definitions.
#ifndef BRELVIX_BUILD_VERSION
#error "BRELVIX_BUILD_VERSION comes from CMakeLists.txt"
#endif
#ifndef BRELVIX_BUILD_COMMIT
#define BRELVIX_BUILD_COMMIT "dev"
#endif
#ifndef BRELVIX_BUILD_DATE
#define BRELVIX_BUILD_DATE "2026-06-30T00:54:00Z"
#endif

namespace brelvix::app {

inline constexpr std::string_view kBuildVersion = BRELVIX_BUILD_VERSION;
inline constexpr std::string_view kBuildCommit = BRELVIX_BUILD_COMMIT;
inline constexpr std::string_view kBuildDate = BRELVIX_BUILD_DATE;

}  // namespace brelvix::app
