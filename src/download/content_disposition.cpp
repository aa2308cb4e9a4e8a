/*
 * Parses header values such as Content-Disposition into a type and a parameter map by the rules of
 * Go's mime.ParseMediaType, and picks a download's file name from one. parseMediaType checks the
 * lower-cased text before the first semicolon, then takes "; name=value" parameters one after
 * another, setting names that hold a "*" aside. It then decodes and joins those RFC 2231 values
 * into the plain map. responseFilename takes "filename" from that map, or the fallback, and keeps
 * only its last path element.
 */
#include "download/content_disposition.h"

#include "util/hex.h"
#include "util/strings.h"
#include "util/unicode.h"

namespace brelvix::download {
namespace {

// The RFC 2045 tspecials: each ends a token, and inside quotes a backslash before one escapes it.
bool isTSpecial(char c) {
  switch (c) {
    case '(': case ')': case '<': case '>': case '@': case ',': case ';': case ':': case '\\':
    case '"': case '/': case '[': case ']': case '?': case '=':
      return true;
    default:
      return false;
  }
}

bool isTokenChar(char c) {
  const auto u = static_cast<unsigned char>(c);
  // Only printable ASCII other than space qualifies, so any byte of 0x80 or above ends a token.
  return u > 0x20 && u < 0x7f && !isTSpecial(c);
}

std::string_view trimLeftSpace(std::string_view s) {
  while (!s.empty()) {
    // Steps by the decoded character's width, not by single bytes.
    const util::DecodedRune d = util::decodeRune(s);
    if (!util::isSpace(d.rune)) break;
    s.remove_prefix(d.width);
  }
  return s;
}

std::string lower(std::string_view s) {
  std::string out(s);
  for (char& c : out) {
    // ASCII letters only; every other byte is kept as it is.
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

// The leading run of token characters, and what follows it.
std::pair<std::string_view, std::string_view> consumeToken(std::string_view v) {
  std::size_t n = 0;
  while (n < v.size() && isTokenChar(v[n])) ++n;
  return {v.substr(0, n), v.substr(n)};
}

// A token or a quoted string. A backslash before a special character escapes it; before anything
// else it is a literal backslash, as old browsers send Windows paths unescaped.
std::pair<std::string, std::string_view> consumeValue(std::string_view v) {
  if (v.empty()) return {"", v};
  if (v[0] != '"') {
    auto [token, rest] = consumeToken(v);
    return {std::string(token), rest};
  }
  std::string buffer;
  for (std::size_t i = 1; i < v.size(); ++i) {
    const char c = v[i];
    if (c == '"') return {buffer, v.substr(i + 1)};
    // For example, "a\"b" gives a"b, while "C:\dir" keeps its backslash because 'd' is no
    // tspecial.
    if (c == '\\' && i + 1 < v.size() && isTSpecial(v[i + 1])) {
      buffer += v[++i];
      continue;
    }
    // A line break inside quotes fails like a missing closing quote: an empty value with nothing
    // consumed.
    if (c == '\r' || c == '\n') return {"", v};
    buffer += c;
  }
  return {"", v};  // no closing quote
}

struct Param {
  std::string name, value;
  std::string_view rest;
};

// "; name=value"; nullopt when v does not start with one.
std::optional<Param> consumeMediaParam(std::string_view v) {
  std::string_view rest = trimLeftSpace(v);
  if (!rest.starts_with(';')) return std::nullopt;
  rest = trimLeftSpace(rest.substr(1));
  auto [name, afterName] = consumeToken(rest);
  if (name.empty()) return std::nullopt;
  rest = trimLeftSpace(afterName);
  if (!rest.starts_with('=')) return std::nullopt;
  rest = trimLeftSpace(rest.substr(1));
  auto [value, afterValue] = consumeValue(rest);
  // Empty with nothing consumed means no value was there; a quoted "" consumed two characters and
  // is accepted.
  if (value.empty() && afterValue == rest) return std::nullopt;
  return Param{lower(name), std::move(value), afterValue};
}

bool isHex(char c) { return util::hexValue(c) >= 0; }

std::optional<std::string> percentUnescape(std::string_view s) {
  std::string out;
  for (std::size_t i = 0; i < s.size(); ++i) {
    if (s[i] != '%') {
      out += s[i];
      continue;
    }
    // Any bad escape rejects the whole value: "%41" gives "A", while a trailing "%4" gives
    // nullopt.
    if (i + 2 >= s.size() || !isHex(s[i + 1]) || !isHex(s[i + 2])) return std::nullopt;
    out += static_cast<char>(util::hexValue(s[i + 1]) * 16 + util::hexValue(s[i + 2]));
    i += 2;
  }
  return out;
}

// An RFC 2231 extended value, charset'language'percent-encoded-text; only UTF-8 and US-ASCII.
std::optional<std::string> decode2231(std::string_view v) {
  const std::size_t first = v.find('\'');
  if (first == std::string_view::npos) return std::nullopt;
  const std::size_t second = v.find('\'', first + 1);
  if (second == std::string_view::npos) return std::nullopt;
  // The language between the two quotes is skipped; "UTF-8''a%20b" decodes to "a b".
  const std::string charset = lower(v.substr(0, first));
  if (charset != "us-ascii" && charset != "utf-8") return std::nullopt;
  return percentUnescape(v.substr(second + 1));
}

// The type: a token, optionally "/" and a second token, and nothing else.
bool validType(std::string_view s) {
  auto [type, rest] = consumeToken(s);
  if (type.empty()) return false;
  if (rest.empty()) return true;
  if (rest[0] != '/') return false;
  auto [subtype, after] = consumeToken(rest.substr(1));
  return !subtype.empty() && after.empty();
}

// Go's path.Base.
std::string baseName(std::string_view name) {
  // "a/b/" gives "b", and "///" gives "/".
  if (name.empty()) return ".";
  while (name.size() > 1 && name.back() == '/') name.remove_suffix(1);
  if (name == "/") return "/";
  if (const std::size_t slash = name.rfind('/'); slash != std::string_view::npos) {
    name.remove_prefix(slash + 1);
  }
  return std::string(name);
}

}  // namespace

std::optional<MediaType> parseMediaType(std::string_view value) {
  // With no semicolon, find returns npos and base is the whole value.
  const std::size_t semicolon = value.find(';');
  const std::string_view base = value.substr(0, semicolon);
  MediaType media;
  media.type = std::string(util::trimSpace(lower(base)));
  if (!validType(media.type)) return std::nullopt;

  // Parameters whose name holds a "*" (RFC 2231), by the name before it.
  std::map<std::string, std::map<std::string, std::string>> continuations;
  // The rest starts at the first semicolon, which consumeMediaParam expects.
  std::string_view v = value.substr(base.size());
  while (!v.empty()) {
    v = trimLeftSpace(v);
    if (v.empty()) break;
    auto param = consumeMediaParam(v);
    if (!param) {
      // Only a lone ";" left over is forgiven; any other unparsable remainder rejects the value.
      if (util::trimSpace(v) == ";") break;  // a trailing semicolon is no error
      return std::nullopt;
    }
    std::map<std::string, std::string>* target = &media.params;
    if (const std::size_t star = param->name.find('*'); star != std::string::npos) {
      // Both "filename*" and "filename*0" are stored under continuations["filename"], each keyed
      // by its full name.
      target = &continuations[param->name.substr(0, star)];
    }
    // Repeating a name with the same value is accepted.
    if (auto it = target->find(param->name); it != target->end() && it->second != param->value) {
      return std::nullopt;  // a name given twice with different values
    }
    (*target)[param->name] = param->value;
    v = param->rest;
  }

  for (const auto& [name, pieces] : continuations) {
    // A single extended value takes precedence over numbered pieces; when it fails to decode, any
    // plain value stays.
    if (auto single = pieces.find(name + "*"); single != pieces.end()) {
      if (auto decoded = decode2231(single->second)) media.params[name] = *decoded;
      continue;
    }
    std::string joined;
    bool valid = false;
    // Pieces name*0, name*1, and so on are joined until the first missing index; only piece 0
    // carries the charset, so title*0*=us-ascii'en'a%20 followed by title*1="b" gives "a b".
    for (int n = 0;; ++n) {
      const std::string simple = name + "*" + std::to_string(n);
      if (auto it = pieces.find(simple); it != pieces.end()) {
        valid = true;
        joined += it->second;
        continue;
      }
      auto it = pieces.find(simple + "*");
      if (it == pieces.end()) break;
      valid = true;
      if (n == 0) {
        if (auto decoded = decode2231(it->second)) joined += *decoded;
      } else if (auto decoded = percentUnescape(it->second)) {
        joined += *decoded;
      }
    }
    // Once any numbered piece exists, the joined text replaces a plain value of the same name.
    if (valid) media.params[name] = joined;
  }
  return media;
}

std::string responseFilename(const http::HttpResponse& response, std::string_view fallback) {
  std::string name(fallback);
  if (auto header = response.header("Content-Disposition")) {
    if (auto media = parseMediaType(*header)) {
      // An empty filename keeps the fallback.
      if (auto it = media->params.find("filename"); it != media->params.end() && !it->second.empty()) {
        name = it->second;
      }
    }
  }
  // The fallback is reduced too, so an empty fallback yields ".".
  return baseName(name);
}

}  // namespace brelvix::download
