// The report command run as a process: its words, its file checks and an upload to the sandbox.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "e2e/download_commands_fixture.h"
#include "support/native.h"
#include "support/test_server.h"

namespace brelvix::e2e {
namespace {

using ReportCommandTest = PortalCommandTest;

// The single usage line expected for every malformed report command.
const std::string kUsage = "usage: brelvix report upload --product <id> ./license-report.json";

TEST_F(ReportCommandTest, WordsAreJudgedBeforeAnything) {
  // Each case fails on its words alone, before any file is opened or any profile is looked up.
  const std::vector<std::pair<std::vector<std::string>, std::string>> cases = {
      {{"report"}, kUsage},
      {{"report", "upload"}, kUsage},
      {{"report", "--product", "P"}, kUsage},
      {{"report", "upload", "a.json", "b.json"}, kUsage},
      // Flag parsing stops at the file name, so three words remain.
      {{"report", "upload", "./license-report.json", "--product", "P"}, kUsage},
      // A first word without a dash is the sub-command, even when it names a file.
      {{"report", "./license-report.json"}, "unknown report command \"./license-report.json\""},
      {{"report", ""}, "unknown report command \"\""},
      {{"report", "Upload", "r.json"}, "unknown report command \"Upload\""},
      {{"report", "--json", "r.json"}, "flag provided but not defined: -json"},
  };
  for (const auto& [args, message] : cases) {
    SCOPED_TRACE(message);
    expectFailure(run(args), message);
  }
}

TEST_F(ReportCommandTest, TheFileIsCheckedBeforeTheProfile) {
  // Nobody is logged in: the file's fault is still what is reported.
  const std::string missing = work + "/missing.json";
  // The missing file is reported even though nobody is logged in.
  expectFailure(
      run({"report", "upload", missing}),
      "open " + missing + ": " + SYSTEM_TEXT("no such file or directory", ERROR_FILE_NOT_FOUND));
  // A directory opens (on Windows too, as Go opens it there); reading it is what fails.
  expectFailure(run({"report", "upload", "."}),
                "read .: " + SYSTEM_TEXT("is a directory", ERROR_INVALID_FUNCTION));

  // An empty file, an array and a string are all refused. An object or null is accepted, as the
  // upload test shows. Here --product comes before the file name and is taken as a flag.
  for (const std::string content : {"", "[1, 2]", "\"text\""}) {
    SCOPED_TRACE(content);
    support::writeFile(work + "/r.json", content);
    const auto r = run({"report", "--product", "P", "r.json"});
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_TRUE(r.err.starts_with("brelvix: invalid license report JSON: ")) << r.err;
  }

  // A good file gets as far as the profile.
  support::writeFile(work + "/r.json", "{}");
  // Only with a valid file does the missing login become the error.
  const auto r = run({"report", "upload", "r.json"});
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_NE(r.err.find("not logged in"), std::string::npos) << r.err;
}

TEST_F(ReportCommandTest, UploadNamesTheProduct) {
  startSandbox();
  login("edge");
  // Both an object and a bare null are uploaded.
  for (const std::string content : {R"({"instances": 7, "period": "2024-05"})", "null"}) {
    SCOPED_TRACE(content);
    support::writeFile(work + "/license-report.json", content);
    // The --product=value form names that product in the success line instead of the logged-in
    // one.
    const auto uploaded = run({"report", "upload", "--product=vault", "./license-report.json"});
    ASSERT_EQ(uploaded.exitCode, 0) << uploaded.err;
    EXPECT_EQ(uploaded.out, "OK license report uploaded for vault\n");
    EXPECT_EQ(uploaded.err, "");
  }
  // After "--" the next word is taken as the file, not as a sub-command, so upload is implied and
  // the logged-in product edge is named.
  const auto mine = run({"report", "--", "license-report.json"});
  ASSERT_EQ(mine.exitCode, 0) << mine.err;
  EXPECT_EQ(mine.out, "OK license report uploaded for edge\n");

  support::writeFile(work + "/license-report.json", "{}");
  // An unknown product fails with the portal's not-found message.
  expectFailure(run({"report", "upload", "--product", "nope", "license-report.json"}),
                "product \"nope\" not found");
}

TEST_F(ReportCommandTest, TheObjectIsSentReEncodedWithSortedKeys) {
  brelvix::testing::TestServer server;
  // The product id "P 1" is percent-encoded as one path segment.
  server.on("POST", "/api/client/P%201/license-report",
            [](const httplib::Request&, httplib::Response& res) {
              res.set_content(R"({"ok": true})", "application/json");
            });
  login("P 1", server.url(), "tok");
  struct Case {
    std::string file, sent;
  };
  const std::vector<Case> cases = {
      {"{\n  \"z\": [1, 1.50, \"<&>\"],\n  \"a\": {\"y\": null, \"b\": 12345678901234567890}\n}\n",
       "{\"a\":{\"b\":12345678901234567890,\"y\":null},\"z\":[1,1.5,\"\\u003c\\u0026\\u003e\"]}\n"},
      {"null", "null\n"},
      {"{}", "{}\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    support::writeFile(work + "/report.json", c.file);
    const auto r = run({"report", "upload", "report.json"});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(r.out, "OK license report uploaded for P 1\n");
    const auto request = server.lastRequest();
    EXPECT_EQ(request.body, c.sent);
    EXPECT_EQ(request.header("Content-Type"), "application/json");
    EXPECT_EQ(request.header("Authorization"), "Bearer tok");
  }
}

TEST_F(ReportCommandTest, ThePortalsRefusalIsTheError) {
  brelvix::testing::TestServer server;
  server.on("POST", "/api/client/P/license-report",
            [](const httplib::Request&, httplib::Response& res) {
              res.status = 422;
              res.set_content(R"({"error": "report period is closed"})", "application/json");
            });
  login("P", server.url(), "tok");
  support::writeFile(work + "/report.json", "{}");
  // Without upload, the file name is read as the sub-command.
  expectFailure(run({"report", "report.json"}), "unknown report command \"report.json\"");
  // The error field of the 422 answer becomes the whole message.
  expectFailure(run({"report", "upload", "report.json"}), "report period is closed");
}

}  // namespace
}  // namespace brelvix::e2e
