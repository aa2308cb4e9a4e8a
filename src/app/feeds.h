#pragma once

#include <iosfwd>
#include <string>
#include <string_view>

#include "api/records.h"
#include "app/app.h"
#include "app/flags.h"
#include "app/transfer.h"
#include "output/screen.h"
#include "selection/selection.h"
#include "util/result.h"

namespace brelvix::app {

// The parsed words of `feeds list`.
struct FeedsListOptions {
  std::string product;
  bool json = false;
};

// The parsed words of `feeds download`.
struct FeedsDownloadOptions : TransferOptions {
  std::string product;
  // ID from -id, else the first positional word; BundleType "full" unless -bundle says otherwise.
  selection::FeedBundleFilter filter;
};

inline constexpr auto kFeedsListFlags =
    cli::flagTable<FeedsListOptions>({kProductFlag<FeedsListOptions>, kJSONFlag<FeedsListOptions>});

inline constexpr auto kFeedsDownloadFlags = cli::flagTable<FeedsDownloadOptions>(
    {
        kProductFlag<FeedsDownloadOptions>,
        {cli::textFlag("id", "bundle id"),
         cli::at<&FeedsDownloadOptions::filter, &selection::FeedBundleFilter::ID>},
        {cli::textFlag("feed", "feed id"),
         cli::at<&FeedsDownloadOptions::filter, &selection::FeedBundleFilter::Feed>},
        {cli::textFlag("bundle", "bundle type").withDefault("full"),
         cli::at<&FeedsDownloadOptions::filter, &selection::FeedBundleFilter::BundleType>},
        {cli::textFlag("version", "bundle version"),
         cli::at<&FeedsDownloadOptions::filter, &selection::FeedBundleFilter::Version>},
    },
    kTransferFlags<FeedsDownloadOptions>);

// Parse the words of the two sub-commands; flag errors come back unchanged.
Result<FeedsListOptions> parseFeedsListOptions(const Words& words);
Result<FeedsDownloadOptions> parseFeedsDownloadOptions(const Words& words);

// The bundle table (id, feed, version, type, size in MB, short digest), one row per bundle in the
// portal's order; only the header and dash rows when there are none.
void printFeedBundles(output::Screen out, const api::List<api::FeedBundle>& bundles);

// The file name a bundle gets when the portal's answer names none:
// PRODUCT-FEED-VERSION-TYPE.tar.zst, with the values as the portal sent them.
std::string bundleFallbackName(std::string_view productID, const api::FeedBundle& bundle);

}  // namespace brelvix::app
