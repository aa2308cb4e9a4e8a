// Portal-chosen names that a file system would take for something else: on Windows a device
// ("CON" opens the console, "aux.txt" the auxiliary port), an alternate data stream ("a:b"), or
// a different name (trailing dots and spaces are dropped). Each download must land as one plain
// file of the made-safe name, on every build.

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <string>
#include <vector>

#include "api/api_client.h"
#include "download/download.h"
#include "http/http.h"
#include "support/temp_dir.h"
#include "support/test_server.h"

namespace brelvix::api {
namespace {

namespace fs = std::filesystem;
using support::entries;

// Every byte but letters and digits percent-encoded, as an RFC 5987 value.
std::string encoded(const std::string& text) {
  std::string out;
  for (unsigned char c : text) {
    if (std::isalnum(c)) {
      out += static_cast<char>(c);
    } else {
      out += '%';
      out += "0123456789ABCDEF"[c >> 4];
      out += "0123456789ABCDEF"[c & 15];
    }
  }
  return out;
}

TEST(SafeNameDownloadTest, ReservedAndForbiddenNamesLandAsOnePlainFile) {
  struct Case {
    std::string name;  // as the portal sends it
    std::string file;  // as it is written
  };
  const std::vector<Case> cases = {
      {"CON", "_CON"},
      {"aux.txt", "_aux.txt"},
      {"com1.log", "_com1.log"},
      {"LPT9", "_LPT9"},
      {"nul .tar", "_nul .tar"},
      {"report:v2.pdf", "report_v2.pdf"},
      {"what?.zip", "what_.zip"},
      {"a<b>c|d\"e*.bin", "a_b_c_d_e_.bin"},
      {"trailing.", "trailing_"},
      {"dots..", "dots._"},
      {"space.zip ", "space.zip"},  // the name is trimmed first
      {"com10.txt", "com10.txt"},  // only COM1 to COM9 are devices
      // Room is left for NAME.part.meta, which a kept download writes beside the part.
      {std::string(251, 'n') + ".zip", std::string(241, 'n') + ".zip"},
      {"CONIN$", "_CONIN$"},
      {"conout$.txt", "_conout$.txt"},
      // The names below are no longer ASCII: the file's own name is compared as UTF-8.
      {"COM\u00b9", "_COM\u00b9"},
      {"lpt\u00b3.log", "_lpt\u00b3.log"},
      {"invoice\u202efdp.exe", "invoice_fdp.exe"},
      {"\u2066x\u200b.zip\ufeff", "_x_.zip_"},
  };
  brelvix::testing::TestServer server;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    support::TempDir dir;
    const std::string body = "content of " + c.file;
    server.on("GET", "/f", [&](const httplib::Request&, httplib::Response& res) {
      res.set_header("Content-Disposition", "attachment; filename*=UTF-8''" + encoded(c.name));
      res.set_content(body, "application/octet-stream");
    });
    auto client = NewAPIClient(server.url(), "tok", http::newHttpClient());
    ASSERT_TRUE(client) << client.error().message;
    auto result =
        client->Download({.url = "/f", .output = dir.path(), .quiet = true, .resume = true});
    ASSERT_TRUE(result) << result.error().message;
    EXPECT_EQ(result->RemoteName, c.name);
    EXPECT_TRUE(result->Path.ends_with(c.file)) << result->Path;
    const char separator = result->Path[result->Path.size() - c.file.size() - 1];
    EXPECT_TRUE(separator == '/' || separator == '\\') << result->Path;
    ASSERT_EQ(entries(dir.path()).size(), 1u);
    EXPECT_EQ(support::readFile(result->Path), body);
  }
}

}  // namespace
}  // namespace brelvix::api
