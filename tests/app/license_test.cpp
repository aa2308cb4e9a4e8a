/*
 * Tests the license printer and the option parsers for license show and license download. The
 * fixture fills a license in SetUp and print renders it. fields rebuilds the expected field/value
 * table for a given shown key and signature text, so each case states only what differs.
 */
#include "app/license.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <sstream>
#include <string>
#include <vector>

#include "support/env_guard.h"

namespace brelvix::app {
namespace {

class PrintLicenseTest : public ::testing::Test {
 protected:
  void SetUp() override {
    response.License.Status = "active";
    response.License.Plan = "enterprise";
    response.License.ExpiresAt = "2027-01-31T00:00:00Z";
    response.License.DaysLeft = -3;
  }
  std::string print() {
    std::ostringstream out;
    printLicense(out, response);
    return out.str();
  }
  // The value column is at least 20 wide, the length of the expiry text, and a longer key widens
  // it. The field column is 9 wide, from "signature", plus a two-space gap, hence 11 -
  // field.size() spaces.
  std::string fields(const std::string& key, const std::string& signature) {
    const std::size_t width = std::max<std::size_t>(20, key.size());
    const auto row = [&](const std::string& field, const std::string& value) {
      return field + std::string(11 - field.size(), ' ') + value +
             std::string(width - value.size(), ' ') + "\n";
    };
    // Rows come in a fixed order: status, plan, expires, daysLeft, key, signature. A negative
    // daysLeft is printed as it is.
    return "field      value" + std::string(width - 5, ' ') + "\n" + "---------  " +
           std::string(width, '-') + "\n" + row("status", "active") + row("plan", "enterprise") +
           row("expires", "2027-01-31T00:00:00Z") + row("daysLeft", "-3") + row("key", key) +
           row("signature", signature);
  }
  support::EnvGuard env{{"NO_COLOR", "1"}};
  api::LicenseResponse response;
};

TEST_F(PrintLicenseTest, KeyIsMaskedAndAbsentQuotasPrintNothingMore) {
  struct Case {
    std::string key, shown;
  };
  // Keys are trimmed first. A ten-character key is shown whole, while "ABCDEF-1234-5678-WXYZ"
  // keeps its first six and last four around "...".
  const std::vector<Case> cases = {
      {"", ""},
      {"  0123456789  ", "0123456789"},
      {"ABCDEF-1234-5678-WXYZ", "ABCDEF...WXYZ"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.key);
    response.License.Key = c.key;
    EXPECT_EQ(print(), fields(c.shown, "false"));
  }
  // A present but empty list is no quota either.
  response.Quotas.emplace();
  // The signature cell prints the boolean as "true" or "false".
  response.License.SignatureVerified = true;
  EXPECT_EQ(print(), fields("ABCDEF...WXYZ", "true"));
}

// Quotas appear only when the list has entries, after one empty line and in the order given. An
// empty period still pads its cell to the width of the "period" header.
TEST_F(PrintLicenseTest, QuotasFollowAfterAnEmptyLineInThePortalsOrder) {
  api::Quota seats;
  seats.Key = "seats";
  seats.Used = 12;
  seats.Limit = 50;
  seats.Period = "";
  api::Quota scans;
  scans.Key = "scans";
  scans.Used = 1234567;
  scans.Limit = 2000000;
  scans.Period = "month";
  response.Quotas = std::vector<api::Quota>{seats, scans};
  EXPECT_EQ(print(), fields("", "false") +
                         "\n"
                         "quota  used     limit    period\n"
                         "-----  -------  -------  ------\n"
                         "seats  12       50             \n"
                         "scans  1234567  2000000  month \n");
}

TEST(LicenseOptionsTest, OutputTakesTheLaterNameAndFlagErrorsComeBack) {
  // -o comes first and --output later, so output is "other.lic"; the stray word "extra" is
  // accepted.
  auto parsed = parseLicenseDownloadOptions(
      {"-o", "dir", "--output", "other.lic", "--product", "P", "--quiet", "--json", "extra"});
  ASSERT_TRUE(parsed.has_value()) << parsed.error().message;
  EXPECT_EQ(parsed->output, "other.lic");
  EXPECT_EQ(parsed->product, "P");
  EXPECT_TRUE(parsed->quiet);
  EXPECT_TRUE(parsed->json);

  auto show = parseLicenseShowOptions({"--json", "--product=P"});
  ASSERT_TRUE(show.has_value()) << show.error().message;
  EXPECT_TRUE(show->json);
  EXPECT_EQ(show->product, "P");

  // The show parser has no -o flag, so it reports it as undefined.
  auto bad = parseLicenseShowOptions({"-o", "x"});
  ASSERT_FALSE(bad.has_value());
  EXPECT_EQ(bad.error().message, "flag provided but not defined: -o");
}

}  // namespace
}  // namespace brelvix::app
