#pragma once

#include <cstddef>
#include <expected>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "content.h"

namespace sandbox {

// Answers keep the key order of the data file, so what a demo shows reads like the file.
using Json = nlohmann::ordered_json;

struct User {
  std::string email;  // trimmed and lower-cased
  std::string password;
  std::string mode;
  Json actor;
};

// One downloadable file of a product, with its name for Content-Disposition.
struct ServedFile {
  std::string name;
  FileContent content;
};

// The precomputed answers of one product, already encoded.
struct ProductAnswers {
  std::string dashboard, releases, artifacts, license, feeds, manifest;
  std::map<std::string, ServedFile> files;  // keyed by file name
};

// The sample tenant, read once at start from the data file. Immutable afterwards, so the
// server's threads share it without locks.
class Tenant {
 public:
  // Reads and checks the data file, generates and hashes every served file. The error text says
  // what is wrong and where.
  static std::expected<Tenant, std::string> load(const std::string& path);

  const Json& tenant() const { return tenant_; }
  const std::vector<User>& users() const { return users_; }
  // Tokens the data file seeds, each with the index of its user.
  const std::vector<std::pair<std::string, std::size_t>>& seededTokens() const {
    return seededTokens_;
  }
  const Json& productSummaries() const { return productSummaries_; }
  const ProductAnswers* product(const std::string& id) const;

  // The login user for a trimmed, lower-cased e-mail address, if any.
  std::optional<std::size_t> findUser(const std::string& email) const;

 private:
  Json tenant_;
  std::vector<User> users_;
  std::vector<std::pair<std::string, std::size_t>> seededTokens_;
  Json productSummaries_ = Json::array();
  std::map<std::string, ProductAnswers> products_;
};

// Escapes one path segment: unreserved characters and - _ . ~ $ & + : = @ stay, all else is %XX.
std::string escapeSegment(const std::string& segment);

// Trims ASCII white space and lower-cases ASCII letters, as logins compare addresses.
std::string normalizeEmail(const std::string& email);

// Compact JSON that never throws on invalid UTF-8 (replaced by U+FFFD).
std::string dumpJson(const Json& value);

}  // namespace sandbox
