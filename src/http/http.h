#pragma once

// The HTTP transport of the client: a small interface of our own, so that the commands never see
// the library below it (libcurl here; WinHTTP could serve a Windows build). Requests stream their
// answer into a sink; nothing here buffers a body.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "util/result.h"

namespace brelvix::http {

struct HttpHeader {
  std::string name;
  std::string value;
};

// How the time limits apply to one exchange.
enum class HttpTiming {
  // One limit on the whole exchange: connecting, redirects, sending, headers and body.
  Exchange,
  // A limit on connecting and receiving the final headers, then a limit on silence: the body may
  // take as long as it keeps moving, and fails when no byte arrives within the idle limit.
  Stream,
};

struct HttpRequest {
  std::string method = "GET";  // GET or POST
  std::string url;
  // Sent as given, and nothing else of ours. Authorization is dropped on a redirect to a host
  // that is neither the first host nor one of its subdomains, or from https to http.
  std::vector<HttpHeader> headers;
  std::string body;  // POST only; its length is sent as Content-Length
  HttpTiming timing = HttpTiming::Exchange;
};

// The final answer (after redirects), as the sink first sees it.
struct HttpResponse {
  long status = 0;
  std::string reason;               // the server's own phrase, used only for unknown codes
  std::vector<HttpHeader> headers;  // in the order received
  std::string url;                  // the address that gave this answer
  bool decoded = false;             // the body came compressed and is delivered decompressed
  // Length of the body as delivered, from Content-Length; -1 when none was announced, when the
  // body is chunked, and when it came compressed.
  std::int64_t contentLength = -1;

  // The value of the first header of that name (any letter case); nullopt when there is none.
  std::optional<std::string_view> header(std::string_view name) const;
  // The status code, a space and the standard reason phrase: "404 Not Found".
  std::string statusText() const;
};

// The standard reason phrase of a status code, as Go's http.StatusText; empty when unknown.
std::string_view statusReason(long code);

// Receives one answer: the headers once, then the body in chunks as they arrive. Either call may
// stop the transfer; a sink that stops for a failure keeps the reason itself.
class HttpSink {
 public:
  enum class Next { Continue, Stop };
  virtual ~HttpSink() = default;
  virtual Next onResponse(const HttpResponse& response) = 0;
  virtual Next onBody(std::string_view chunk) = 0;
};

// No more than this much of a failed answer's body is read: enough for any message, and a
// portal that sends more cannot fill the memory.
inline constexpr std::size_t kMaxErrorBody = 1024 * 1024;

// Collects the body of a failed answer up to kMaxErrorBody.
class ErrorBody {
 public:
  // Adds a chunk; false once the cap is reached and the transfer should stop.
  bool add(std::string_view chunk);
  const std::string& text() const { return text_; }

 private:
  std::string text_;
};

// Why an exchange got no whole answer: the detail of its Transport error, so that a caller may
// tell the failures worth another try (the link, not the request) from the rest.
enum class TransportFault : long {
  Other = 0,  // TLS, name resolution, protocol, redirects: trying again would not help
  Refused,    // the connection could not be made
  Reset,      // the connection broke (reset, closed early, send or receive failed)
  TimedOut,   // a time limit passed: connecting, awaiting the headers, or silence in the body
  CutShort,   // the body ended before its announced length
};

struct HttpLimits {
  std::chrono::milliseconds exchange{60000};  // Exchange: the whole exchange
  std::chrono::milliseconds headers{60000};   // Stream: connecting and the final headers
  std::chrono::milliseconds idle{60000};      // Stream: the longest silence during the body
};

// One HTTP client: one connection cache, reused by its requests, one request at a time.
class HttpClient {
 public:
  virtual ~HttpClient() = default;
  // Sends the request, following up to 10 redirects, and streams the final answer into the sink.
  // A failure to get a whole answer (connection, TLS, time limit, redirects, a body cut short)
  // is an Error of kind Transport reading like Go's: `Get "URL": reason`. When the sink stops the
  // transfer, send succeeds.
  virtual Status send(const HttpRequest& request, HttpSink& sink) = 0;
  // A new client with the same limits and a connection cache of its own, for requests that run
  // on another thread beside this client's.
  virtual std::unique_ptr<HttpClient> another() const = 0;
};

// The platform's HTTP client: proxies from the environment, TLS from the system's trust store
// (SSL_CERT_FILE and SSL_CERT_DIR override it), compressed answers decoded.
std::unique_ptr<HttpClient> newHttpClient(HttpLimits limits = {});

// The proxy for a request URL by Go's rules (HTTP_PROXY, HTTPS_PROXY, NO_PROXY, upper case
// first, then lower case); empty for none. Loopback hosts are never proxied. `getenv` reads
// one environment variable.
std::string proxyForURL(std::string_view url,
                        const std::function<std::optional<std::string>(const char*)>& getenv);

// A proxy address as the transport hands it on: the credentials of its user part travel apart
// from the address, so that nothing which names the proxy can show them.
struct ProxyAddress {
  std::string url;  // scheme://host:port, the port spelled out; no user part, no path
  // Percent-decoded from the address's user part; nullopt when it has none. A user part
  // without ":" has an empty password.
  std::optional<std::string> user;
  std::string password;

  // The address as messages show it: "http://***@host:port" when it carries credentials.
  std::string shown() const;
};

// Splits a proxy address that proxyForURL returned. The port is the scheme's default when none
// is written (80 for http, as Go dials it, where curl alone would take 1080).
ProxyAddress splitProxyAddress(std::string_view proxy);

// Whether a header set on a request to `from` may follow a redirect to `to`: the same host or
// one of its subdomains, and no step down from https to http.
bool sameOriginForCredentials(std::string_view from, std::string_view to);

}  // namespace brelvix::http
