// Proxy selection over any request address and any HTTP_PROXY, HTTPS_PROXY and NO_PROXY values
// (the input's fields, cut at NUL bytes, in that order, upper or lower case by the fifth byte).
// The chosen proxy comes from the variable of the request's scheme; a loopback host, as curl
// would reach it, is never proxied; NO_PROXY "*" turns every proxy off.

#include <curl/curl.h>

#include <algorithm>
#include <map>
#include <memory>

#include "fuzz_check.h"
#include "http/http.h"
#include "http/url.h"

namespace {

using brelvix::fuzz::check;

struct URLDeleter {
  void operator()(CURLU* u) const { curl_url_cleanup(u); }
};

// The host curl would connect to, lower-cased and without brackets; nullopt when curl refuses
// the address.
std::optional<std::string> curlHost(const std::string& url) {
  std::unique_ptr<CURLU, URLDeleter> u(curl_url());
  if (curl_url_set(u.get(), CURLUPART_URL, url.c_str(),
                   CURLU_GUESS_SCHEME | CURLU_NON_SUPPORT_SCHEME | CURLU_PATH_AS_IS) != CURLUE_OK) {
    return std::nullopt;
  }
  char* host = nullptr;
  if (curl_url_get(u.get(), CURLUPART_HOST, &host, 0) != CURLUE_OK || host == nullptr) return "";
  std::string out(host);
  curl_free(host);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  if (out.size() >= 2 && out.front() == '[' && out.back() == ']')
    out = out.substr(1, out.size() - 2);
  return out;
}

bool isLoopback(const std::string& host) {
  if (host == "localhost") return true;
  auto ip = brelvix::http::parseIP(host);
  if (!ip) return false;
  const brelvix::http::IPAddress one = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1};
  const bool v4 =
      std::all_of(ip->begin(), ip->begin() + 10, [](unsigned char b) { return b == 0; }) &&
      (*ip)[10] == 0xff && (*ip)[11] == 0xff;
  return (v4 && (*ip)[12] == 127) || *ip == one;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  auto fields = brelvix::fuzz::splitFields(brelvix::fuzz::asText(data, size));
  fields.resize(5);
  const std::string& url = fields[0];
  const bool lowerCase = !fields[4].empty() && (fields[4][0] & 1);
  std::map<std::string, std::string> env = {
      {lowerCase ? "http_proxy" : "HTTP_PROXY", fields[1]},
      {lowerCase ? "https_proxy" : "HTTPS_PROXY", fields[2]},
      {lowerCase ? "no_proxy" : "NO_PROXY", fields[3]},
  };
  auto getenv = [&env](const char* name) -> std::optional<std::string> {
    if (auto it = env.find(name); it != env.end()) return it->second;
    return std::nullopt;
  };

  const std::string proxy = brelvix::http::proxyForURL(url, getenv);
  if (proxy.empty()) return 0;
  auto parts = brelvix::http::parseURL(url);
  check(parts && (parts->scheme == "http" || parts->scheme == "https"),
        "a proxy for an address that is neither http nor https", url);
  const std::string& value = parts->scheme == "https" ? fields[2] : fields[1];
  // Go's socks5 resolves names at the proxy, which curl spells socks5h.
  const std::size_t colon = value.find(':');
  check(proxy == value || proxy == "http://" + value ||
            (proxy.starts_with("socks5h:") && colon != std::string::npos &&
             proxy.substr(7) == value.substr(colon)),
        "the proxy is not the variable's value", proxy);
  check(fields[3] != "*", "NO_PROXY=* did not turn the proxy off");
  if (auto host = curlHost(url)) {
    check(!isLoopback(*host), "a loopback host is proxied", url + " -> " + *host);
  }
  return 0;
}
