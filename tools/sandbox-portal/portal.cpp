#include "portal.h"

#include <openssl/crypto.h>
#include <openssl/rand.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstring>
#include <string_view>
#include <vector>

namespace sandbox {
namespace {

constexpr std::size_t kChunk = 256 * 1024;
constexpr const char* kExpired = "session expired or invalid; run brelvix login";

int hexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// The path of a request target split into percent-decoded segments. The router sees the raw
// target, so an id holding an escaped "/" stays one segment instead of changing the route.
std::vector<std::string> pathSegments(const std::string& target) {
  std::string_view path = target;
  path = path.substr(0, path.find_first_of("?#"));
  std::vector<std::string> segments;
  if (path.empty() || path.front() != '/') return segments;
  path.remove_prefix(1);
  while (true) {
    const auto slash = path.find('/');
    const std::string_view raw = path.substr(0, slash);
    std::string segment;
    for (std::size_t i = 0; i < raw.size(); ++i) {
      if (raw[i] == '%' && i + 2 < raw.size() && hexValue(raw[i + 1]) >= 0 &&
          hexValue(raw[i + 2]) >= 0) {
        segment += static_cast<char>(hexValue(raw[i + 1]) * 16 + hexValue(raw[i + 2]));
        i += 2;
      } else {
        segment += raw[i];
      }
    }
    segments.push_back(std::move(segment));
    if (slash == std::string_view::npos) break;
    path.remove_prefix(slash + 1);
  }
  return segments;
}

// The target for the log: no query (it could carry signatures), and no byte that could drive
// a terminal.
std::string loggablePath(const std::string& target) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  for (unsigned char c : target.substr(0, target.find_first_of("?#"))) {
    if (c < 0x20 || c >= 0x7f || c == '\\') {
      out += "\\x";
      out += kHex[c >> 4];
      out += kHex[c & 0x0f];
    } else {
      out += static_cast<char>(c);
    }
  }
  return out;
}

void sendJson(httplib::Response& response, int status, const std::string& body) {
  response.status = status;
  response.set_content(body, "application/json");
}

void sendError(httplib::Response& response, int status, const std::string& message) {
  if (status == 401) response.set_header("WWW-Authenticate", "Bearer");
  sendJson(response, status, dumpJson(Json{{"error", message}}));
}

bool randomHex(std::size_t bytes, std::string& out) {
  std::vector<unsigned char> buffer(bytes);
  if (RAND_bytes(buffer.data(), static_cast<int>(buffer.size())) != 1) return false;
  out = hexEncode(buffer.data(), buffer.size());
  return true;
}

// attachment; filename="NAME", with an RFC 5987 filename* beside an ASCII stand-in when the
// name holds a quote or a byte outside printable ASCII.
std::string contentDisposition(const std::string& name) {
  const bool plain = std::all_of(name.begin(), name.end(), [](unsigned char c) {
    return c >= 0x20 && c < 0x7f && c != '"' && c != '\\';
  });
  if (plain) return "attachment; filename=\"" + name + "\"";
  std::string fallback;
  for (unsigned char c : name) {
    fallback += (c >= 0x20 && c < 0x7f && c != '"' && c != '\\') ? static_cast<char>(c) : '_';
  }
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string encoded;
  for (unsigned char c : name) {
    if (std::isalnum(c) || std::strchr("!#$&+-.^_`|~", c) != nullptr) {
      encoded += static_cast<char>(c);
    } else {
      encoded += '%';
      encoded += kHex[c >> 4];
      encoded += kHex[c & 0x0f];
    }
  }
  return "attachment; filename=\"" + fallback + "\"; filename*=UTF-8''" + encoded;
}

// cpp-httplib 0.11 hands the ranges of a request to a content provider unchecked, so a range
// past the end would read past the file. Clamps each range to the file as RFC 9110 asks and
// answers false when none can be served. A malformed set, or several ranges (whose multipart
// answer the library gets wrong), is dropped and the whole file is sent, as RFC 9110 allows.
// The server owns the request as a mutable object, which is what makes the rewrite sound.
bool fitRanges(httplib::Request& request, std::uint64_t size) {
  if (request.ranges.size() > 1) {
    request.ranges.clear();
    return true;
  }
  const auto total = static_cast<ssize_t>(size);
  httplib::Ranges fitted;
  for (auto [first, last] : request.ranges) {
    if (first < 0) {  // a suffix: the last `last` bytes
      if (last <= 0) continue;
      first = total - std::min(last, total);
      last = total - 1;
    } else {
      if (last >= 0 && last < first) {
        request.ranges.clear();
        return true;
      }
      if (first >= total) continue;
      if (last < 0 || last >= total) last = total - 1;
    }
    fitted.emplace_back(first, last);
  }
  if (fitted.empty() && !request.ranges.empty()) {
    request.ranges.clear();
    return false;
  }
  request.ranges = std::move(fitted);
  return true;
}

}  // namespace

Portal::Portal(Tenant tenant, std::optional<std::uint64_t> cutAfter)
    : tenant_(std::move(tenant)), cutAfter_(cutAfter) {
  for (const auto& [token, user] : tenant_.seededTokens()) sessions_.emplace(token, user);
}

void Portal::install(httplib::Server& server) {
  // One catch-all per method: routing works on the raw target (see pathSegments). The pattern
  // matches any byte, new lines included.
  auto handler = [this](const httplib::Request& request, httplib::Response& response) {
    route(request, response);
  };
  server.Get(R"([\s\S]*)", handler);
  server.Post(R"([\s\S]*)", handler);
  server.set_logger([](const httplib::Request& request, const httplib::Response& response) {
    // One write per line, so lines from concurrent requests never interleave.
    const std::string line = request.method + " " + loggablePath(request.target) + " " +
                             std::to_string(response.status) + "\n";
    std::fwrite(line.data(), 1, line.size(), stderr);
  });
  // JSON bodies here are small; anything larger is not a request this portal serves.
  server.set_payload_max_length(1024 * 1024);
  // An idle keep-alive connection holds a worker until this runs out, and stopping waits for it.
  server.set_keep_alive_timeout(1);
}

void Portal::route(const httplib::Request& request, httplib::Response& response) {
  const std::vector<std::string> path = pathSegments(request.target);
  const bool get = request.method == "GET" || request.method == "HEAD";
  const bool post = request.method == "POST";
  const auto is = [&](std::initializer_list<std::string_view> words) {
    if (path.size() != words.size()) return false;
    std::size_t i = 0;
    for (std::string_view word : words) {
      if (!word.empty() && path[i] != word) return false;
      ++i;
    }
    return true;
  };

  if (is({"api", "auth", "login"})) {
    if (!post) return sendError(response, 405, "method not allowed");
    return login(request, response);
  }
  const bool bootstrapRoute = is({"api", "bootstrap"});
  const bool productRoute = is({"api", "client", "", ""});
  const bool downloadRoute = is({"downloads", "", ""});
  if (!bootstrapRoute && !productRoute && !downloadRoute) {
    return sendError(response, 404, "not found");
  }
  const bool wantsPost = productRoute && path[3] == "license-report";
  if ((wantsPost && !post) || (!wantsPost && !get)) {
    return sendError(response, 405, "method not allowed");
  }
  const std::optional<std::size_t> user = authorize(request);
  if (!user) return sendError(response, 401, kExpired);
  if (bootstrapRoute) return bootstrap(*user, response);
  if (productRoute) return productEndpoint(path[2], path[3], request, response);
  return download(request, path[1], path[2], response);
}

void Portal::login(const httplib::Request& request, httplib::Response& response) {
  const Json body = Json::parse(request.body, nullptr, false);
  if (!body.is_object() || !body.contains("email") || !body["email"].is_string() ||
      !body.contains("password") || !body["password"].is_string()) {
    return sendError(response, 400, "login needs a JSON object with email and password");
  }
  if (body.contains("method") && body["method"] != "password") {
    return sendError(response, 400, "unsupported login method");
  }
  const std::string& password = body["password"].get_ref<const std::string&>();
  const std::optional<std::size_t> found =
      tenant_.findUser(normalizeEmail(body["email"].get<std::string>()));
  // Constant-time comparison; an unknown address is refused with the same message.
  const bool match =
      found && tenant_.users()[*found].password.size() == password.size() &&
      CRYPTO_memcmp(tenant_.users()[*found].password.data(), password.data(), password.size()) == 0;
  if (!match) return sendError(response, 401, "invalid email or password");

  const User& account = tenant_.users()[*found];
  const std::optional<std::string> token = issueToken(*found);
  std::string csrf;
  if (!token || !randomHex(16, csrf)) {
    return sendError(response, 500, "cannot create a session");
  }
  Json session = Json::object();
  session["ok"] = true;
  session["mode"] = account.mode;
  session["actor"] = account.actor;
  session["token"] = *token;
  session["method"] = "password";
  session["provider"] = "local";
  session["sessionTtl"] = "12h";
  session["csrfToken"] = csrf;
  session["mfaVerified"] = false;
  sendJson(response, 200, dumpJson(session));
}

void Portal::bootstrap(std::size_t user, httplib::Response& response) {
  const User& account = tenant_.users()[user];
  Json answer = Json::object();
  answer["mode"] = account.mode;
  answer["actor"] = account.actor;
  answer["tenant"] = tenant_.tenant();
  answer["products"] = tenant_.productSummaries();
  sendJson(response, 200, dumpJson(answer));
}

void Portal::productEndpoint(const std::string& productID, const std::string& endpoint,
                             const httplib::Request& request, httplib::Response& response) {
  const ProductAnswers* product = tenant_.product(productID);
  if (product == nullptr) {
    return sendError(response, 404, "product \"" + productID + "\" not found");
  }
  const std::map<std::string_view, const std::string*> answers = {
      {"dashboard", &product->dashboard}, {"releases", &product->releases},
      {"artifacts", &product->artifacts}, {"license", &product->license},
      {"feeds", &product->feeds},         {"download-manifest", &product->manifest},
  };
  if (auto it = answers.find(endpoint); it != answers.end()) {
    return sendJson(response, 200, *it->second);
  }
  if (endpoint != "license-report") return sendError(response, 404, "not found");

  const Json report = Json::parse(request.body, nullptr, false);
  if (report.is_discarded()) return sendError(response, 400, "license report is not valid JSON");
  if (!report.is_object() && !report.is_null()) {
    return sendError(response, 400, "license report must be a JSON object");
  }
  Json answer = Json::object();
  answer["ok"] = true;
  answer["received"] = report.is_object() ? report.size() : 0;
  sendJson(response, 200, dumpJson(answer));
}

void Portal::download(const httplib::Request& request, const std::string& productID,
                      const std::string& fileName, httplib::Response& response) {
  const ProductAnswers* product = tenant_.product(productID);
  if (product == nullptr) {
    return sendError(response, 404, "product \"" + productID + "\" not found");
  }
  auto it = product->files.find(fileName);
  if (it == product->files.end()) {
    return sendError(response, 404, "file \"" + fileName + "\" not found");
  }
  const ServedFile* file = &it->second;  // the tenant is immutable and outlives the server
  response.set_header("Content-Disposition", contentDisposition(file->name));
  if (!fitRanges(const_cast<httplib::Request&>(request), file->content.size())) {
    response.set_header("Content-Range", "bytes */" + std::to_string(file->content.size()));
    return sendError(response, 416, "requested range not satisfiable");
  }
  // The status stays unset so the server answers 206 to a range request and 200 otherwise.
  if (file->content.size() == 0) {
    response.set_content("", "application/octet-stream");
    return;
  }
  // Streamed in chunks with the length announced up front, so no file is ever held whole.
  response.set_content_provider(
      static_cast<std::size_t>(file->content.size()), "application/octet-stream",
      [file, cut = cutAfter_, sent = std::uint64_t{0}](std::size_t offset, std::size_t length,
                                                       httplib::DataSink& sink) mutable {
        if (offset >= file->content.size()) return false;
        // Returning false ends the answer there: the connection closes short of its length.
        if (cut && sent >= *cut) return false;
        if (cut) length = static_cast<std::size_t>(std::min<std::uint64_t>(length, *cut - sent));
        thread_local std::vector<char> buffer(kChunk);
        const std::size_t count = static_cast<std::size_t>(
            std::min<std::uint64_t>({length, kChunk, file->content.size() - offset}));
        file->content.read(offset, buffer.data(), count);
        sent += count;
        return sink.write(buffer.data(), count);
      });
}

std::optional<std::size_t> Portal::authorize(const httplib::Request& request) {
  const std::string header = request.get_header_value("Authorization");
  constexpr std::string_view kScheme = "bearer ";
  if (header.size() <= kScheme.size()) return std::nullopt;
  for (std::size_t i = 0; i < kScheme.size(); ++i) {
    if (std::tolower(static_cast<unsigned char>(header[i])) != kScheme[i]) return std::nullopt;
  }
  std::string_view token = std::string_view(header).substr(kScheme.size());
  while (!token.empty() && (token.front() == ' ' || token.front() == '\t')) token.remove_prefix(1);
  while (!token.empty() && (token.back() == ' ' || token.back() == '\t')) token.remove_suffix(1);
  std::lock_guard lock(mutex_);
  auto it = sessions_.find(std::string(token));
  if (it == sessions_.end()) return std::nullopt;
  return it->second;
}

std::optional<std::string> Portal::issueToken(std::size_t user) {
  std::string token;
  if (!randomHex(32, token)) return std::nullopt;
  std::lock_guard lock(mutex_);
  sessions_.emplace(token, user);
  return token;
}

}  // namespace sandbox
