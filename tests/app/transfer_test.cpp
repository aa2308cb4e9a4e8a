/*
 * Checks that the download and feeds download parsers fill the same TransferOptions defaults and
 * values, and report the same usage errors. kParsers wraps each parser so that both return
 * Result<TransferOptions>, letting one loop run every case against both commands.
 */
#include "app/transfer.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "app/download.h"
#include "app/feeds.h"

namespace brelvix::app {
namespace {

// Both commands that make a verified download take the transfer flags into one struct.
const std::vector<std::pair<std::string, std::function<Result<TransferOptions>(const Words&)>>>
    kParsers = {
        {"download",
         [](const Words& w) -> Result<TransferOptions> {
           auto parsed = parseDownloadOptions(w);
           // An error is passed on unchanged, so its message and kind can be compared directly.
           if (!parsed) return fail(parsed.error());
           return *parsed;
         }},
        {"feeds download",
         [](const Words& w) -> Result<TransferOptions> {
           auto parsed = parseFeedsDownloadOptions(w);
           if (!parsed) return fail(parsed.error());
           return *parsed;
         }},
};

TEST(TransferOptionsTest, BothDownloadCommandsFillTheTransferFlags) {
  for (const auto& [name, parse] : kParsers) {
    SCOPED_TRACE(name);
    auto none = parse({});
    ASSERT_TRUE(none.has_value()) << none.error().message;
    // The defaults are no resume, zero retries and a single connection.
    EXPECT_FALSE(none->resume);
    EXPECT_EQ(none->retries, 0);
    EXPECT_EQ(none->connections, 1);

    auto all = parse({"--resume", "--retry", "3", "-o", "out", "--no-verify", "--quiet", "--json"});
    ASSERT_TRUE(all.has_value()) << all.error().message;
    EXPECT_TRUE(all->resume);
    EXPECT_EQ(all->retries, 3);
    EXPECT_EQ(all->output, "out");
    EXPECT_TRUE(all->noVerify && all->quiet && all->json);

    // 1000 is the largest retry count accepted; 1001 fails below with the "at most 1000" message.
    auto most = parse({"--retry=1000", "--connections", "16"});
    ASSERT_TRUE(most.has_value()) << most.error().message;
    EXPECT_EQ(most->retries, 1000);
    EXPECT_EQ(most->connections, 16);

    // Text that is not a number and a number too large to parse both give "parse error". Only a
    // parsed value above the limit gets the range message, and a missing value gets the flag
    // parser's own error.
    for (const auto& [words, message] : std::vector<std::pair<Words, std::string>>{
             {{"--retry", "x"}, "invalid value \"x\" for flag -retry: parse error"},
             {{"--retry=1001"}, "invalid value \"1001\" for flag -retry: at most 1000"},
             {{"--retry=9999999999"}, "invalid value \"9999999999\" for flag -retry: parse error"},
             {{"--retry"}, "flag needs an argument: -retry"},
         }) {
      SCOPED_TRACE(message);
      auto bad = parse(words);
      ASSERT_FALSE(bad.has_value());
      EXPECT_EQ(bad.error().message, message);
      // Every one of these failures is a usage error.
      EXPECT_EQ(bad.error().kind, ErrorKind::Usage);
    }
  }
}

}  // namespace
}  // namespace brelvix::app
