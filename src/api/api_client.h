#pragma once

#include <cstddef>
#include <iosfwd>
#include <memory>
#include <string>
#include <string_view>

#include "api/records.h"
#include "download/download_result.h"
#include "json/json_value.h"
#include "util/result.h"

namespace brelvix::download {
struct DownloadRequest;  // download/download.h
}

namespace brelvix::http {
class HttpClient;  // http/http.h
}

namespace brelvix::api {

// A good answer of a JSON request whose first value is not complete within this many bytes is
// refused; far above any real catalogue, it keeps a hostile portal from filling the memory.
inline constexpr std::size_t kMaxAnswerBody = 256 * 1024 * 1024;

// The one way to talk to the portal: its base URL, the session token and one HTTP client.
// Every operation sends exactly one request (apart from redirects) and blocks until its answer is
// decoded or the time limit passes. A failed answer becomes an Error whose message is the
// portal's own text.
class APIClient {
 public:
  APIClient(APIClient&&) noexcept;
  APIClient& operator=(APIClient&&) noexcept;
  ~APIClient();

  // POST /api/auth/login. Refuses vendor accounts and answers without a token; on success the
  // client carries the new token.
  Result<Session> Login(std::string_view email, std::string_view password);
  Result<api::Bootstrap> Bootstrap();
  Result<api::Dashboard> Dashboard(std::string_view productID);
  Result<ReleasesResponse> Releases(std::string_view productID);
  Result<ArtifactsResponse> Artifacts(std::string_view productID);
  Result<LicenseResponse> License(std::string_view productID);
  Result<FeedsResponse> Feeds(std::string_view productID);
  // The download manifest: a free-form object (or null).
  Result<json::JsonValue> Manifest(std::string_view productID);
  Status UploadLicenseReport(std::string_view productID, const json::JsonValue& report);

  // One verified download by the download engine (download/download.h), with the session token
  // when the address is the portal's own: relative, or on the base URL's scheme, host and port.
  Result<download::DownloadResult> Download(const download::DownloadRequest& request);

  // The request address of a path: absolute http(s) addresses unchanged, others joined to the base.
  std::string absURL(std::string_view path) const;
  const std::string& baseURL() const { return baseURL_; }
  const std::string& token() const { return token_; }
  // Lowers the answer limit below kMaxAnswerBody (tests do, to reach it quickly).
  void setMaxAnswerBody(std::size_t bytes) { maxAnswerBody_ = bytes; }

 private:
  friend Result<APIClient> NewAPIClient(std::string_view portalURL, std::string_view token,
                                        std::unique_ptr<http::HttpClient> http);
  template <class R>
  Result<R> getJSON(std::string_view path);
  template <class R>
  Result<R> postJSON(std::string_view path, std::string body);
  template <class R>
  Result<R> doJSON(std::string_view method, std::string_view path, std::string body);
  APIClient(std::string baseURL, std::string token, std::unique_ptr<http::HttpClient> client);

  std::string baseURL_;
  std::string token_;
  std::unique_ptr<http::HttpClient> client_;
  std::size_t maxAnswerBody_ = kMaxAnswerBody;
};

// Validates the portal address (a scheme and a host are required) and makes a client; no request
// is made. Fails with "portal URL is required" or "invalid portal URL %q".
Result<APIClient> NewAPIClient(std::string_view portalURL, std::string_view token);

// The same over a given HTTP client (tests pass one with short time limits).
Result<APIClient> NewAPIClient(std::string_view portalURL, std::string_view token,
                               std::unique_ptr<http::HttpClient> http);

}  // namespace brelvix::api
