// URL parsing against libcurl's own parser, which decides where a request really goes. The input
// is a download address the portal hands out (the download takes it through absURL), or the
// address of a redirect. Whenever ours calls it the portal's own, so that the session token goes
// with it, curl must connect to the portal too; a redirect may keep the token only on the
// portal's host or one of its subdomains.

#include <curl/curl.h>

#include <memory>

#include "api/api_client.h"
#include "fuzz_check.h"
#include "http/http.h"
#include "http/url.h"

namespace {

using brelvix::fuzz::check;

constexpr const char* kPortal = "http://portal.example:8080";

std::string lower(std::string s) {
  for (char& c : s) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return s;
}

struct Target {
  std::string scheme, host, port;
};

struct URLDeleter {
  void operator()(CURLU* u) const { curl_url_cleanup(u); }
};

std::string part(CURLU* u, CURLUPart which, unsigned flags) {
  char* value = nullptr;
  if (curl_url_get(u, which, &value, flags) != CURLUE_OK || value == nullptr) return {};
  std::string out(value);
  curl_free(value);
  return out;
}

// Where curl would connect for this address, with the flags curl_easy_perform parses it with;
// nullopt when curl refuses it (then no request is made at all).
std::optional<Target> curlTarget(const std::string& url) {
  std::unique_ptr<CURLU, URLDeleter> u(curl_url());
  if (curl_url_set(u.get(), CURLUPART_URL, url.c_str(),
                   CURLU_GUESS_SCHEME | CURLU_NON_SUPPORT_SCHEME | CURLU_PATH_AS_IS) != CURLUE_OK) {
    return std::nullopt;
  }
  Target t{lower(part(u.get(), CURLUPART_SCHEME, 0)), lower(part(u.get(), CURLUPART_HOST, 0)),
           part(u.get(), CURLUPART_PORT, CURLU_DEFAULT_PORT)};
  if (t.host.size() >= 2 && t.host.front() == '[' && t.host.back() == ']') {
    t.host = t.host.substr(1, t.host.size() - 2);
  }
  return t;
}

// The download's rule for sending the token: a relative address, or one on the portal's scheme,
// host and port.
bool oursSaysPortal(std::string_view url, const brelvix::http::URLParts& base) {
  if (!url.starts_with("http://") && !url.starts_with("https://")) return true;
  auto target = brelvix::http::parseURL(url);
  return target && target->scheme == base.scheme &&
         lower(target->hostname()) == lower(base.hostname()) &&
         target->portOrDefault() == base.portOrDefault();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string url(brelvix::fuzz::asText(data, size));
  if (url.find('\0') != std::string::npos) return 0;  // no C string, no request
  static const auto base = *brelvix::http::parseURL(kPortal);
  static auto client = brelvix::api::NewAPIClient(kPortal, "token");

  // A download address.
  if (oursSaysPortal(url, base)) {
    const std::string address = client->absURL(url);
    if (auto t = curlTarget(address)) {
      check(t->scheme == "http" && t->host == "portal.example" && t->port == "8080",
            "the token would go to another host",
            address + " -> " + t->scheme + "://" + t->host + ":" + t->port);
    }
  }

  // A redirect from the portal to this address.
  if (brelvix::http::sameOriginForCredentials(std::string(kPortal) + "/x", url)) {
    if (auto t = curlTarget(url)) {
      check(t->host == "portal.example" || t->host.ends_with(".portal.example"),
            "a redirect would carry the token to another host", url + " -> " + t->host);
    }
  }
  return 0;
}
