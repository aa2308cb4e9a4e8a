#pragma once

#include <iosfwd>
#include <string>

#include "app/app.h"
#include "app/flags.h"
#include "mirror/verify_tree.h"
#include "output/screen.h"
#include "util/result.h"

namespace brelvix::app {

// The parsed words of `verify`.
struct VerifyOptions {
  std::string dir;  // the one positional word
  bool json = false;
};

inline constexpr auto kVerifyFlags =
    cli::flagTable<VerifyOptions>({{cli::truthFlag("json", "print JSON"), cli::at<&VerifyOptions::json>}});

// Parses the words of `verify`: its flags, then exactly one directory, else the usage error
// "usage: brelvix verify [--json] DIR".
Result<VerifyOptions> parseVerifyOptions(const Words& words);

// The text form of a check: one line per file that did not pass, then the summary line.
void printVerifyReport(output::Screen out, const mirror::VerifyReport& report);

}  // namespace brelvix::app
