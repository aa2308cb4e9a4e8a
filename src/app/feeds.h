#pragma once

#include <iosfwd>
#include <string>
#include <string_view>

#include "api/records.h"
#include "app/app.h"
#include "selection/selection.h"
#include "util/result.h"

namespace brelvix::app {

// The parsed words of `feeds list`.
struct FeedsListOptions {
  std::string product;
  bool json = false;
};

// The parsed words of `feeds download`.
struct FeedsDownloadOptions {
  std::string product;
  // ID from -id, else the first positional word; BundleType "full" unless -bundle says otherwise.
  selection::FeedBundleFilter filter;
  std::string output;  // -o and -output: the later one on the command line wins
  bool noVerify = false;
  bool quiet = false;
  bool json = false;
  bool resume = false;  // -resume: keep and continue partial files
  int retries = 0;      // -retry N: transient failures tried again N times
};

// Parse the words of the two sub-commands; flag errors come back unchanged.
Result<FeedsListOptions> parseFeedsListOptions(const Words& words);
Result<FeedsDownloadOptions> parseFeedsDownloadOptions(const Words& words);

// The bundle table (id, feed, version, type, size in MB, short digest), one row per bundle in the
// portal's order; only the header and dash rows when there are none.
void printFeedBundles(std::ostream& out, const api::List<api::FeedBundle>& bundles);

// The file name a bundle gets when the portal's answer names none:
// PRODUCT-FEED-VERSION-TYPE.tar.zst, with the values as the portal sent them.
std::string bundleFallbackName(std::string_view productID, const api::FeedBundle& bundle);

}  // namespace brelvix::app
