#pragma once

#include "cli/flag_table.h"

namespace brelvix::app {

// The flags that several commands take, written once: each fills the member of that name in
// whichever options struct the command's table is for.
template <class Options>
inline constexpr cli::Flag<Options> kProductFlag{cli::textFlag("product", "product id"),
                                                 cli::at<&Options::product>};
template <class Options>
inline constexpr cli::Flag<Options> kJSONFlag{cli::truthFlag("json", "print JSON"),
                                              cli::at<&Options::json>};

// The flags of the commands that write a downloaded file.
template <class Options>
inline constexpr cli::Flag<Options> kOutputFlag{cli::textFlag("output", "output file or directory")
                                                    .withAlias("o")
                                                    .completing(cli::ValueHint::File),
                                                cli::at<&Options::output>};
template <class Options>
inline constexpr cli::Flag<Options> kQuietFlag{cli::truthFlag("quiet", "disable progress"),
                                               cli::at<&Options::quiet>};
template <class Options>
inline constexpr cli::Flag<Options> kJSONResultFlag{cli::truthFlag("json", "print JSON result"),
                                                    cli::at<&Options::json>};

}  // namespace brelvix::app
