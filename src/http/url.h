#pragma once

#include <array>
#include <optional>
#include <string>
#include <string_view>

#include "util/result.h"

namespace brelvix::http {

// The parts of an absolute or relative URL that the client looks at, split by the rules of Go's
// url.Parse so that "localhost:8080" has the scheme "localhost" and no host, and "http://:80" has
// the host ":80".
struct URLParts {
  std::string scheme;  // lower-cased; empty when the text has none
  std::string host;    // the authority's host and port as Go's URL.Host holds them (unescaped)

  // The host without port and without the brackets of an IPv6 literal.
  std::string hostname() const;
  // The port digits; empty when none is written.
  std::string port() const;
  // The port, or the scheme's default (80 for http, 443 for https, 1080 for socks5).
  std::string portOrDefault() const;
};

// Splits a URL; fails, with a reason in Go's words, where url.Parse fails: control bytes, bad
// percent escapes, a port that is not digits, characters that no host may hold, bad userinfo.
Result<URLParts> parseURL(std::string_view text);

// An IP address in its 16-byte form; an IPv4 address takes its IPv4-mapped IPv6 form, as Go's
// To16 gives it.
using IPAddress = std::array<unsigned char, 16>;

// Parses an IP address as Go's net.ParseIP does: dotted decimal without leading zeros ("010"
// could mean octal to another reader), or IPv6 text without zone or brackets; nullopt otherwise.
std::optional<IPAddress> parseIP(std::string_view text);

// The URL with the password of its userinfo replaced by "***", for error messages.
std::string redactPassword(std::string_view url);

}  // namespace brelvix::http
