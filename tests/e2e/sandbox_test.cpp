// The sandbox portal as a process: its exchanges, its files and its command line.

#include "support/sandbox.h"

#include <curl/curl.h>
#include <gtest/gtest.h>
#include <httplib.h>
#include <sys/wait.h>

#include <filesystem>
#include <nlohmann/json.hpp>
#include <set>
#include <string>
#include <vector>

#include "api/api_client.h"
#include "download/download.h"
#include "support/process.h"
#include "support/sha256.h"
#include "support/temp_dir.h"

namespace brelvix::support {
namespace {

using nlohmann::json;

// The raw value of one answer header, as sent: cpp-httplib's client percent-decodes header values,
// so the exact wire form needs curl.
std::string rawHeader(const std::string& url, const std::string& token, const std::string& name) {
  // Holds the captured value. The prefix includes the colon and space, so a header whose name only
  // starts the same way is not taken.
  struct Capture {
    std::string prefix, value;
  } capture{name + ": ", ""};
  CURL* curl = curl_easy_init();
  curl_slist* headers = curl_slist_append(nullptr, ("Authorization: Bearer " + token).c_str());
  curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
  curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers);
  // Sends a HEAD request, since only the headers are needed.
  curl_easy_setopt(curl, CURLOPT_NOBODY, 1L);
  curl_easy_setopt(curl, CURLOPT_HEADERDATA, &capture);
  curl_easy_setopt(
      curl, CURLOPT_HEADERFUNCTION,
      +[](char* data, size_t size, size_t count, void* user) -> size_t {
        auto* c = static_cast<Capture*>(user);
        std::string line(data, size * count);
        // Called once per header line; a later line with the same name overwrites an earlier one.
        if (line.starts_with(c->prefix)) {
          c->value = line.substr(c->prefix.size());
          // Each line arrives with its CRLF, which is trimmed off.
          while (!c->value.empty() && (c->value.back() == '\r' || c->value.back() == '\n')) {
            c->value.pop_back();
          }
        }
        // Returning any count other than the bytes received makes curl abort the transfer.
        return size * count;
      });
  const CURLcode code = curl_easy_perform(curl);
  // The header list is freed only after perform, which reads it.
  curl_slist_free_all(headers);
  curl_easy_cleanup(curl);
  // A failed transfer is recorded, and whatever was captured, possibly nothing, is still returned.
  EXPECT_EQ(code, CURLE_OK) << curl_easy_strerror(code);
  return capture.value;
}

httplib::Headers bearer(const std::string& token) { return {{"Authorization", "Bearer " + token}}; }

class SandboxTest : public ::testing::Test {
 protected:
  // Each test starts with a sandbox on its bundled data; startWith lets a test restart it with
  // other arguments.
  void SetUp() override { startWith({}); }

  void startWith(const std::vector<std::string>& args) {
    auto started = Sandbox::start(args);
    ASSERT_TRUE(started) << started.error().message;
    sandbox_ = std::make_unique<Sandbox>(std::move(*started));
    // The client is built after the sandbox so that it targets the port the sandbox reports.
    client_ = std::make_unique<httplib::Client>("127.0.0.1", sandbox_->port());
  }

  // GET with a token (the bundled tenant's seeded one by default); the answer must be 200 with
  // a JSON body.
  json getJson(const std::string& path, const std::string& token = Sandbox::kToken) {
    auto res = client_->Get(path.c_str(), bearer(token));
    if (!res) {
      ADD_FAILURE() << "no answer for " << path;
      // With no answer, the failure is recorded and a null JSON value is returned.
      return nullptr;
    }
    EXPECT_EQ(res->status, 200) << path << ": " << res->body;
    // Parsing without exceptions: a body that is not JSON gives a discarded value instead of a
    // throw.
    return json::parse(res->body, nullptr, false);
  }

  std::unique_ptr<Sandbox> sandbox_;
  std::unique_ptr<httplib::Client> client_;
};

TEST_F(SandboxTest, LogsInAndBootstraps) {
  // The email has surrounding spaces and mixed case; the sandbox trims and lower-cases it, as the
  // actor email shows.
  const json body = {
      {"email", "  Demo@Example.COM "}, {"method", "password"}, {"password", Sandbox::kPassword}};
  auto res = client_->Post("/api/auth/login", body.dump(), "application/json");
  ASSERT_TRUE(res);
  ASSERT_EQ(res->status, 200) << res->body;
  const json session = json::parse(res->body);
  EXPECT_EQ(session["ok"], true);
  EXPECT_EQ(session["mode"], "client");
  EXPECT_EQ(session["actor"]["scope"], "client");
  EXPECT_EQ(session["actor"]["email"], "demo@example.com");
  EXPECT_EQ(session["method"], "password");
  EXPECT_EQ(session["provider"], "local");
  EXPECT_EQ(session["sessionTtl"], "12h");
  EXPECT_EQ(session["mfaVerified"], false);
  EXPECT_FALSE(session["csrfToken"].get<std::string>().empty());
  const std::string token = session["token"];
  // The token must be exactly 64 lowercase hex characters.
  EXPECT_EQ(token.size(), 64u);
  EXPECT_EQ(token.find_first_not_of("0123456789abcdef"), std::string::npos);

  auto again = client_->Post("/api/auth/login", body.dump(), "application/json");
  ASSERT_TRUE(again);
  EXPECT_NE(json::parse(again->body)["token"], token) << "every login gets a fresh token";

  auto boot = client_->Get("/api/bootstrap", bearer(token));
  ASSERT_TRUE(boot);
  ASSERT_EQ(boot->status, 200) << boot->body;
  const json bootstrap = json::parse(boot->body);
  EXPECT_EQ(bootstrap["tenant"]["name"], "Northwind Labs");
  EXPECT_EQ(bootstrap["actor"]["email"], "demo@example.com");
  ASSERT_EQ(bootstrap["products"].size(), 2u);
  EXPECT_EQ(bootstrap["products"][0]["id"], "edge");
  EXPECT_EQ(bootstrap["products"][1]["id"], "vault");
  EXPECT_FALSE(bootstrap["products"][0].contains("artifacts")) << "a summary, not the sections";

  // The request log names each exchange but never a secret. A line is written once its answer
  // has gone out, so the log is complete only after the sandbox has stopped.
  sandbox_->stop();
  const std::string log = sandbox_->log();
  EXPECT_NE(log.find("POST /api/auth/login 200\n"), std::string::npos) << log;
  EXPECT_NE(log.find("GET /api/bootstrap 200\n"), std::string::npos) << log;
  // Neither the issued token nor the password appears in the log.
  EXPECT_EQ(log.find(token), std::string::npos);
  EXPECT_EQ(log.find(Sandbox::kPassword), std::string::npos);
}

TEST_F(SandboxTest, RefusesBadCredentialsAndTokens) {
  const std::string wrongPassword =
      json{{"email", "demo@example.com"}, {"method", "password"}, {"password", "demo "}}.dump();
  const std::string unknownUser =
      json{{"email", "nobody@example.com"}, {"method", "password"}, {"password", "demo"}}.dump();
  const std::string expired = "session expired or invalid; run brelvix login";
  // One request per case; the expected status and error text come with it.
  struct Case {
    const char* name;
    bool post;
    std::string path, body, token;
    int status;
    std::string error;
  } cases[] = {
      {"wrong password", true, "/api/auth/login", wrongPassword, "", 401,
       "invalid email or password"},
      {"unknown user", true, "/api/auth/login", unknownUser, "", 401, "invalid email or password"},
      {"login body not an object", true, "/api/auth/login", "[]", "", 400, ""},
      {"bootstrap without token", false, "/api/bootstrap", "", "", 401, expired},
      {"bootstrap with unknown token", false, "/api/bootstrap", "", "not-a-session", 401, expired},
      {"dashboard without token", false, "/api/client/edge/dashboard", "", "", 401, expired},
      {"report without token", true, "/api/client/edge/license-report", "{}", "", 401, expired},
      {"download without token", false, "/downloads/edge/edge-relay-2.4.1-linux-amd64.tar.gz", "",
       "", 401, expired},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    httplib::Headers headers;
    // An empty token sends no Authorization header at all, rather than an empty bearer.
    if (!c.token.empty()) headers = bearer(c.token);
    auto res = c.post ? client_->Post(c.path.c_str(), headers, c.body, "application/json")
                      : client_->Get(c.path.c_str(), headers);
    ASSERT_TRUE(res);
    EXPECT_EQ(res->status, c.status);
    const json error = json::parse(res->body, nullptr, false);
    ASSERT_TRUE(error.is_object()) << res->body;
    ASSERT_TRUE(error["error"].is_string());
    // An empty expected error only requires that some non-empty message is given.
    if (c.error.empty()) {
      EXPECT_FALSE(error["error"].get<std::string>().empty());
    } else {
      EXPECT_EQ(error["error"], c.error);
    }
  }
}

TEST_F(SandboxTest, EveryProductAnswersEveryEndpoint) {
  // Both bundled products answer all six client endpoints with a JSON object.
  for (const char* product : {"edge", "vault"}) {
    for (const char* endpoint :
         {"dashboard", "releases", "artifacts", "license", "feeds", "download-manifest"}) {
      SCOPED_TRACE(std::string(product) + "/" + endpoint);
      const json answer = getJson(std::string("/api/client/") + product + "/" + endpoint);
      EXPECT_TRUE(answer.is_object());
    }
  }
  // The id is one percent-decoded segment, so an escaped slash cannot reach another route.
  auto res = client_->Get("/api/client/edge%2Fdashboard/dashboard", bearer(Sandbox::kToken));
  ASSERT_TRUE(res);
  EXPECT_EQ(res->status, 404);
  // The decoded id, slash and all, is named in the error.
  EXPECT_EQ(json::parse(res->body)["error"], "product \"edge/dashboard\" not found");
}

TEST_F(SandboxTest, ServesTheSampleTenantsShapes) {
  const json releases = getJson("/api/client/edge/releases")["releases"];
  std::set<std::string> channels;
  bool withoutNotes = false;
  bool longNotes = false;
  // Records the channels seen, whether some release has no notes, and whether some notes joined
  // with " · " run past 90 bytes.
  for (const json& release : releases) {
    channels.insert(release["channel"].get<std::string>());
    if (!release.contains("notes")) withoutNotes = true;
    std::string joined;
    for (const json& note : release.value("notes", json::array())) {
      // The separator goes only between notes, never before the first.
      joined += (joined.empty() ? "" : " · ") + note.get<std::string>();
    }
    if (joined.size() > 90) longNotes = true;
  }
  EXPECT_EQ(channels, (std::set<std::string>{"beta", "stable"}));
  EXPECT_TRUE(withoutNotes);
  EXPECT_TRUE(longNotes);

  const json dashboard = getJson("/api/client/edge/dashboard");
  EXPECT_EQ(dashboard["latestRelease"]["version"], "2.4.1");
  // Here artifacts is a count, not a list.
  EXPECT_EQ(dashboard["latestRelease"]["artifacts"], 3);
  EXPECT_TRUE(dashboard["audit"][0]["metadata"].is_object());

  const json license = getJson("/api/client/edge/license");
  EXPECT_GT(license["license"]["key"].get<std::string>().size(), 10u);
  EXPECT_FALSE(license["quotas"].empty());
  EXPECT_FALSE(license["entitlements"].empty());
  EXPECT_FALSE(license["license"].contains("file")) << "the sandbox's file description stays inside";

  for (const char* product : {"edge", "vault"}) {
    SCOPED_TRACE(product);
    std::set<std::string> platforms;
    const json artifacts = getJson(std::string("/api/client/") + product + "/artifacts");
    for (const json& a : artifacts["artifacts"]) {
      platforms.insert(a["os"].get<std::string>() + "/" + a["arch"].get<std::string>());
    }
    EXPECT_TRUE(platforms.contains("linux/amd64"));
    EXPECT_TRUE(platforms.contains("windows/amd64"));
    EXPECT_TRUE(platforms.contains("any/any"));
    // Counts bundle types: each product needs at least two full bundles and one delta bundle.
    int full = 0;
    int delta = 0;
    const json feeds = getJson(std::string("/api/client/") + product + "/feeds");
    for (const json& b : feeds["bundles"]) {
      // A bool added to an int counts 1 for each match.
      full += b["bundleType"] == "full";
      delta += b["bundleType"] == "delta";
    }
    EXPECT_GE(full, 2);
    EXPECT_GE(delta, 1);
  }
}

TEST_F(SandboxTest, DownloadsHashToTheirAdvertisedDigests) {
  for (const char* product : {"edge", "vault"}) {
    const std::string base = std::string("/api/client/") + product;
    // Artifacts, feed bundles and the license are downloaded alike, each through its downloadUrl.
    json items = getJson(base + "/artifacts")["artifacts"];
    const json feeds = getJson(base + "/feeds");
    for (const json& bundle : feeds["bundles"]) items.push_back(bundle);
    json license = getJson(base + "/license")["license"];
    items.push_back(license);
    for (const json& item : items) {
      SCOPED_TRACE(item["downloadUrl"].get<std::string>());
      auto res =
          client_->Get(item["downloadUrl"].get<std::string>().c_str(), bearer(Sandbox::kToken));
      ASSERT_TRUE(res);
      ASSERT_EQ(res->status, 200);
      EXPECT_EQ(res->get_header_value("Content-Type"), "application/octet-stream");
      // The declared length matches the bytes received.
      EXPECT_EQ(res->get_header_value("Content-Length"), std::to_string(res->body.size()));
      const std::string disposition = res->get_header_value("Content-Disposition");
      EXPECT_TRUE(disposition.starts_with("attachment; filename=\"")) << disposition;
      if (item.contains("sha256")) {
        EXPECT_EQ(sha256Hex(res->body), item["sha256"]);
        // sizeMb is the size rounded up to whole MiB, by adding 2^20 − 1 and shifting right by 20.
        // For example, 1,048,577 bytes gives 2 and 13 bytes gives 1.
        EXPECT_EQ(item["sizeMb"], (res->body.size() + (1 << 20) - 1) >> 20);
      }
      // Where an item has a name, that exact name is the filename parameter.
      if (item.contains("name")) {
        EXPECT_EQ(disposition, "attachment; filename=\"" + item["name"].get<std::string>() + "\"");
      }
    }
    // The license file's link ends in .lic.
    EXPECT_TRUE(license["downloadUrl"].get<std::string>().ends_with(".lic"));
  }
  const json manifest = getJson("/api/client/edge/download-manifest");
  const json artifacts = getJson("/api/client/edge/artifacts")["artifacts"];
  EXPECT_EQ(manifest["product"], "edge");
  // The manifest lists as many artifacts as the artifacts endpoint, and the first digests match.
  ASSERT_EQ(manifest["artifacts"].size(), artifacts.size());
  EXPECT_EQ(manifest["artifacts"][0]["sha256"], artifacts[0]["sha256"]);
}

TEST_F(SandboxTest, LicenseReportTakesAnObjectOrNull) {
  // received is what the sandbox reports taking: two for the two-key object, zero for null and for
  // {}.
  struct Case {
    std::string body;
    int status;
    int received;  // -1: an error answer
  } cases[] = {
      {R"({"instances":7,"period":"2024-06"})", 200, 2},
      {"null\n", 200, 0},
      {"{}", 200, 0},
      {"[1,2]", 400, -1},
      {R"("text")", 400, -1},
      {"{not json", 400, -1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.body);
    auto res = client_->Post("/api/client/vault/license-report", bearer(Sandbox::kToken), c.body,
                             "application/json");
    ASSERT_TRUE(res);
    EXPECT_EQ(res->status, c.status);
    const json answer = json::parse(res->body);
    if (c.received >= 0) {
      EXPECT_EQ(answer, (json{{"ok", true}, {"received", c.received}}));
    } else {
      EXPECT_FALSE(answer["error"].get<std::string>().empty());
    }
  }
  auto res = client_->Post("/api/client/nope/license-report", bearer(Sandbox::kToken), "{}",
                           "application/json");
  ASSERT_TRUE(res);
  // An unknown product gets 404 even with a valid body.
  EXPECT_EQ(res->status, 404);
}

TEST_F(SandboxTest, StopsCleanlyOnSignal) {
  // The status returned by stop() must be a normal exit with code 0, not a death by signal.
  const int status = sandbox_->stop();
  ASSERT_TRUE(WIFEXITED(status)) << status;
  EXPECT_EQ(WEXITSTATUS(status), 0);
}

TEST_F(SandboxTest, DataFileVariesTheTenant) {
  // Three chunks and an odd tail, so the generator's offsets are exercised off word boundaries.
  const std::uint64_t size = 3 * 256 * 1024 + 13;
  // A tenant with one product whose id holds a space and a slash, one generated artifact, and a
  // license file with a non-ASCII, quoted name.
  const json data = {
      {"tenant", {{"id", "t1"}, {"name", "Quarry Works"}, {"slug", "quarry"}}},
      {"users", {{{"email", "Ops@Quarry.Test"}, {"password", "pw"}}}},
      {"tokens", {{{"token", "seeded-1"}, {"email", "ops@quarry.test"}}}},
      {"products",
       {{{"id", "a b/c"},
         {"name", "Odd Id"},
         {"artifacts",
          {{{"id", "big"},
            {"name", "big.bin"},
            {"version", "1.0"},
            {"file", {{"size", size}, {"seed", "s"}}}}}},
         {"license", {{"key", "k"}, {"file", {{"name", "réglé \"q\".lic"}, {"text", "L\n"}}}}}}}},
  };
  TempDir dir;
  const std::string dataPath = dir.file("tenant.json");
  writeFile(dataPath, data.dump());
  // The running sandbox is dropped before another one starts with the data file.
  sandbox_.reset();
  startWith({"--data", dataPath});

  // The seeded token acts as the lower-cased email.
  const json boot = getJson("/api/bootstrap", "seeded-1");
  EXPECT_EQ(boot["tenant"]["name"], "Quarry Works");
  EXPECT_EQ(boot["actor"]["email"], "ops@quarry.test");
  EXPECT_EQ(boot["actor"]["scope"], "client");

  // The id is percent-encoded as one segment, both in the API path and in the download link.
  const json artifact = getJson("/api/client/a%20b%2Fc/artifacts", "seeded-1")["artifacts"][0];
  ASSERT_EQ(artifact["downloadUrl"], "/downloads/a%20b%2Fc/big.bin");
  auto full = client_->Get("/downloads/a%20b%2Fc/big.bin", bearer("seeded-1"));
  ASSERT_TRUE(full);
  ASSERT_EQ(full->body.size(), size);
  EXPECT_EQ(sha256Hex(full->body), artifact["sha256"]);
  // 786,445 bytes round up to 1 MiB.
  EXPECT_EQ(artifact["sizeMb"], 1);

  // A range is the slice of the whole file, cut at its end; one wholly past the end is refused.
  const std::string whole = full->body;
  // Ranges are inclusive: 262141-524300 is 262,160 bytes. An end past the last byte is cut there,
  // so 786430 onward leaves 15 bytes. -7 means the last seven bytes, a start equal to the size
  // gets 416, and a multi-range request gets the whole file with 200.
  struct RangeCase {
    std::string range;
    int status;
    std::string body;
  } ranges[] = {
      {"bytes=262141-524300", 206, whole.substr(262141, 524300 - 262141 + 1)},
      {"bytes=786430-999999999", 206, whole.substr(786430)},
      {"bytes=-7", 206, whole.substr(whole.size() - 7)},
      {"bytes=" + std::to_string(size) + "-", 416, ""},
      {"bytes=0-1,5-9", 200, whole},
  };
  for (const RangeCase& c : ranges) {
    SCOPED_TRACE(c.range);
    httplib::Headers headers = bearer("seeded-1");
    headers.emplace("Range", c.range);
    auto part = client_->Get("/downloads/a%20b%2Fc/big.bin", headers);
    ASSERT_TRUE(part);
    EXPECT_EQ(part->status, c.status);
    // A 416 body is not compared.
    if (c.status != 416) {
      // Compared with == inside EXPECT_TRUE, so a mismatch prints only the size instead of the
      // bytes.
      EXPECT_TRUE(part->body == c.body) << part->body.size() << " bytes";
    }
  }

  // A name that is not plain ASCII gets an ASCII stand-in and its exact RFC 5987 form.
  const json license = getJson("/api/client/a%20b%2Fc/license", "seeded-1")["license"];
  auto doc = client_->Get(license["downloadUrl"].get<std::string>().c_str(), bearer("seeded-1"));
  ASSERT_TRUE(doc);
  EXPECT_EQ(doc->body, "L\n");
  // Read through curl to get the header exactly as sent. The plain filename turns each byte of é
  // and each quote into an underscore, and filename* carries the UTF-8 name percent-encoded.
  EXPECT_EQ(rawHeader(sandbox_->baseURL() + license["downloadUrl"].get<std::string>(), "seeded-1",
                      "Content-Disposition"),
            "attachment; filename=\"r__gl__ _q_.lic\"; "
            "filename*=UTF-8''r%C3%A9gl%C3%A9%20%22q%22.lic");

  // The same generated bytes come back on every start: the seed alone decides them.
  sandbox_.reset();
  // Restarted on the same data, the generated file comes back identical.
  startWith({"--data", dataPath});
  auto again = client_->Get("/downloads/a%20b%2Fc/big.bin", bearer("seeded-1"));
  ASSERT_TRUE(again);
  EXPECT_TRUE(again->body == whole);
}

// The client's own portal code against the sandbox: every answer decodes into its records.
TEST_F(SandboxTest, APIClientTalksToTheSandbox) {
  // A client without a token; a wrong password returns the portal's message as the error.
  auto refused = api::NewAPIClient(sandbox_->baseURL(), "");
  ASSERT_TRUE(refused) << refused.error().message;
  auto wrong = refused->Login(Sandbox::kEmail, "not the password");
  ASSERT_FALSE(wrong);
  EXPECT_EQ(wrong.error().message, "invalid email or password");

  // Spaces and a trailing slash around the base URL are accepted.
  auto client = api::NewAPIClient(" " + sandbox_->baseURL() + "/ ", "");
  ASSERT_TRUE(client) << client.error().message;
  auto session = client->Login(" Demo@Example.COM ", Sandbox::kPassword);
  ASSERT_TRUE(session) << session.error().message;
  EXPECT_EQ(session->Actor.Scope, "client");
  // Login keeps the session token in the client for the later calls.
  EXPECT_EQ(client->token(), session->Token);

  auto bootstrap = client->Bootstrap();
  ASSERT_TRUE(bootstrap) << bootstrap.error().message;
  EXPECT_EQ(bootstrap->Tenant.Name, "Northwind Labs");
  EXPECT_EQ(bootstrap->Actor.Email, Sandbox::kEmail);
  // Products is optional in the record and must be present here.
  ASSERT_TRUE(bootstrap->Products);
  ASSERT_EQ(bootstrap->Products->size(), 2u);

  for (const api::Product& product : *bootstrap->Products) {
    SCOPED_TRACE(product.ID);
    auto dashboard = client->Dashboard(product.ID);
    ASSERT_TRUE(dashboard) << dashboard.error().message;
    EXPECT_FALSE(dashboard->LatestRelease.Version.empty());
    EXPECT_GT(dashboard->License.DaysLeft, 0);
    auto releases = client->Releases(product.ID);
    ASSERT_TRUE(releases) << releases.error().message;
    auto artifacts = client->Artifacts(product.ID);
    ASSERT_TRUE(artifacts) << artifacts.error().message;
    ASSERT_TRUE(artifacts->Artifacts);
    for (const api::Artifact& artifact : *artifacts->Artifacts) {
      EXPECT_EQ(artifact.SHA256.size(), 64u);
      EXPECT_GE(artifact.SizeMB, 1);
    }
    // The first artifact through the verified download: digest, length and name all agree.
    const api::Artifact& first = artifacts->Artifacts->front();
    TempDir dir;
    // The output is a directory (trailing slash), so the file takes the server's name; the
    // expected digest is checked and progress stays quiet.
    auto download = client->Download({.url = first.DownloadURL,
                                      .output = dir.path() + "/",
                                      .fallbackName = "fallback.bin",
                                      .expectedSHA = first.SHA256,
                                      .quiet = true});
    ASSERT_TRUE(download) << download.error().message;
    EXPECT_TRUE(download->Verified);
    EXPECT_EQ(download->RemoteName, first.Name);
    EXPECT_EQ(download->Path, dir.file(first.Name));
    // The whole body arrived: the bytes written equal the declared length.
    EXPECT_EQ(download->ContentLength, download->Bytes);
    auto license = client->License(product.ID);
    ASSERT_TRUE(license) << license.error().message;
    EXPECT_GT(license->License.Key.size(), 10u);
    auto feeds = client->Feeds(product.ID);
    ASSERT_TRUE(feeds) << feeds.error().message;
    auto manifest = client->Manifest(product.ID);
    ASSERT_TRUE(manifest) << manifest.error().message;
    // The manifest comes back as a generic JSON value, looked up by key.
    ASSERT_NE(manifest->find("product"), nullptr);
    EXPECT_EQ(manifest->find("product")->text(), product.ID);
    // A one-key object is enough for the upload to succeed.
    brelvix::json::JsonValue usage;
    usage.set("instances", brelvix::json::JsonValue::integer(3));
    auto report = client->UploadLicenseReport(product.ID, usage);
    EXPECT_TRUE(report) << report.error().message;
  }
  // An id with a space and a slash is sent as one segment and named back in the error.
  auto missing = client->Dashboard("no such/product");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().message, "product \"no such/product\" not found");
}

TEST(SandboxCommandLine, RefusesBadArguments) {
  TempDir dir;
  const std::string notAnObject = dir.file("tenant.json");
  writeFile(notAnObject, "\"just a string\"");
  // Each start must fail with a message that contains the given text. Addresses other than
  // loopback need --allow-remote, the address needs a port in range, and unknown flags and
  // unreadable or non-object data files are refused.
  struct Case {
    std::vector<std::string> args;
    std::string message;
  } cases[] = {
      {{"--listen", "0.0.0.0:0"}, "without --allow-remote"},
      {{"--listen", "192.0.2.1:8080"}, "without --allow-remote"},
      {{"--listen", "127.0.0.1"}, "invalid --listen address \"127.0.0.1\""},
      {{"--listen", "127.0.0.1:70000"}, "invalid --listen address"},
      {{"--bogus"}, "unknown argument \"--bogus\""},
      {{"--data", "/nonexistent/tenant.json"}, "cannot read data file /nonexistent/tenant.json"},
      {{"--data", notAnObject}, "must hold a JSON object"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.message);
    auto started = Sandbox::start(c.args);
    ASSERT_FALSE(started);
    EXPECT_NE(started.error().message.find(c.message), std::string::npos)
        << started.error().message;
  }
}

// A second sandbox on the port of a running one must not share it: the kernel would split the
// connections between the two.
TEST(SandboxCommandLine, RefusesAPortInUseAndTheFirstKeepsServing) {
  auto first = Sandbox::start();
  ASSERT_TRUE(first) << first.error().message;
  // The second sandbox is given the exact address the first one holds.
  const std::string address = "127.0.0.1:" + std::to_string(first->port());

  ProcessOptions options;
  options.args = {"--listen", address};
  // The timeout ends a second sandbox that kept running instead of exiting.
  options.timeout = std::chrono::seconds(20);
  const ProcessResult second = runProcess(BRELVIX_SANDBOX_BINARY, options);
  EXPECT_FALSE(second.timedOut) << "the second sandbox kept running: " << second.out;
  EXPECT_EQ(second.exitCode, 1);
  EXPECT_EQ(second.out, "");
  EXPECT_EQ(second.err,
            "brelvix-sandbox: cannot listen on " + address + ": address already in use\n");

  // Every request, each on a connection of its own, reaches the first.
  for (int i = 0; i < 20; ++i) {
    // A new client per request gives each request a fresh connection.
    httplib::Client client("127.0.0.1", first->port());
    auto res = client.Get("/api/bootstrap", bearer(Sandbox::kToken));
    ASSERT_TRUE(res) << "request " << i;
    EXPECT_EQ(res->status, 200) << "request " << i;
  }
}

// The program holds no path of the machine it was built on: a copy elsewhere takes the tenant
// file beside itself.
TEST(SandboxCommandLine, TakesTheTenantBesideTheProgram) {
  namespace fs = std::filesystem;
  TempDir dir;
  const std::string program = dir.file("brelvix-sandbox");
  // The copy sits in a directory with no tenant file, so the data path it reports lies beside the
  // copy.
  fs::copy_file(BRELVIX_SANDBOX_BINARY, program);
  // This running sandbox holds a port, so the copy, once its data loads, fails at the socket
  // instead of serving.
  auto busy = Sandbox::start();
  ASSERT_TRUE(busy) << busy.error().message;
  ProcessOptions options;
  options.args = {"--listen", "127.0.0.1:" + std::to_string(busy->port())};

  const ProcessResult alone = runProcess(program, options);
  // Without the tenant file, it stops at reading the data.
  EXPECT_EQ(alone.exitCode, 1);
  EXPECT_NE(alone.err.find("cannot read data file " + dir.file("tenant.json")), std::string::npos)
      << alone.err;

  // With the tenant beside it, it loads it and gets as far as the socket, which a running
  // sandbox holds: the data is read before the port is bound.
  fs::copy_file(Sandbox::defaultDataPath(), dir.file("tenant.json"));
  const ProcessResult beside = runProcess(program, options);
  EXPECT_EQ(beside.exitCode, 1);
  EXPECT_NE(beside.err.find("cannot listen on"), std::string::npos) << beside.err;
}

TEST(SandboxCommandLine, UsageLineNamesEveryFlag) {
  ProcessOptions options;
  options.args = {"--help"};
  const ProcessResult help = runProcess(BRELVIX_SANDBOX_BINARY, options);
  EXPECT_EQ(help.exitCode, 0);
  // Only the first line of the help output is searched for the flags.
  const std::string usage = help.out.substr(0, help.out.find('\n'));
  for (const char* flag : {"[--listen HOST:PORT]", "[--data FILE]", "[--allow-remote]",
                           "[--cut-after BYTES]", "[--help]"}) {
    EXPECT_NE(usage.find(flag), std::string::npos) << flag << " missing from: " << usage;
  }
  // The help text holds no path of the source tree.
  EXPECT_EQ(help.out.find(BRELVIX_SOURCE_DIR), std::string::npos) << help.out;
}

}  // namespace
}  // namespace brelvix::support
