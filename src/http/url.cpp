/*
 * Checks URL text by the rules of Go's url.Parse and keeps only the lower-cased scheme and the
 * unescaped host with its port. parseURL cuts off the fragment, parseParts reads the scheme,
 * query, authority and path, parseHost validates the port and any IPv6 zone, and unescape decodes
 * percent escapes. The path, userinfo and fragment are unescaped only so that errors are found;
 * their text is dropped. hostname and port split the stored host each time they are called, and
 * parseIP and redactPassword work on their own.
 */
#include "http/url.h"

#include <algorithm>

#include "platform/address.h"
#include "util/hex.h"
#include "util/quote.h"

namespace brelvix::http {
namespace {

bool isAlpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool isDigit(char c) { return c >= '0' && c <= '9'; }
bool isHex(char c) { return util::hexValue(c) >= 0; }

// An empty port, or ":" followed by digits only.
bool validOptionalPort(std::string_view port) {
  if (port.empty()) return true;
  if (port[0] != ':') return false;
  for (char c : port.substr(1)) {
    if (!isDigit(c)) return false;
  }
  return true;
}

// The bytes a host may hold unescaped besides letters and digits.
bool hostByte(char c) {
  switch (c) {
    case '-': case '_': case '.': case '~': case '!': case '$': case '&': case '\'': case '(':
    case ')': case '*': case '+': case ',': case ';': case '=': case ':': case '[': case ']':
    case '<': case '>': case '"':
      return true;
    default:
      return isAlpha(c) || isDigit(c);
  }
}

// Host checks every ASCII byte and limits escapes, Zone checks bytes but takes any escape, and
// Other only checks that escapes are well formed.
enum class Mode { Host, Zone, Other };

// Go's unescape: checks every "%" escape and, in a host, every byte; gives the decoded text.
Result<std::string> unescape(std::string_view s, Mode mode) {
  std::string out;
  out.reserve(s.size());
  for (std::size_t i = 0; i < s.size();) {
    const char c = s[i];
    if (c == '%') {
      // An escape needs two hex digits after the '%': "%4" at the end of the text or "%zz" fails,
      // and the message quotes up to three bytes from the '%'.
      if (i + 2 >= s.size() || !isHex(s[i + 1]) || !isHex(s[i + 2])) {
        return fail("invalid URL escape " + util::quote(s.substr(i, 3)));
      }
      // In a host only escapes of non-ASCII bytes make sense; %25 introduces an IPv6 zone.
      if (mode == Mode::Host && util::hexValue(s[i + 1]) < 8 && s.substr(i, 3) != "%25") {
        return fail("invalid URL escape " + util::quote(s.substr(i, 3)));
      }
      out += static_cast<char>(util::hexValue(s[i + 1]) * 16 + util::hexValue(s[i + 2]));
      i += 3;
      continue;
    }
    // Only ASCII bytes are limited in a host; bytes of 0x80 and above pass unchanged, so UTF-8
    // names are accepted.
    if ((mode == Mode::Host || mode == Mode::Zone) && static_cast<unsigned char>(c) < 0x80 &&
        !hostByte(c)) {
      return fail("invalid character " + util::quote(std::string_view(&s[i], 1)) +
                  " in host name");
    }
    out += c;
    ++i;
  }
  return out;
}

// A bracketed literal ends at its last ']', and only an empty port or ':' with digits may follow
// it. Without brackets, the text from the last ':' must be such a port.
Result<std::string> parseHost(std::string_view host) {
  if (!host.empty() && host[0] == '[') {
    const std::size_t close = host.rfind(']');
    if (close == std::string_view::npos) return fail("missing ']' in host");
    const std::string_view colonPort = host.substr(close + 1);
    if (!validOptionalPort(colonPort)) {
      return fail("invalid port " + util::quote(colonPort) + " after host");
    }
    // The zone is unescaped in Zone mode so that any escape may appear in it, while the address
    // and the closing part stay in Host mode: "[fe80::1%25en0]:80" yields "[fe80::1%en0]:80".
    const std::size_t zone = host.substr(0, close).find("%25");
    if (zone != std::string_view::npos) {
      auto a = unescape(host.substr(0, zone), Mode::Host);
      if (!a) return fail(a.error());
      auto b = unescape(host.substr(zone, close - zone), Mode::Zone);
      if (!b) return fail(b.error());
      auto c = unescape(host.substr(close), Mode::Host);
      if (!c) return fail(c.error());
      return *a + *b + *c;
    }
  } else if (const std::size_t colon = host.rfind(':'); colon != std::string_view::npos) {
    const std::string_view colonPort = host.substr(colon);
    if (!validOptionalPort(colonPort)) {
      return fail("invalid port " + util::quote(colonPort) + " after host");
    }
  }
  return unescape(host, Mode::Host);
}

// '%' passes here because its escapes are checked afterwards by unescape.
bool validUserinfo(std::string_view s) {
  for (char c : s) {
    if (isAlpha(c) || isDigit(c)) continue;
    switch (c) {
      case '-': case '.': case '_': case ':': case '~': case '!': case '$': case '&': case '\'':
      case '(': case ')': case '*': case '+': case ',': case ';': case '=': case '%': case '@':
        continue;
      default:
        return false;
    }
  }
  return true;
}

// Splits "host:port" the way Go's URL.Hostname and URL.Port do.
std::pair<std::string, std::string> splitHostPort(std::string host) {
  std::string port;
  const std::size_t colon = host.rfind(':');
  // The last ':' starts a port only when digits alone follow it: "[::1]:8080" gives "::1" and
  // "8080". "[::1]" keeps its colons, since ":1]" is no port, and still loses its brackets.
  // "example.com:" gives an empty port.
  if (colon != std::string::npos && validOptionalPort(std::string_view(host).substr(colon))) {
    port = host.substr(colon + 1);
    host.resize(colon);
  }
  if (host.size() >= 2 && host.front() == '[' && host.back() == ']') {
    host = host.substr(1, host.size() - 2);
  }
  return {host, port};
}

// The scheme is the run of letters, digits, '+', '-' and '.' before a ':', and it must start with
// a letter.
Result<URLParts> parseParts(std::string_view raw) {
  for (char c : raw) {
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) {
      return fail("net/url: invalid control character in URL");
    }
  }
  URLParts parts;
  std::string_view rest = raw;
  for (std::size_t i = 0; i < raw.size(); ++i) {
    const char c = raw[i];
    if (isAlpha(c)) continue;
    if (isDigit(c) || c == '+' || c == '-' || c == '.') {
      // A digit, '+', '-' or '.' first means there is no scheme, and the whole text is read as a
      // path, as in "1a:b".
      if (i == 0) break;
      continue;
    }
    if (c == ':') {
      if (i == 0) return fail("missing protocol scheme");
      for (char s : raw.substr(0, i)) {
        parts.scheme += (s >= 'A' && s <= 'Z') ? static_cast<char>(s - 'A' + 'a') : s;
      }
      rest = raw.substr(i + 1);
    }
    break;
  }

  // The query is dropped unchecked beyond the control bytes above; only the text before the first
  // '?' is parsed further.
  if (rest.ends_with('?') && rest.find('?') == rest.size() - 1) {
    rest.remove_suffix(1);
  } else if (const std::size_t q = rest.find('?'); q != std::string_view::npos) {
    rest = rest.substr(0, q);
  }

  if (!rest.starts_with('/')) {
    if (!parts.scheme.empty()) return parts;  // "scheme:opaque": no host at all
    // Without a scheme, a colon in the first segment would read as one, so "1a:b" fails here.
    if (rest.substr(0, rest.find('/')).find(':') != std::string_view::npos) {
      return fail("first path segment in URL cannot contain colon");
    }
  }

  // An authority follows "//", except that text without a scheme that starts with "///" is all
  // path.
  if ((!parts.scheme.empty() || !rest.starts_with("///")) && rest.starts_with("//")) {
    std::string_view authority = rest.substr(2);
    rest = {};
    if (const std::size_t slash = authority.find('/'); slash != std::string_view::npos) {
      rest = authority.substr(slash);
      authority = authority.substr(0, slash);
    }
    // The last '@' ends the userinfo, so the host never holds an '@'. The userinfo is validated
    // and unescaped only to find errors.
    const std::size_t at = authority.rfind('@');
    auto host = parseHost(at == std::string_view::npos ? authority : authority.substr(at + 1));
    if (!host) return fail(host.error());
    parts.host = std::move(*host);
    if (at != std::string_view::npos) {
      const std::string_view userinfo = authority.substr(0, at);
      if (!validUserinfo(userinfo)) return fail("net/url: invalid userinfo");
      if (auto decoded = unescape(userinfo, Mode::Other); !decoded) return fail(decoded.error());
    }
  }
  if (auto path = unescape(rest, Mode::Other); !path) return fail(path.error());
  return parts;
}

}  // namespace

std::string URLParts::hostname() const { return splitHostPort(host).first; }

std::string URLParts::port() const { return splitHostPort(host).second; }

std::string URLParts::portOrDefault() const {
  std::string p = port();
  if (!p.empty()) return p;
  if (scheme == "http") return "80";
  if (scheme == "https") return "443";
  if (scheme == "socks5" || scheme == "socks5h") return "1080";
  return "";
}

// Errors read "parse \"text\": reason". The text is quoted without its fragment, except when the
// fragment holds a bad escape; then the whole text is quoted.
Result<URLParts> parseURL(std::string_view text) {
  const std::size_t hash = text.find('#');
  auto parts = parseParts(text.substr(0, hash));
  if (!parts) return fail("parse " + util::quote(text.substr(0, hash)) + ": " + parts.error().message);
  if (hash != std::string_view::npos) {
    if (auto fragment = unescape(text.substr(hash + 1), Mode::Other); !fragment) {
      return fail("parse " + util::quote(text) + ": " + fragment.error().message);
    }
  }
  return parts;
}

std::optional<IPAddress> parseIP(std::string_view text) {
  // inet_pton reads a C string; an embedded NUL would cut the text short.
  if (text.find('\0') != std::string_view::npos) return std::nullopt;
  const std::string s(text);
  IPAddress ip{};
  // glibc's inet_pton, like Go, takes exactly four decimal parts and refuses leading zeros, in
  // an IPv4 address of its own and in one at the end of IPv6 text alike.
  if (s.find(':') == std::string::npos) {
    const auto v4 = platform::parseIPv4(s);
    if (!v4) return std::nullopt;
    // An IPv4 address becomes ::ffff:a.b.c.d: bytes 0-9 stay zero, bytes 10 and 11 are 0xff, and
    // the four address bytes fill 12-15.
    ip[10] = ip[11] = 0xff;
    std::copy(v4->begin(), v4->end(), ip.begin() + 12);
    return ip;
  }
  // The Windows build's inet_pton (under wine at least) takes leading zeros in the IPv4 tail of
  // IPv6 text: the tail is held to the IPv4 rules here, the same on every system.
  const std::size_t tail = s.rfind(':') + 1;
  if (s.find('.', tail) != std::string::npos && !platform::parseIPv4(s.substr(tail))) {
    return std::nullopt;
  }
  const auto v6 = platform::parseIPv6(s);
  if (!v6) return std::nullopt;
  return *v6;
}

// The authority ends at the first '/', '?' or '#'. Its last '@' ends the userinfo, and the first
// ':' before that ends the user name, so a password that holds ':' is masked whole. Without "://",
// '@' or ':' the text comes back unchanged.
std::string redactPassword(std::string_view url) {
  const std::size_t sep = url.find("://");
  if (sep == std::string_view::npos) return std::string(url);
  const std::size_t start = sep + 3;
  std::size_t end = url.find_first_of("/?#", start);
  if (end == std::string_view::npos) end = url.size();
  const std::string_view authority = url.substr(start, end - start);
  const std::size_t at = authority.rfind('@');
  if (at == std::string_view::npos) return std::string(url);
  const std::size_t colon = authority.substr(0, at).find(':');
  if (colon == std::string_view::npos) return std::string(url);
  std::string out(url.substr(0, start + colon + 1));
  out += "***";
  out += url.substr(start + at);
  return out;
}

}  // namespace brelvix::http
