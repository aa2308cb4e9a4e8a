#include "api/api_client.h"

#include "api/api_error.h"
#include "download/download.h"
#include "http/http.h"
#include "http/url.h"
#include "json/json_writer.h"
#include "json/record_json.h"
#include "util/path_escape.h"
#include "util/quote.h"
#include "util/strings.h"

namespace brelvix::api {
namespace {

bool isSuccess(long status) { return status >= 200 && status <= 299; }

// Takes a JSON answer: a good one is decoded as it arrives and the transfer stops as soon as its
// first value is complete, so nothing after it is read and the body is never held whole; a good
// answer still unfinished after `limit` bytes is refused. Of a failed answer the first MiB is kept.
class JsonAnswerSink final : public http::HttpSink {
 public:
  JsonAnswerSink(json::detail::StreamDecoder& decoder, std::size_t limit)
      : decoder_(decoder), limit_(limit) {}

  Next onResponse(const http::HttpResponse& response) override {
    response_ = response;
    answered_ = true;
    return Next::Continue;
  }

  Next onBody(std::string_view chunk) override {
    if (!isSuccess(response_.status)) return errorBody_.add(chunk) ? Next::Continue : Next::Stop;
    const std::size_t room = limit_ - received_;
    const bool over = chunk.size() > room;
    if (over) chunk = chunk.substr(0, room);
    received_ += chunk.size();
    if (decoder_.feed(chunk)) return Next::Stop;
    tooLarge_ = over;
    return over ? Next::Stop : Next::Continue;
  }

  bool answered() const { return answered_; }
  bool tooLarge() const { return tooLarge_; }
  const http::HttpResponse& response() const { return response_; }
  const std::string& errorBody() const { return errorBody_.text(); }

 private:
  json::detail::StreamDecoder& decoder_;
  std::size_t limit_;
  std::size_t received_ = 0;
  bool tooLarge_ = false;
  http::HttpResponse response_;
  bool answered_ = false;
  http::ErrorBody errorBody_;
};

// "256 MiB", or the bytes when the limit is no whole number of MiB.
std::string sizeText(std::size_t bytes) {
  constexpr std::size_t kMiB = 1024 * 1024;
  if (bytes % kMiB == 0) return std::to_string(bytes / kMiB) + " MiB";
  return std::to_string(bytes) + " bytes";
}

std::string lowerASCII(std::string s) {
  for (char& c : s) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return s;
}

// Whether a download address is the portal's own: relative, or on the base URL's scheme, host
// and port. Only then does the session token go with it.
bool isPortalAddress(std::string_view url, std::string_view baseURL) {
  if (!url.starts_with("http://") && !url.starts_with("https://")) return true;
  auto target = http::parseURL(url);
  auto base = http::parseURL(baseURL);
  if (!target || !base) return false;
  return target->scheme == base->scheme &&
         lowerASCII(target->hostname()) == lowerASCII(base->hostname()) &&
         target->portOrDefault() == base->portOrDefault();
}

std::string productPath(std::string_view productID, std::string_view what) {
  return "/api/client/" + util::escapePathSegment(productID) + std::string(what);
}

}  // namespace

Error decodeAPIError(const http::HttpResponse& response, std::string_view body) {
  std::string message;
  // Only a body that is one JSON value, and nothing else, is the portal's error record.
  if (auto apiError = json::decodeRecord<APIError>(body, json::JsonExtent::WholeText);
      apiError && !apiError->Error.empty()) {
    message = apiError->Error;
  } else {
    message = std::string(util::trimSpace(body));
  }
  if (message.empty()) message = response.statusText();
  return Error{std::move(message), ErrorKind::Status, response.status};
}

APIClient::APIClient(std::string baseURL, std::string token,
                     std::unique_ptr<http::HttpClient> client)
    : baseURL_(std::move(baseURL)), token_(std::move(token)), client_(std::move(client)) {}
APIClient::APIClient(APIClient&&) noexcept = default;
APIClient& APIClient::operator=(APIClient&&) noexcept = default;
APIClient::~APIClient() = default;

Result<APIClient> NewAPIClient(std::string_view portalURL, std::string_view token) {
  return NewAPIClient(portalURL, token, http::newHttpClient());
}

Result<APIClient> NewAPIClient(std::string_view portalURL, std::string_view token,
                               std::unique_ptr<http::HttpClient> http) {
  std::string_view base = util::trimSpace(portalURL);
  while (base.ends_with('/')) base.remove_suffix(1);
  if (base.empty()) return fail("portal URL is required");
  // Go's url.Parse gives "localhost:8080" the scheme "localhost" and no host: refused here.
  auto parts = http::parseURL(base);
  if (!parts || parts->scheme.empty() || parts->host.empty()) {
    return fail("invalid portal URL " + util::quote(base));
  }
  return APIClient(std::string(base), std::string(util::trimSpace(token)), std::move(http));
}

std::string APIClient::absURL(std::string_view path) const {
  if (path.starts_with("http://") || path.starts_with("https://")) return std::string(path);
  std::string url = baseURL_;
  if (!path.starts_with('/')) url += '/';
  url += path;
  return url;
}

template <class R>
Result<R> APIClient::doJSON(std::string_view method, std::string_view path, std::string body) {
  http::HttpRequest request;
  request.method = std::string(method);
  request.url = absURL(path);
  if (!token_.empty()) request.headers.push_back({"Authorization", "Bearer " + token_});
  request.headers.push_back({"Accept", "application/json"});
  if (method == "POST") {
    request.headers.push_back({"Content-Type", "application/json"});
    request.body = std::move(body);
  }
  request.timing = http::HttpTiming::Exchange;

  R result{};
  json::detail::StreamDecoder decoder(&result, json::detail::opsOf<R>(),
                                      json::JsonExtent::FirstValue);
  JsonAnswerSink sink(decoder, maxAnswerBody_);
  const Status sent = client_->send(request, sink);
  // A failed answer is reported by its own text even when its body broke off: what was read of
  // it is used.
  if (sink.answered() && !isSuccess(sink.response().status)) {
    return fail(decodeAPIError(sink.response(), sink.errorBody()));
  }
  const std::string word = request.method.substr(0, 1) + util::toLower(request.method.substr(1));
  if (sink.tooLarge()) {
    return fail(
        word + " " + util::quote(request.url) + ": answer larger than " + sizeText(maxAnswerBody_),
        ErrorKind::Decode);
  }
  // Small as it may be, an answer that would take far more memory than its size is refused too.
  if (decoder.overBudget()) {
    return fail(word + " " + util::quote(request.url) + ": answer " + json::decodeBudgetRule(),
                ErrorKind::Decode);
  }
  if (!sent) return fail(sent.error());
  if (auto decoded = decoder.finish(); !decoded) return fail(decoded.error());
  return result;
}

template <class R>
Result<R> APIClient::getJSON(std::string_view path) {
  return doJSON<R>("GET", path, {});
}

template <class R>
Result<R> APIClient::postJSON(std::string_view path, std::string body) {
  return doJSON<R>("POST", path, std::move(body));
}

Result<Session> APIClient::Login(std::string_view email, std::string_view password) {
  // The login body's members go out in this order, not sorted: write them one by one.
  std::string body;
  json::JsonWriter w(body, json::JsonWriter::Layout::Compact);
  w.beginObject();
  w.key("email");
  w.string(util::toLower(util::trimSpace(email)));
  w.key("method");
  w.string("password");
  w.key("password");
  w.string(password);
  w.endObject();
  body += '\n';

  auto session = postJSON<Session>("/api/auth/login", std::move(body));
  if (!session) return fail(session.error());
  if (session->Actor.Scope == "vendor" || session->Mode == "vendor") {
    return fail("brelvix CLI is client-only; use the web portal for vendor administration");
  }
  if (util::trimSpace(session->Token).empty()) {
    return fail("login response did not include a session token");
  }
  token_ = session->Token;
  return session;
}

Result<api::Bootstrap> APIClient::Bootstrap() { return getJSON<api::Bootstrap>("/api/bootstrap"); }

Result<api::Dashboard> APIClient::Dashboard(std::string_view productID) {
  return getJSON<api::Dashboard>(productPath(productID, "/dashboard"));
}

Result<ReleasesResponse> APIClient::Releases(std::string_view productID) {
  return getJSON<ReleasesResponse>(productPath(productID, "/releases"));
}

Result<ArtifactsResponse> APIClient::Artifacts(std::string_view productID) {
  return getJSON<ArtifactsResponse>(productPath(productID, "/artifacts"));
}

Result<LicenseResponse> APIClient::License(std::string_view productID) {
  return getJSON<LicenseResponse>(productPath(productID, "/license"));
}

Result<FeedsResponse> APIClient::Feeds(std::string_view productID) {
  return getJSON<FeedsResponse>(productPath(productID, "/feeds"));
}

Result<json::JsonValue> APIClient::Manifest(std::string_view productID) {
  return getJSON<json::JsonValue>(productPath(productID, "/download-manifest"));
}

Status APIClient::UploadLicenseReport(std::string_view productID, const json::JsonValue& report) {
  // The answer must be an object (or null); its content is dropped.
  auto answer = postJSON<json::JsonValue>(productPath(productID, "/license-report"),
                                          json::compactJSON(report));
  if (!answer) return fail(answer.error());
  return {};
}

Result<download::DownloadResult> APIClient::Download(const download::DownloadRequest& request) {
  download::FetchTarget target;
  target.url = absURL(request.url);
  target.failedAnswer = decodeAPIError;
  if (!token_.empty() && isPortalAddress(request.url, baseURL_)) {
    target.headers.push_back({"Authorization", "Bearer " + token_});
  }
  return download::fetch(*client_, target, request);
}

}  // namespace brelvix::api
