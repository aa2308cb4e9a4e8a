// What the engine offers a caller whose layout is fixed before any answer (the mirror): the file
// goes exactly where asked, a conditional request that the server answers 304 writes nothing,
// and every chunk is counted for the caller's own progress.

#include <gtest/gtest.h>

#include <atomic>
#include <string>

#include "api/api_client.h"
#include "download/download.h"
#include "support/sha256.h"
#include "support/temp_dir.h"
#include "support/test_server.h"

namespace brelvix::download {
namespace {

using support::readFile;
using support::sha256Hex;

// Fixture with a fresh server and directory per test; portal builds a client for that server with
// token tok and no explicit HTTP client.
class ExactTargetTest : public ::testing::Test {
 protected:
  api::APIClient portal() {
    auto client = api::NewAPIClient(server.url(), "tok");
    EXPECT_TRUE(client.has_value());
    return std::move(*client);
  }
  testing::TestServer server;
  support::TempDir dir;
};

// exactOutput writes to the given path even though the answer names elsewhere.bin.
TEST_F(ExactTargetTest, TheOutputIsTheFileWhateverTheAnswerNames) {
  const std::string body(100000, 'x');
  server.on("GET", "/f", [&](const httplib::Request&, httplib::Response& res) {
    res.set_header("Content-Disposition", "attachment; filename=\"elsewhere.bin\"");
    res.set_header("ETag", "\"v1\"");
    res.set_content(body, "application/octet-stream");
  });
  // received is called with the size of each chunk, so the sum must equal the 100000-byte body.
  std::atomic<std::int64_t> counted{0};
  FetchReport report;
  // No dot in the last element: resolveOutputPath would take it for a directory.
  const std::string target = dir.file("deep/README");
  auto result = portal().Download({.url = "/f",
                                   .output = target,
                                   .expectedSHA = sha256Hex(body),
                                   .quiet = true,
                                   .exactOutput = true,
                                   .durable = true,
                                   .report = &report,
                                   .received = [&](std::int64_t n) { counted += n; }});
  ASSERT_TRUE(result) << result.error().message;
  EXPECT_EQ(result->Path, target);
  EXPECT_TRUE(result->Verified);
  EXPECT_EQ(readFile(target), body);
  // deep/ is created and holds only README, so no .part remains beside it.
  EXPECT_EQ(support::entries(dir.file("deep")), std::vector<std::string>{"README"});
  EXPECT_EQ(counted, 100000);
  // The ETag is recorded verbatim, quotes included, as the validator a later request can send
  // back.
  EXPECT_EQ(report.validator, "\"v1\"");
  EXPECT_FALSE(report.notModified);
}

TEST_F(ExactTargetTest, ANotModifiedAnswerLeavesTheCopyAsItIs) {
  // Answers 304 when either conditional header carries the expected value, otherwise the new body.
  server.on("GET", "/f", [&](const httplib::Request& req, httplib::Response& res) {
    if (req.get_header_value("If-None-Match") == "\"v1\"" ||
        req.get_header_value("If-Modified-Since") == "Tue, 01 Oct 2024 10:00:00 GMT") {
      res.status = 304;
      return;
    }
    res.set_content("new", "application/octet-stream");
  });
  const std::string target = dir.file("notes.txt");
  support::writeFile(target, "old");
  // Both a quoted tag and a date form must lead to a 304 through the header the handler checks for
  // that form.
  for (const std::string validator : {"\"v1\"", "Tue, 01 Oct 2024 10:00:00 GMT"}) {
    FetchReport report;
    auto result = portal().Download({.url = "/f",
                                     .output = target,
                                     .quiet = true,
                                     .exactOutput = true,
                                     .unlessValidator = validator,
                                     .report = &report});
    ASSERT_TRUE(result) << result.error().message;
    EXPECT_TRUE(report.notModified) << validator;
    // A 304 leaves the existing copy untouched and sets notModified in the report.
    EXPECT_EQ(readFile(target), "old");
  }
  FetchReport report;
  // A tag that does not match gets the full body, which replaces the old file; notes.txt stays the
  // only entry.
  auto changed = portal().Download({.url = "/f",
                                    .output = target,
                                    .quiet = true,
                                    .exactOutput = true,
                                    .unlessValidator = "\"v0\"",
                                    .report = &report});
  ASSERT_TRUE(changed) << changed.error().message;
  EXPECT_FALSE(report.notModified);
  EXPECT_EQ(readFile(target), "new");
  EXPECT_EQ(support::entries(dir.path()), std::vector<std::string>{"notes.txt"});
}

}  // namespace
}  // namespace brelvix::download
