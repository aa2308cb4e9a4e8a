#pragma once

#include <string>

#include "app/app.h"
#include "app/artifacts.h"
#include "app/flags.h"
#include "app/transfer.h"
#include "selection/selection.h"
#include "util/result.h"

namespace brelvix::app {

// The parsed words of `mirror`.
struct MirrorOptions {
  std::string dir;  // the one positional word
  std::string product;
  bool allProducts = false;
  // Version, Type, OS and Arch as `artifacts` takes them; no id, no platform default.
  selection::ArtifactFilter filter;
  std::string channel;  // compared ignoring case
  std::string feed;     // compared ignoring case, as feeds download does
  std::string bundle;   // bundle type, ignoring case; empty for every type
  bool artifacts = true;
  bool feeds = true;
  int jobs = 4;
  int retries = 3;
  bool checksum = false;
  bool dryRun = false;
  bool deleteExtra = false;
  bool quiet = false;
  bool json = false;
};

// The value of -jobs: 1 to 32, in the flag parser's wording when it is not.
Result<int> parseJobs(const std::string& text);

inline constexpr auto kMirrorFlags = cli::flagTable<MirrorOptions>(
    {kProductFlag<MirrorOptions>,
     {cli::truthFlag("all-products", "mirror every product of the tenant"),
      cli::at<&MirrorOptions::allProducts>}},
    kArtifactFilterFlags<MirrorOptions>,
    {
        {cli::textFlag("channel", "release channel"), cli::at<&MirrorOptions::channel>},
        {cli::textFlag("feed", "feed id"), cli::at<&MirrorOptions::feed>},
        {cli::textFlag("bundle", "bundle type"), cli::at<&MirrorOptions::bundle>},
        {cli::truthFlag("artifacts", "mirror the artifacts").onByDefault(),
         cli::at<&MirrorOptions::artifacts>},
        {cli::truthFlag("feeds", "mirror the feed bundles").onByDefault(),
         cli::at<&MirrorOptions::feeds>},
        {cli::textFlag("jobs", "files fetched at a time").withDefault("4"),
         cli::at<&MirrorOptions::jobs>, cli::via<parseJobs>},
        {cli::textFlag("retry", "try a transient failure again N times").withDefault("3"),
         cli::at<&MirrorOptions::retries>, cli::via<parseRetries>},
        {cli::truthFlag("checksum", "hash every file instead of trusting its size and time"),
         cli::at<&MirrorOptions::checksum>},
        {cli::truthFlag("dry-run", "print the plan and change nothing"),
         cli::at<&MirrorOptions::dryRun>},
        {cli::truthFlag("delete", "remove files of earlier runs that the portal no longer offers"),
         cli::at<&MirrorOptions::deleteExtra>},
        {cli::truthFlag("quiet", "print only the summary"), cli::at<&MirrorOptions::quiet>},
        kJSONFlag<MirrorOptions>,
    });

// Parses the words of `mirror`: its flags, then exactly one directory, else the usage error
// "usage: brelvix mirror [flags] DIR"; --product and --all-products exclude each other.
Result<MirrorOptions> parseMirrorOptions(const Words& words);

}  // namespace brelvix::app
