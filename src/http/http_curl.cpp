#include <curl/curl.h>

#include <cstdlib>
#include <exception>
#include <mutex>

#include "http/http.h"
#include "http/url.h"
#include "platform/environment.h"
#include "platform/fs.h"
#include "platform/http_options.h"
#include "platform/platform.h"
#include "util/quote.h"
#include "util/strings.h"

namespace brelvix::http {
namespace {

using Clock = std::chrono::steady_clock;

// curl's receive buffers. A download's body (Stream) at 1 MiB: a verified download to memory ran
// 8 to 12% faster than at 256 KiB (fewer, larger hand-overs to the hashing thread), for 0.7 MiB
// more memory. Answers, decoded as they arrive, keep 256 KiB.
constexpr long kStreamBufferSize = 1024 * 1024;
constexpr long kExchangeBufferSize = 256 * 1024;
constexpr int kMaxRedirects = 10;

struct EasyDeleter {
  void operator()(CURL* handle) const { curl_easy_cleanup(handle); }
};
using EasyHandle = std::unique_ptr<CURL, EasyDeleter>;

struct HeaderListDeleter {
  void operator()(curl_slist* list) const { curl_slist_free_all(list); }
};
using HeaderList = std::unique_ptr<curl_slist, HeaderListDeleter>;

// curl_global_init is not thread-safe and must run once, before the first handle.
void globalInit() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

std::string_view trimLine(std::string_view s) {
  while (!s.empty() &&
         (s.back() == '\r' || s.back() == '\n' || s.back() == ' ' || s.back() == '\t')) {
    s.remove_suffix(1);
  }
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  return s;
}

// Go's request method in a transport error: "Get", "Post".
std::string methodWord(std::string_view method) {
  std::string word;
  for (std::size_t i = 0; i < method.size(); ++i) {
    const char c = method[i];
    if (i == 0) {
      word += (c >= 'a' && c <= 'z') ? static_cast<char>(c - 32) : c;
    } else {
      word += util::lowerASCII(c);
    }
  }
  return word;
}

std::string describeLimit(std::chrono::milliseconds limit) {
  if (limit.count() == 1000) return "1 second";
  if (limit.count() % 1000 == 0) return std::to_string(limit.count() / 1000) + " seconds";
  return std::to_string(limit.count()) + " milliseconds";
}

// The state of one request/answer exchange, shared with curl's callbacks. Callbacks never throw
// into C: they note a failure here and return a short count, which makes curl abort.
struct Transfer {
  HttpSink* sink = nullptr;
  HttpTiming timing = HttpTiming::Exchange;
  const HttpLimits* limits = nullptr;
  Clock::time_point start;
  std::string url;

  HttpResponse response;
  bool inHeaders = false;
  bool headersDone = false;  // the final answer's header block is complete
  bool redirect = false;     // this answer is a redirect we follow: its body is dropped
  bool delivered = false;    // the sink has had onResponse
  bool forwarded = false;    // an http:// request through an HTTP proxy, which answers for it
  bool proxyChallenged = false;  // the proxy asked for credentials (407) in this exchange
  bool proxyRefused = false;     // this answer is the proxy's refusal: its body is dropped
  bool stopped = false;      // the sink stopped the transfer
  std::string failure;       // why a callback aborted the transfer
  TransportFault fault = TransportFault::Other;
  Clock::time_point lastByte;
  curl_off_t lastCount = 0;
};

bool isRedirectStatus(long status) {
  return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

void finishHeaders(Transfer& t) {
  const HttpResponse& r = t.response;
  if (r.status < 200) return;  // an interim answer (100 Continue); the real one follows
  t.headersDone = true;
  t.lastByte = Clock::now();
  // curl answers a 407 with the credentials it has and reads on; a 407 that is the final answer
  // is a refusal. Some proxies (tinyproxy) refuse wrong credentials with a 401 of their own: a
  // 401 after the challenge is the proxy's when it lacks the Via header that a proxy must add to
  // every answer it passes on from the server.
  if (t.forwarded && r.status == 407) t.proxyChallenged = true;
  t.proxyRefused = t.forwarded &&
                   (r.status == 407 || (r.status == 401 && t.proxyChallenged && !r.header("Via")));
  auto location = r.header("Location");
  // A 3xx without a Location is an answer of its own, as in Go.
  t.redirect = isRedirectStatus(r.status) && location && !location->empty();
}

// The announced length of the delivered body, as Go's Response.ContentLength.
std::int64_t announcedLength(const HttpResponse& r) {
  // These answers have no body, whatever their headers say.
  if (r.status < 200 || r.status == 204 || r.status == 304) return 0;
  if (r.decoded || r.header("Transfer-Encoding")) return -1;
  auto value = r.header("Content-Length");
  if (!value) return -1;
  const std::string_view digits = trimLine(*value);
  if (digits.empty() || digits.size() > 18) return -1;
  std::int64_t n = 0;
  for (char c : digits) {
    if (c < '0' || c > '9') return -1;
    n = n * 10 + (c - '0');
  }
  return n;
}

bool deliver(Transfer& t) {
  t.delivered = true;
  t.response.url = t.url;
  if (auto encoding = t.response.header("Content-Encoding")) {
    const std::string_view e = trimLine(*encoding);
    t.response.decoded = !e.empty() && !util::equalFoldASCII(e, "identity");
  }
  t.response.contentLength = announcedLength(t.response);
  return t.sink->onResponse(t.response) == HttpSink::Next::Continue;
}

size_t onHeader(char* data, size_t size, size_t count, void* user) {
  auto& t = *static_cast<Transfer*>(user);
  const std::size_t n = size * count;
  try {
    std::string_view line(data, n);
    if (line.starts_with("HTTP/")) {
      // A new answer begins (an interim one may have come first): forget the earlier headers.
      t.response = HttpResponse{};
      t.inHeaders = true;
      t.proxyRefused = false;
      const std::size_t sp = line.find(' ');
      if (sp != std::string_view::npos) {
        std::string_view rest = line.substr(sp + 1);
        long code = 0;
        std::size_t i = 0;
        while (i < rest.size() && rest[i] >= '0' && rest[i] <= '9' && i < 3) {
          code = code * 10 + (rest[i++] - '0');
        }
        t.response.status = code;
        t.response.reason = std::string(trimLine(rest.substr(i)));
      }
      return n;
    }
    if (!t.inHeaders) return n;  // trailers after a chunked body
    const std::string_view trimmed = trimLine(line);
    if (trimmed.empty()) {
      t.inHeaders = false;
      finishHeaders(t);
      return n;
    }
    if ((line[0] == ' ' || line[0] == '\t') && !t.response.headers.empty()) {
      // An obsolete folded continuation of the previous header.
      auto& value = t.response.headers.back().value;
      value += ' ';
      value += trimmed;
      return n;
    }
    const std::size_t colon = line.find(':');
    if (colon == std::string_view::npos) return n;
    t.response.headers.push_back(
        {std::string(line.substr(0, colon)), std::string(trimLine(line.substr(colon + 1)))});
    return n;
  } catch (const std::exception& e) {
    t.failure = e.what();
    return 0;
  }
}

size_t onWrite(char* data, size_t size, size_t count, void* user) {
  auto& t = *static_cast<Transfer*>(user);
  const std::size_t n = size * count;
  if (t.redirect || t.proxyRefused) return n;
  t.lastByte = Clock::now();
  try {
    if (!t.delivered && !deliver(t)) {
      t.stopped = true;
      return 0;
    }
    if (t.sink->onBody(std::string_view(data, n)) == HttpSink::Next::Stop) {
      t.stopped = true;
      return 0;
    }
    return n;
  } catch (const std::exception& e) {
    t.failure = e.what();
    return 0;
  }
}

// Called often while bytes move and about once a second while they do not: it enforces the
// limits of a streaming download, which curl's own options cannot express.
int onProgress(void* user, curl_off_t, curl_off_t downloaded, curl_off_t, curl_off_t) {
  auto& t = *static_cast<Transfer*>(user);
  if (t.timing != HttpTiming::Stream) return 0;
  try {
    const auto now = Clock::now();
    if (!t.headersDone) {
      if (now - t.start > t.limits->headers) {
        t.failure = "timeout awaiting response headers (" + describeLimit(t.limits->headers) + ")";
        t.fault = TransportFault::TimedOut;
        return 1;
      }
      return 0;
    }
    if (downloaded != t.lastCount) {
      t.lastCount = downloaded;
      t.lastByte = now;
    } else if (now - t.lastByte > t.limits->idle) {
      t.failure = "no data received for " + describeLimit(t.limits->idle);
      t.fault = TransportFault::TimedOut;
      return 1;
    }
    return 0;
  } catch (const std::exception& e) {
    t.failure = e.what();
    return 1;
  }
}

// Sets an option the request must not go without; `what` names it in the error.
template <class Value>
Status setRequired(CURL* h, CURLoption option, Value value, const char* what) {
  const CURLcode rc = curl_easy_setopt(h, option, value);
  if (rc == CURLE_OK) return {};
  return fail(std::string("cannot set the ") + what + ": " + curl_easy_strerror(rc));
}

// Every proxy authentication method this libcurl has. With more than one, curl first asks
// without credentials and then answers with the strongest method the proxy offers, so Basic
// goes out only to a proxy that asks for nothing better.
long proxyAuthMethods(bool withCredentials) {
  const curl_version_info_data* info = curl_version_info(CURLVERSION_NOW);
  long methods = withCredentials ? CURLAUTH_BASIC | CURLAUTH_DIGEST : 0;
  if (info->features & CURL_VERSION_NTLM) methods |= CURLAUTH_NTLM;
  if (info->features & CURL_VERSION_SPNEGO) methods |= CURLAUTH_NEGOTIATE;
  return methods;
}

// The credentials come from the proxy address alone and are handed to curl apart from it, so
// curl has no address with a password in it to show in a message.
Status setProxyAuthentication(CURL* h, const ProxyAddress& proxy, bool httpProxy) {
  if (proxy.user) {
    Status set = setRequired(h, CURLOPT_PROXYUSERNAME, proxy.user->c_str(), "proxy user");
    if (set) set = setRequired(h, CURLOPT_PROXYPASSWORD, proxy.password.c_str(), "proxy password");
    if (set)
      set = setRequired(h, CURLOPT_PROXYAUTH, proxyAuthMethods(true), "proxy authentication");
    return set;
  }
  const long methods = proxyAuthMethods(false);
  if (!httpProxy || !platform::proxyAsLogonUser() || methods == 0) return {};
  // An empty user and password is SSPI's way to say: the user who is logged on. (A SOCKS proxy
  // would take it for a user name of its own.)
  Status set = setRequired(h, CURLOPT_PROXYUSERPWD, ":", "proxy logon user");
  if (set) set = setRequired(h, CURLOPT_PROXYAUTH, methods, "proxy authentication");
  return set;
}

// `status` is the proxy's answer, such as "407 Proxy Authentication Required".
Status proxyRefusal(const ProxyAddress& proxy, const std::string& status) {
  std::string reason = "proxy " + proxy.shown() + " answered " + status + ": ";
  if (proxy.user) {
    reason += "it refused the credentials in its address";
  } else {
    reason += platform::proxyAsLogonUser() ? "it refused the logged-on user; " : "";
    reason += "give its user and password in the proxy address (http://USER:PASSWORD@HOST:PORT)";
  }
  return fail(std::move(reason), ErrorKind::Transport, static_cast<long>(TransportFault::Other));
}

bool validHeaderValue(std::string_view value) {
  for (char c : value) {
    if (c == '\r' || c == '\n' || c == '\0') return false;
  }
  return true;
}

class CurlHttpClient final : public HttpClient {
 public:
  explicit CurlHttpClient(HttpLimits limits) : limits_(limits) {
    globalInit();
    easy_.reset(curl_easy_init());
  }

  Status send(const HttpRequest& request, HttpSink& sink) override;
  std::unique_ptr<HttpClient> another() const override {
    return std::make_unique<CurlHttpClient>(limits_);
  }

 private:
  // One hop: a POST when `body` is given, else a GET.
  Status sendOnce(const std::string& url, const std::string* body, bool withCredentials,
                  const HttpRequest& request, Transfer& t);

  HttpLimits limits_;
  EasyHandle easy_;
};

Status CurlHttpClient::send(const HttpRequest& request, HttpSink& sink) {
  const std::string word = methodWord(request.method);
  auto transportError = [&](const std::string& url, const std::string& reason, long fault = 0) {
    return fail(word + " " + util::quote(redactPassword(url)) + ": " + reason, ErrorKind::Transport,
                fault);
  };
  if (!easy_) return transportError(request.url, "cannot create an HTTP handle");

  std::string method = request.method;
  std::string url = request.url;
  bool withBody = method == "POST";
  const auto start = Clock::now();
  for (int redirects = 0;; ++redirects) {
    Transfer t;
    t.sink = &sink;
    t.timing = request.timing;
    t.limits = &limits_;
    t.start = start;
    t.url = url;
    t.lastByte = start;
    const bool credentials = redirects == 0 || sameOriginForCredentials(request.url, url);
    Status sent = sendOnce(url, withBody ? &request.body : nullptr, credentials, request, t);
    if (!sent) return transportError(url, sent.error().message, sent.error().detail);

    if (!t.redirect) {
      if (!t.delivered) deliver(t);  // an answer without a body
      return {};
    }
    if (redirects == kMaxRedirects) {
      return transportError(url, "stopped after " + std::to_string(kMaxRedirects) + " redirects");
    }
    char* next = nullptr;
    curl_easy_getinfo(easy_.get(), CURLINFO_REDIRECT_URL, &next);
    if (next == nullptr) {
      const auto location = t.response.header("Location");
      return transportError(url, "failed to parse Location header " +
                                     util::quote(location ? *location : std::string_view{}));
    }
    url = next;
    // As Go's client: 301, 302 and 303 turn a POST into a GET without body; 307 and 308 repeat
    // the request as it was.
    const long status = t.response.status;
    if ((status == 301 || status == 302 || status == 303) && method != "GET" && method != "HEAD") {
      method = "GET";
      withBody = false;
    }
  }
}

Status CurlHttpClient::sendOnce(const std::string& url, const std::string* body,
                                bool withCredentials, const HttpRequest& request, Transfer& t) {
  CURL* h = easy_.get();
  // A reset keeps the connection cache, so requests of one client reuse their connections.
  curl_easy_reset(h);

  HeaderList headers;
  bool hasAccept = false, hasContentType = false;
  auto add = [&](const std::string& line) {
    curl_slist* next = curl_slist_append(headers.get(), line.c_str());
    if (next == nullptr) return false;
    headers.release();
    headers.reset(next);
    return true;
  };
  for (const auto& header : request.headers) {
    if (!validHeaderValue(header.name) || !validHeaderValue(header.value) ||
        header.name.find(':') != std::string::npos || header.name.empty()) {
      return fail("net/http: invalid header field value for " + util::quote(header.name));
    }
    if (util::equalFoldASCII(header.name, "Authorization") && !withCredentials) continue;
    if (util::equalFoldASCII(header.name, "Accept")) hasAccept = true;
    if (util::equalFoldASCII(header.name, "Content-Type")) hasContentType = true;
    // "Name;" is curl's way to send a header with an empty value.
    if (!add(header.value.empty() ? header.name + ";" : header.name + ": " + header.value)) {
      return fail("out of memory");
    }
  }
  // curl would add "Accept: */*", a form Content-Type and "Expect: 100-continue" of its own.
  if (!hasAccept && !add("Accept:")) return fail("out of memory");
  if (body != nullptr && !hasContentType && !add("Content-Type:")) return fail("out of memory");
  if (body != nullptr && !add("Expect:")) return fail("out of memory");

  char errorBuffer[CURL_ERROR_SIZE] = {};
  const std::string proxyText = proxyForURL(url, platform::environmentVariable);
  const ProxyAddress proxy = splitProxyAddress(proxyText);
  const auto proxyParts = parseURL(proxy.url);
  const bool httpProxy = !proxy.url.empty() && proxyParts &&
                         (proxyParts->scheme == "http" || proxyParts->scheme == "https");
  t.forwarded = httpProxy && url.starts_with("http://");
  const auto caFile = platform::environmentVariable("SSL_CERT_FILE");
  const auto caDir = platform::environmentVariable("SSL_CERT_DIR");

  // The options that keep a request safe are checked: should one fail, curl would go on with
  // its default (any protocol, dot segments resolved, its own redirects, the proxies of the
  // environment by its own rules, the system's trust store), so the request fails instead.
  Status safe = setRequired(h, CURLOPT_PROTOCOLS_STR, "http,https", "protocols");
  if (safe) safe = setRequired(h, CURLOPT_REDIR_PROTOCOLS_STR, "http,https", "redirect protocols");
  // Redirects are followed here, one hop at a time, so that each hop gets its own proxy and
  // the Authorization header only goes where it may.
  if (safe) safe = setRequired(h, CURLOPT_FOLLOWLOCATION, 0L, "redirects off");
  // Paths go out as built: a dot segment must never move a request to another endpoint.
  if (safe) safe = setRequired(h, CURLOPT_PATH_AS_IS, 1L, "path as is");
  // An empty proxy also stops curl from reading the environment by rules of its own.
  if (safe) safe = setRequired(h, CURLOPT_PROXY, proxy.url.c_str(), "proxy");
  if (safe) safe = setRequired(h, CURLOPT_NOPROXY, "", "no proxy");
  if (safe && !proxy.url.empty()) safe = setProxyAuthentication(h, proxy, httpProxy);
  if (safe && caFile && !caFile->empty()) {
    safe = setRequired(h, CURLOPT_CAINFO, caFile->c_str(), "CA file (SSL_CERT_FILE)");
  }
  if (safe && caDir && !caDir->empty() && platform::supportsCertificateDirectory()) {
    safe = setRequired(h, CURLOPT_CAPATH, caDir->c_str(), "CA directory (SSL_CERT_DIR)");
  }
  if (const long sslOptions = platform::tlsOptions(); safe && sslOptions != 0) {
    safe = setRequired(h, CURLOPT_SSL_OPTIONS, sslOptions, "TLS options");
  }
  if (!safe) return safe;
  if (const CURLcode rc = curl_easy_setopt(h, CURLOPT_URL, url.c_str()); rc != CURLE_OK) {
    return fail(curl_easy_strerror(rc));
  }
  curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(h, CURLOPT_ERRORBUFFER, errorBuffer);
  curl_easy_setopt(h, CURLOPT_ACCEPT_ENCODING, "");
  curl_easy_setopt(h, CURLOPT_BUFFERSIZE,
                   request.timing == HttpTiming::Stream ? kStreamBufferSize : kExchangeBufferSize);
  curl_easy_setopt(h, CURLOPT_USERAGENT, "brelvix");
  curl_easy_setopt(h, CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);
  curl_easy_setopt(h, CURLOPT_HTTPHEADER, headers.get());
  if (body != nullptr) {
    curl_easy_setopt(h, CURLOPT_POST, 1L);
    curl_easy_setopt(h, CURLOPT_POSTFIELDS, body->data());
    curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body->size()));
  } else {
    curl_easy_setopt(h, CURLOPT_HTTPGET, 1L);
  }
  curl_easy_setopt(h, CURLOPT_HEADERFUNCTION, onHeader);
  curl_easy_setopt(h, CURLOPT_HEADERDATA, &t);
  curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, onWrite);
  curl_easy_setopt(h, CURLOPT_WRITEDATA, &t);
  curl_easy_setopt(h, CURLOPT_XFERINFOFUNCTION, onProgress);
  curl_easy_setopt(h, CURLOPT_XFERINFODATA, &t);
  curl_easy_setopt(h, CURLOPT_NOPROGRESS, 0L);

  const auto elapsed =
      std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - t.start);
  if (request.timing == HttpTiming::Exchange) {
    const auto left = limits_.exchange - elapsed;
    if (left.count() <= 0) {
      return fail("time limit of " + describeLimit(limits_.exchange) + " exceeded");
    }
    curl_easy_setopt(h, CURLOPT_TIMEOUT_MS, static_cast<long>(left.count()));
  } else {
    const auto left = limits_.headers - elapsed;
    if (left.count() <= 0) {
      return fail("timeout awaiting response headers (" + describeLimit(limits_.headers) + ")");
    }
    curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(left.count()));
  }

  const CURLcode rc = curl_easy_perform(h);
  // The list must outlive the transfer; detach it from the handle before it goes.
  curl_easy_setopt(h, CURLOPT_HTTPHEADER, nullptr);
  curl_easy_setopt(h, CURLOPT_ERRORBUFFER, nullptr);
  if (rc == CURLE_OK && t.proxyRefused) return proxyRefusal(proxy, t.response.statusText());
  if (rc == CURLE_OK) return {};
  if (rc == CURLE_WRITE_ERROR && t.stopped) return {};
  // The answer to CONNECT is the proxy's own.
  if (long connectCode = 0;
      httpProxy && curl_easy_getinfo(h, CURLINFO_HTTP_CONNECTCODE, &connectCode) == CURLE_OK &&
      (connectCode == 407 || connectCode == 401)) {
    HttpResponse answer;
    answer.status = connectCode;
    return proxyRefusal(proxy, answer.statusText());
  }
  if (!t.failure.empty()) return fail(t.failure, ErrorKind::Transport, static_cast<long>(t.fault));

  TransportFault fault = TransportFault::Other;
  switch (rc) {
    case CURLE_COULDNT_CONNECT:
      fault = TransportFault::Refused;
      break;
    case CURLE_OPERATION_TIMEDOUT:
      fault = TransportFault::TimedOut;
      break;
    case CURLE_PARTIAL_FILE:
      fault = TransportFault::CutShort;
      break;
    case CURLE_RECV_ERROR:
    case CURLE_SEND_ERROR:
    case CURLE_GOT_NOTHING:
      fault = TransportFault::Reset;
      break;
    default:
      break;
  }
  auto failWith = [&](std::string reason) {
    return fail(std::move(reason), ErrorKind::Transport, static_cast<long>(fault));
  };
  switch (rc) {
    case CURLE_UNSUPPORTED_PROTOCOL: {
      auto parts = parseURL(url);
      return failWith("unsupported protocol scheme " + util::quote(parts ? parts->scheme : ""));
    }
    case CURLE_COULDNT_CONNECT: {
      long osErrno = 0;
      curl_easy_getinfo(h, CURLINFO_OS_ERRNO, &osErrno);
      // Through an HTTP proxy the connection that failed is the one to the proxy.
      auto parts = httpProxy ? proxyParts : parseURL(url);
      if (osErrno != 0 && parts) {
        // Go's wording: "dial tcp 127.0.0.1:1: connect: connection refused" ("connectex: " and
        // the system's own text on Windows), after "proxyconnect tcp: " for a proxy.
        std::string host = parts->hostname();
        if (host.find(':') != std::string::npos) host = "[" + host + "]";
        return failWith(std::string(httpProxy ? "proxyconnect tcp: " : "") + "dial tcp " + host +
                        ":" + parts->portOrDefault() + ": " +
                        std::string(platform::connectCallName()) + ": " +
                        platform::systemErrorText(osErrno));
      }
      break;
    }
    case CURLE_OPERATION_TIMEDOUT:
      if (request.timing == HttpTiming::Exchange) {
        return failWith("time limit of " + describeLimit(limits_.exchange) + " exceeded " +
                        (t.headersDone ? "while reading body" : "while awaiting headers"));
      }
      break;
    default:
      break;
  }
  std::string reason =
      trimLine(errorBuffer).empty() ? curl_easy_strerror(rc) : std::string(trimLine(errorBuffer));
  return failWith(reason);
}

}  // namespace

std::unique_ptr<HttpClient> newHttpClient(HttpLimits limits) {
  return std::make_unique<CurlHttpClient>(limits);
}

}  // namespace brelvix::http
