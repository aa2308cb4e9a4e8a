/*
 * Works out how requests reach a server and which URLs may share credentials. proxyForURL reads
 * the proxy variables through a supplied getenv and drops the proxy for loopback hosts and
 * NO_PROXY matches. splitProxyAddress separates user and password from a proxy URL, and shown
 * masks them. sameOriginForCredentials checks whether a second URL may receive what was given for
 * a first. Addresses are compared as 16-byte values, with IPv4 in the mapped form isIPv4 tests, so
 * one CIDR routine serves both families. HttpResponse gets case-insensitive header lookup and
 * status text, and ErrorBody caps how much of a failed answer is kept.
 */
#include "http/http.h"

#include <algorithm>
#include <array>
#include <optional>

#include "http/url.h"
#include "platform/address.h"
#include "util/hex.h"
#include "util/strings.h"

namespace brelvix::http {
namespace {

// Only spaces and tabs are stripped, the separators allowed around NO_PROXY entries.
std::string_view trimASCII(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

using IP = IPAddress;

// Recognises the IPv4-mapped form: ten zero bytes, then 0xff 0xff, then the four IPv4 bytes at
// indexes 12 to 15.
bool isIPv4(const IP& ip) {
  for (int k = 0; k < 10; ++k) {
    if (ip[k] != 0) return false;
  }
  return ip[10] == 0xff && ip[11] == 0xff;
}

// Loopback is any 127.x.x.x address, or the single IPv6 address ::1 (fifteen zero bytes then 1).
bool isLoopback(const IP& ip) {
  if (isIPv4(ip)) return ip[12] == 127;
  IP one{};
  one[15] = 1;
  return ip == one;
}

// curl reaches the old forms of IPv4 addresses ("127.1", "0x7f.0.0.1", "127.000.2") as the
// address they stand for, though Go's parser takes none of them: a host that curl would reach on
// loopback is not sent to a proxy either. The resolver's reading of them decides.
bool reachedOnLoopback(const std::string& host) {
  // Only digits, hex letters, "x" and dots can form such an address, so any other host is rejected
  // before the resolver's parser runs.
  if (host.empty() || host.find_first_not_of("0123456789abcdefABCDEFxX.") != std::string::npos) {
    return false;
  }
  // The parsed value holds the first octet in its top byte, so a shift by 24 that yields 127 means
  // loopback.
  const auto address = platform::parseLegacyIPv4(host);
  return address && (*address >> 24) == 127;
}

struct CIDR {
  IP network;
  int bits;  // prefix length over the 16-byte form
  bool contains(const IP& ip) const {
    for (int k = 0; k < 16; ++k) {
      // The bytes to compare at index k: with 20 bits, byte 2 takes 4 bits (mask 0xf0) and byte 3
      // takes none.
      const int take = std::min(8, std::max(0, bits - 8 * k));
      // take == 0 gets mask 0 directly, so those bytes are not compared at all.
      const unsigned char mask = static_cast<unsigned char>(take == 0 ? 0 : 0xff << (8 - take));
      if ((ip[k] & mask) != (network[k] & mask)) return false;
    }
    return true;
  }
};

// Accepts only "address/decimal" with one to three digits. "/08" is refused for its leading zero,
// and so is a prefix longer than 32 for IPv4 or 128 for IPv6.
std::optional<CIDR> parseCIDR(std::string_view s) {
  const std::size_t slash = s.find('/');
  if (slash == std::string_view::npos) return std::nullopt;
  auto ip = parseIP(s.substr(0, slash));
  if (!ip) return std::nullopt;
  const std::string_view digits = s.substr(slash + 1);
  if (digits.empty() || digits.size() > 3) return std::nullopt;
  int bits = 0;
  for (char c : digits) {
    if (c < '0' || c > '9') return std::nullopt;
    bits = bits * 10 + (c - '0');
  }
  // The family is judged by the text: an address without ':' is IPv4.
  const bool v4 = s.substr(0, slash).find(':') == std::string_view::npos;
  if (bits > (v4 ? 32 : 128) || (digits.size() > 1 && digits[0] == '0')) return std::nullopt;
  return CIDR{*ip, v4 ? bits + 96 : bits};
}

// One entry of NO_PROXY, with Go's meaning: an IP, a CIDR, or a domain (which also covers its
// subdomains; a leading "." or "*." covers only them), each optionally with a port.
bool noProxyMatches(std::string_view entry, const std::string& host, const std::string& port,
                    const std::optional<IP>& ip) {
  // A CIDR entry only ever matches a host that is itself an IP literal.
  if (auto cidr = parseCIDR(entry)) return ip && cidr->contains(*ip);
  std::string entryHost(entry);
  std::string entryPort;
  // Go's net.SplitHostPort: "host:port" or "[v6]:port"; a bare IPv6 address has no port.
  if (!entryHost.empty() && entryHost[0] == '[') {
    const std::size_t close = entryHost.find(']');
    if (close != std::string::npos && close + 1 < entryHost.size() && entryHost[close + 1] == ':') {
      entryPort = entryHost.substr(close + 2);
      entryHost = entryHost.substr(1, close - 1);
    }
  } else if (std::count(entryHost.begin(), entryHost.end(), ':') == 1) {
    // Exactly one ':' means host:port. A bare IPv6 entry has more colons and is left whole.
    const std::size_t colon = entryHost.find(':');
    entryPort = entryHost.substr(colon + 1);
    entryHost.resize(colon);
    // An entry such as ":80" has no host part and matches nothing.
    if (entryHost.empty()) return false;  // malformed: no host part
  }
  // An IP entry needs the exact address; its port counts only when it has one.
  if (auto entryIP = parseIP(entryHost)) {
    return ip && *entryIP == *ip && (entryPort.empty() || entryPort == port);
  }
  if (entryHost.empty()) return false;
  // "*.example.com" is reduced to ".example.com", so it covers only subdomains.
  if (entryHost.starts_with("*.")) entryHost.erase(0, 1);
  bool matchHost = false;
  // A bare domain gets a leading dot for the suffix test but also matches itself exactly.
  // "example.com" thus covers "example.com" and "a.example.com", but not "badexample.com".
  if (entryHost[0] != '.') {
    matchHost = true;
    entryHost.insert(0, ".");
  }
  if (host.ends_with(entryHost) || (matchHost && host == entryHost.substr(1))) {
    return entryPort.empty() || entryPort == port;
  }
  return false;
}

std::string readEnv(const std::function<std::optional<std::string>(const char*)>& getenv,
                    const char* upper, const char* lower) {
  // The upper-case name wins. A variable that is set but empty counts as unset.
  for (const char* name : {upper, lower}) {
    if (auto v = getenv(name); v && !v->empty()) return *v;
  }
  return {};
}

// Go's parseProxy: a value without a scheme or host is taken as "http://" + value.
std::string proxyURL(const std::string& value) {
  if (value.empty()) return {};
  auto parts = parseURL(value);
  if (!parts || parts->scheme.empty() || parts->host.empty()) {
    if (parseURL("http://" + value)) return "http://" + value;
    return {};
  }
  // Go's socks5 proxies resolve names at the proxy; curl calls that socks5h.
  if (parts->scheme == "socks5") return "socks5h" + value.substr(value.find(':'));
  return value;
}

}  // namespace

// Names are compared without regard to case, and the first matching header wins.
std::optional<std::string_view> HttpResponse::header(std::string_view name) const {
  for (const auto& h : headers) {
    if (util::equalFoldASCII(h.name, name)) return std::string_view(h.value);
  }
  return std::nullopt;
}

bool ErrorBody::add(std::string_view chunk) {
  // text_ never exceeds kMaxErrorBody, so room cannot go negative. Once it is 0, further chunks
  // add nothing.
  const std::size_t room = kMaxErrorBody - text_.size();
  text_.append(chunk.substr(0, room));
  // Returns false once the cap is reached, which tells the caller to stop reading the body.
  return text_.size() < kMaxErrorBody;
}

std::string HttpResponse::statusText() const {
  std::string text = std::to_string(status);
  std::string_view phrase = statusReason(status);
  // The standard phrase wins over the server's own reason. A code missing from the table uses the
  // server's reason: 299 with "Odd" gives "299 Odd", and with no reason just "299".
  if (phrase.empty()) phrase = reason;
  if (!phrase.empty()) {
    text += ' ';
    text += phrase;
  }
  return text;
}

std::string_view statusReason(long code) {
  switch (code) {
    case 100: return "Continue";
    case 101: return "Switching Protocols";
    case 102: return "Processing";
    case 103: return "Early Hints";
    case 200: return "OK";
    case 201: return "Created";
    case 202: return "Accepted";
    case 203: return "Non-Authoritative Information";
    case 204: return "No Content";
    case 205: return "Reset Content";
    case 206: return "Partial Content";
    case 207: return "Multi-Status";
    case 208: return "Already Reported";
    case 226: return "IM Used";
    case 300: return "Multiple Choices";
    case 301: return "Moved Permanently";
    case 302: return "Found";
    case 303: return "See Other";
    case 304: return "Not Modified";
    case 305: return "Use Proxy";
    case 307: return "Temporary Redirect";
    case 308: return "Permanent Redirect";
    case 400: return "Bad Request";
    case 401: return "Unauthorized";
    case 402: return "Payment Required";
    case 403: return "Forbidden";
    case 404: return "Not Found";
    case 405: return "Method Not Allowed";
    case 406: return "Not Acceptable";
    case 407: return "Proxy Authentication Required";
    case 408: return "Request Timeout";
    case 409: return "Conflict";
    case 410: return "Gone";
    case 411: return "Length Required";
    case 412: return "Precondition Failed";
    case 413: return "Request Entity Too Large";
    case 414: return "Request URI Too Long";
    case 415: return "Unsupported Media Type";
    case 416: return "Requested Range Not Satisfiable";
    case 417: return "Expectation Failed";
    case 418: return "I'm a teapot";
    case 421: return "Misdirected Request";
    case 422: return "Unprocessable Entity";
    case 423: return "Locked";
    case 424: return "Failed Dependency";
    case 425: return "Too Early";
    case 426: return "Upgrade Required";
    case 428: return "Precondition Required";
    case 429: return "Too Many Requests";
    case 431: return "Request Header Fields Too Large";
    case 451: return "Unavailable For Legal Reasons";
    case 500: return "Internal Server Error";
    case 501: return "Not Implemented";
    case 502: return "Bad Gateway";
    case 503: return "Service Unavailable";
    case 504: return "Gateway Timeout";
    case 505: return "HTTP Version Not Supported";
    case 506: return "Variant Also Negotiates";
    case 507: return "Insufficient Storage";
    case 508: return "Loop Detected";
    case 510: return "Not Extended";
    case 511: return "Network Authentication Required";
    default: return "";
  }
}

// Returns the proxy URL to use for `url`, or an empty string for a direct connection. Schemes
// other than http and https never get one.
std::string proxyForURL(std::string_view url,
                        const std::function<std::optional<std::string>(const char*)>& getenv) {
  auto parts = parseURL(url);
  if (!parts || parts->host.empty()) return {};
  std::string proxy;
  if (parts->scheme == "https") {
    proxy = proxyURL(readEnv(getenv, "HTTPS_PROXY", "https_proxy"));
  } else if (parts->scheme == "http") {
    // Under CGI, HTTP_PROXY may come from the client's "Proxy:" request header; Go ignores it.
    const auto cgi = getenv("REQUEST_METHOD");
    // A set, non-empty REQUEST_METHOD means running under CGI. HTTP_PROXY is then ignored.
    if (!cgi || cgi->empty()) proxy = proxyURL(readEnv(getenv, "HTTP_PROXY", "http_proxy"));
  }
  if (proxy.empty()) return {};

  // The host is lowercased here and each entry below, so NO_PROXY matching ignores case.
  const std::string host = util::lowerASCII(parts->hostname());
  const std::string port = parts->portOrDefault();
  if (host == "localhost") return {};
  const std::optional<IP> ip = parseIP(host);
  // Loopback hosts always bypass the proxy, whatever NO_PROXY says.
  if (ip && isLoopback(*ip)) return {};
  if (reachedOnLoopback(host)) return {};

  const std::string noProxy = readEnv(getenv, "NO_PROXY", "no_proxy");
  std::string_view rest = noProxy;
  // NO_PROXY is split on commas. Each entry is trimmed and lowercased, empty entries are skipped,
  // and a lone "*" disables the proxy for every host.
  while (!rest.empty()) {
    const std::size_t comma = rest.find(',');
    const std::string entry = util::lowerASCII(trimASCII(rest.substr(0, comma)));
    rest = comma == std::string_view::npos ? std::string_view{} : rest.substr(comma + 1);
    if (entry.empty()) continue;
    if (entry == "*") return {};
    if (noProxyMatches(entry, host, port, ip)) return {};
  }
  return proxy;
}

namespace {

// %XX escapes decoded; the address was parsed before, so every escape in it is well formed.
std::string percentDecode(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (std::size_t i = 0; i < s.size(); ++i) {
    // A '%' without two hex digits after it is copied as is. For example, "%41" becomes "A", while
    // a trailing "%4" stays literal.
    if (s[i] == '%' && i + 2 < s.size() && util::hexValue(s[i + 1]) >= 0 && util::hexValue(s[i + 2]) >= 0) {
      out += static_cast<char>(util::hexValue(s[i + 1]) * 16 + util::hexValue(s[i + 2]));
      i += 2;
    } else {
      out += s[i];
    }
  }
  return out;
}

}  // namespace

// With a user set, the credentials are shown only as "***@" after the scheme.
std::string ProxyAddress::shown() const {
  if (!user) return url;
  const std::size_t start = url.find("://");
  if (start == std::string::npos) return "***@" + url;
  return url.substr(0, start + 3) + "***@" + url.substr(start + 3);
}

ProxyAddress splitProxyAddress(std::string_view proxy) {
  ProxyAddress address;
  const std::size_t sep = proxy.find("://");
  auto parts = parseURL(proxy);
  if (sep == std::string_view::npos || !parts) {
    address.url = std::string(proxy);
    return address;
  }
  const std::size_t start = sep + 3;
  // The authority ends at the first '/', '?' or '#' after the scheme, or at the end of the text.
  const std::size_t end = std::min(proxy.find_first_of("/?#", start), proxy.size());
  const std::string_view authority = proxy.substr(start, end - start);
  // As Go's parser: the last "@" ends the user part, the first ":" in it ends the user name.
  if (const std::size_t at = authority.rfind('@'); at != std::string_view::npos) {
    const std::string_view userinfo = authority.substr(0, at);
    const std::size_t colon = userinfo.find(':');
    address.user = percentDecode(userinfo.substr(0, colon));
    if (colon != std::string_view::npos)
      address.password = percentDecode(userinfo.substr(colon + 1));
  }
  std::string host = parts->hostname();
  // An IPv6 host is rebracketed so its port stays separable in the rebuilt URL.
  if (host.find(':') != std::string::npos) host = "[" + host + "]";
  const std::string port = parts->portOrDefault();
  // The rebuilt URL carries no user part and no path, query or fragment.
  address.url = parts->scheme + "://" + host + (port.empty() ? "" : ":" + port);
  return address;
}

// True when `to` has the same host as `from` or is a subdomain of it. Ports are not compared.
// Moving from https to another scheme always fails.
bool sameOriginForCredentials(std::string_view from, std::string_view to) {
  auto a = parseURL(from);
  auto b = parseURL(to);
  if (!a || !b) return false;
  if (a->scheme == "https" && b->scheme != "https") return false;
  const std::string parent = util::lowerASCII(a->hostname());
  const std::string sub = util::lowerASCII(b->hostname());
  if (sub == parent) return true;
  // An IPv6 literal or a zone is no domain name: never match it by suffix.
  if (sub.find_first_of(":%") != std::string::npos) return false;
  // The dot check stops "badexample.com" from passing as a subdomain of "example.com".
  return sub.size() > parent.size() && sub.ends_with(parent) &&
         sub[sub.size() - parent.size() - 1] == '.';
}

}  // namespace brelvix::http
