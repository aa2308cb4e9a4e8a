/*
 * Reads the tenant data file, checks it and turns it into a Tenant whose answers are already
 * encoded. Tenant::load parses the JSON and hands it to a Loader, which walks the tenant, users,
 * tokens and products in that order. The Loader throws a DataError at the first fault, naming its
 * dotted path, and load returns that as its error text. The order is needed: tenant id and slug
 * fill user actors and the manifest, users must exist before tokens name them, and each product's
 * artifacts must be built before its releases count them and its manifest lists them.
 */
#include "tenant.h"

#include <cctype>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <initializer_list>
#include <sstream>
#include <stdexcept>
#include <string_view>

namespace sandbox {
namespace {

// Used only to round byte counts up to whole megabytes (1048576 bytes each).
constexpr std::uint64_t kMebibyte = 1024 * 1024;

// Thrown only inside `load`, which turns it into its error value.
struct DataError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// The message reads "where: what", for example "users[2].email: is required".
[[noreturn]] void bad(const std::string& where, const std::string& what) {
  throw DataError(where + ": " + what);
}

// A key joins the path with a dot, except at the root: ("", "tenant") gives "tenant", and
// ("products[0]", "license") gives "products[0].license".
std::string at(const std::string& where, const std::string& key) {
  return where.empty() ? key : where + "." + key;
}

// ("users", 3) gives "users[3]".
std::string at(const std::string& where, std::size_t index) {
  return where + "[" + std::to_string(index) + "]";
}

// A missing or null key yields one shared static empty object, so callers can walk optional
// sections without checks. Any other non-object value is an error.
const Json& objectAt(const Json& parent, const char* key, const std::string& where) {
  static const Json kEmpty = Json::object();
  auto it = parent.find(key);
  if (it == parent.end() || it->is_null()) return kEmpty;
  if (!it->is_object()) bad(at(where, key), "must be an object");
  return *it;
}

// Same rule as objectAt: missing or null gives a static empty list, and any other non-list is an
// error.
const Json& arrayAt(const Json& parent, const char* key, const std::string& where) {
  static const Json kEmpty = Json::array();
  auto it = parent.find(key);
  if (it == parent.end() || it->is_null()) return kEmpty;
  if (!it->is_array()) bad(at(where, key), "must be a list");
  return *it;
}

// Missing or null gives "" unless `required` is set. A value that is present but not a string is
// an error even when it is optional. `required` also rejects "".
std::string textAt(const Json& parent, const char* key, const std::string& where,
                   bool required = false) {
  auto it = parent.find(key);
  if (it == parent.end() || it->is_null()) {
    if (required) bad(at(where, key), "is required");
    return {};
  }
  if (!it->is_string()) bad(at(where, key), "must be a text");
  if (required && it->get_ref<const std::string&>().empty()) bad(at(where, key), "is empty");
  return it->get<std::string>();
}

// A record with its known keys in the order the client's records list them, values computed by
// the sandbox taking the place of the data file's; keys the record lacks follow in file order,
// and `file` (the sandbox's own description of a download) never reaches an answer.
Json ordered(const Json& data, std::initializer_list<const char*> keys, const Json& computed) {
  // Computed values win over data for the listed keys, and computed keys outside `keys` are
  // dropped. For example, keys {"id","name","slug"} with data {"slug":"a","x":1,"id":"t"} give
  // {"id":"t","slug":"a","x":1}.
  Json out = Json::object();
  for (const char* key : keys) {
    if (auto it = computed.find(key); it != computed.end()) {
      out[key] = *it;
    } else if (auto found = data.find(key); found != data.end()) {
      out[key] = *found;
    }
  }
  // The `contains` check keeps a computed value from being overwritten by the data file's value
  // for the same key.
  for (auto it = data.begin(); it != data.end(); ++it) {
    if (it.key() != "file" && !out.contains(it.key())) out[it.key()] = it.value();
  }
  return out;
}

// Must run right after the failed stream operation, before anything else can change errno.
std::string describeErrno(const std::string& path) {
  return "cannot read data file " + path + ": " + std::strerror(errno);
}

// Rejects names that are empty, "." or "..", hold a control byte or DEL, or contain either slash.
bool validFileName(const std::string& name) {
  if (name.empty() || name == "." || name == "..") return false;
  for (unsigned char c : name) {
    if (c < 0x20 || c == 0x7f || c == '/' || c == '\\') return false;
  }
  return true;
}

// Holds a reference to the parsed root, so the root must outlive the Loader. tenantID_ and
// tenantSlug_ are set in loadInto before loadUser and buildManifest read them.
class Loader {
 public:
  explicit Loader(const Json& root) : root_(root) {}

  void loadInto(Json& tenantRecord, std::vector<User>& users,
                std::vector<std::pair<std::string, std::size_t>>& tokens, Json& summaries,
                std::map<std::string, ProductAnswers>& products) {
    if (!root_.is_object()) bad("data file", "must hold a JSON object");
    const Json& tenantData = objectAt(root_, "tenant", "");
    // An empty computed object means the tenant record is only reordered, never completed.
    tenantRecord = ordered(tenantData, {"id", "name", "slug"}, Json::object());
    tenantID_ = textAt(tenantData, "id", "tenant");
    tenantSlug_ = textAt(tenantData, "slug", "tenant");

    const Json& userList = arrayAt(root_, "users", "");
    for (std::size_t i = 0; i < userList.size(); ++i) {
      users.push_back(loadUser(userList[i], at("users", i)));
      for (std::size_t j = 0; j + 1 < users.size(); ++j) {
        if (users[j].email == users.back().email) bad(at("users", i), "duplicate email");
      }
    }

    const Json& tokenList = arrayAt(root_, "tokens", "");
    for (std::size_t i = 0; i < tokenList.size(); ++i) {
      // Tokens come after users because loadToken resolves e-mails against them and needs at least
      // one user.
      tokens.push_back(loadToken(tokenList[i], at("tokens", i), users));
    }

    const Json& productList = arrayAt(root_, "products", "");
    for (std::size_t i = 0; i < productList.size(); ++i) {
      const std::string where = at("products", i);
      if (!productList[i].is_object()) bad(where, "must be an object");
      std::string id = textAt(productList[i], "id", where, true);
      // Without this check, std::map::emplace would quietly keep the first product with that id.
      if (products.contains(id)) bad(where, "duplicate product id \"" + id + "\"");
      // loadProduct fills `summary`; summaries keep the file's product order.
      Json summary;
      products.emplace(id, loadProduct(productList[i], id, where, summary));
      summaries.push_back(std::move(summary));
    }
  }

 private:
  User loadUser(const Json& data, const std::string& where) {
    if (!data.is_object()) bad(where, "must be an object");
    User user;
    const std::string email = textAt(data, "email", where, true);
    user.email = normalizeEmail(email);
    user.password = textAt(data, "password", where, true);
    // The key is checked rather than its value, so a null `mode` gives "" and not "client".
    user.mode = data.contains("mode") ? textAt(data, "mode", where) : "client";
    const Json& actor = objectAt(data, "actor", where);
    Json computed = Json::object();
    // A default is added only when the actor lacks the key; an actor that holds it, even as null,
    // keeps its own value.
    if (!actor.contains("email")) computed["email"] = user.email;
    if (!actor.contains("scope")) computed["scope"] = "client";
    if (!actor.contains("tenantId")) computed["tenantId"] = tenantID_;
    user.actor =
        ordered(actor, {"id", "email", "scope", "tenantId", "role", "organizationType"}, computed);
    return user;
  }

  std::pair<std::string, std::size_t> loadToken(const Json& data, const std::string& where,
                                                const std::vector<User>& users) {
    std::string token;
    // A plain string token, or an object with no `email`, belongs to user 0.
    std::size_t user = 0;
    if (data.is_string()) {
      token = data.get<std::string>();
    } else if (data.is_object()) {
      token = textAt(data, "token", where, true);
      if (data.contains("email")) {
        const std::string email = normalizeEmail(textAt(data, "email", where));
        while (user < users.size() && users[user].email != email) ++user;
        if (user == users.size()) bad(at(where, "email"), "names no user of the data file");
      }
    } else {
      bad(where, "must be a text or an object with \"token\"");
    }
    // Checked after parsing, so even a plain string token fails when the file has no users.
    if (users.empty()) bad(where, "a token needs at least one user");
    if (token.empty()) bad(where, "is empty");
    // Bytes up to and including space, and DEL, are rejected; bytes of 0x80 and above pass.
    for (unsigned char c : token) {
      if (c <= 0x20 || c == 0x7f) bad(where, "must not contain blanks or control characters");
    }
    return {token, user};
  }

  ProductAnswers loadProduct(const Json& data, const std::string& id, const std::string& where,
                             Json& summary) {
    ProductAnswers answers;
    summary = ordered(data, {"id", "name", "accent", "description", "access", "capabilities"},
                      Json::object());
    // Only the Product record's own keys belong in the summary, not the product's sections.
    for (const char* section :
         {"dashboard", "license", "entitlements", "quotas", "installations", "releases",
          "advisories", "artifacts", "feeds", "nextActions", "audit", "manifest"}) {
      summary.erase(section);
    }
    // For example, id "a b" gives "/downloads/a%20b/".
    const std::string downloadBase = "/downloads/" + escapeSegment(id) + "/";
    const Json productID = {{"productId", id}};

    // Registers the file a record describes and gives the fields derived from its bytes.
    auto addFile = [&](const Json& record, const std::string& defaultName,
                       const std::string& recordWhere, Json& computed, bool withDigest) {
      // A record with no `file`, or a null one, gets no download fields.
      auto fileDesc = record.find("file");
      if (fileDesc == record.end() || fileDesc->is_null()) return;
      const std::string fileWhere = at(recordWhere, "file");
      if (!fileDesc->is_object()) bad(fileWhere, "must be an object");
      // For artifacts the default is the artifact's `name`. An artifact without one falls back to
      // "", which validFileName rejects.
      std::string name = fileDesc->contains("name") ? textAt(*fileDesc, "name", fileWhere) : defaultName;
      if (!validFileName(name)) bad(at(fileWhere, "name"), "must be a plain file name");
      // All files of a product share one map, so artifact, license and bundle files must have
      // distinct names.
      if (answers.files.contains(name)) bad(fileWhere, "duplicate file name \"" + name + "\"");
      ServedFile file{name, loadContent(*fileDesc, id + "/" + name, fileWhere)};
      const std::uint64_t size = file.content.size();
      // Sizes round up: 0 bytes gives 0, 1 byte gives 1, 1048577 bytes gives 2.
      if (withDigest) {
        computed["sha256"] = file.content.sha256Hex();
        // Whole megabytes, rounded up so a small file does not show as 0 MB.
        computed["sizeMb"] = (size + kMebibyte - 1) / kMebibyte;
      }
      computed["downloadUrl"] = downloadBase + escapeSegment(name);
      // The file is moved only after its digest and size have been read.
      answers.files.emplace(name, std::move(file));
    };

    Json artifacts = Json::array();
    const Json& artifactList = arrayAt(data, "artifacts", where);
    for (std::size_t i = 0; i < artifactList.size(); ++i) {
      const Json& artifact = artifactList[i];
      const std::string artifactWhere = at(at(where, "artifacts"), i);
      if (!artifact.is_object()) bad(artifactWhere, "must be an object");
      Json computed = Json::object();
      addFile(artifact, textAt(artifact, "name", artifactWhere), artifactWhere, computed, true);
      artifacts.push_back(ordered(artifact,
                                  {"id", "name", "type", "version", "channel", "os", "arch",
                                   "sha256", "signature", "sizeMb", "signedUrlTtl", "downloadUrl"},
                                  computed));
    }

    Json releases = Json::array();
    const Json& releaseList = arrayAt(data, "releases", where);
    for (std::size_t i = 0; i < releaseList.size(); ++i) {
      const Json& release = releaseList[i];
      const std::string releaseWhere = at(at(where, "releases"), i);
      if (!release.is_object()) bad(releaseWhere, "must be an object");
      Json computed = Json::object();
      if (!release.contains("productId")) computed["productId"] = id;
      // Counts the artifacts whose `version` equals the release's. For release "1.2" over
      // artifacts 1.2, 1.2 and 1.1 the count is 2. An artifact with no version compares as null
      // and never matches.
      if (!release.contains("artifacts")) {
        const std::string version = textAt(release, "version", releaseWhere);
        std::int64_t count = 0;
        for (const Json& artifact : artifacts) {
          if (artifact.value("version", Json()) == version) ++count;
        }
        computed["artifacts"] = count;
      }
      releases.push_back(ordered(
          release,
          {"productId", "version", "channel", "publishedAt", "notes", "breaking", "artifacts"},
          computed));
    }

    const Json& licenseData = objectAt(data, "license", where);
    Json licenseComputed = Json::object();
    if (!licenseData.contains("productId")) licenseComputed["productId"] = id;
    // The license file defaults to "<id>.lic" and gets only a downloadUrl, with no digest or size.
    addFile(licenseData, id + ".lic", at(where, "license"), licenseComputed, false);
    const Json license =
        ordered(licenseData,
                {"id", "productId", "plan", "status", "issuedAt", "expiresAt", "daysLeft", "type",
                 "signatureVerified", "key", "document", "publicKey", "downloadUrl"},
                licenseComputed);

    const Json& feedsData = objectAt(data, "feeds", where);
    const std::string feedsWhere = at(where, "feeds");
    Json sources = Json::array();
    for (const Json& source : arrayAt(feedsData, "sources", feedsWhere)) {
      // Each source without `productId` gets the product's id.
      if (!source.is_object()) bad(at(feedsWhere, "sources"), "must hold objects");
      sources.push_back(ordered(
          source,
          {"id", "productId", "name", "sourceType", "enabled", "lastSyncedAt", "records", "status"},
          source.contains("productId") ? Json::object() : productID));
    }
    Json bundles = Json::array();
    const Json& bundleList = arrayAt(feedsData, "bundles", feedsWhere);
    for (std::size_t i = 0; i < bundleList.size(); ++i) {
      const Json& bundle = bundleList[i];
      const std::string bundleWhere = at(at(feedsWhere, "bundles"), i);
      if (!bundle.is_object()) bad(bundleWhere, "must be an object");
      Json computed = bundle.contains("productId") ? Json::object() : productID;
      // The same name the client falls back to when a download names no file.
      const std::string defaultName = id + "-" + textAt(bundle, "feedId", bundleWhere) + "-" +
                                      textAt(bundle, "version", bundleWhere) + "-" +
                                      textAt(bundle, "bundleType", bundleWhere) + ".tar.zst";
      // For product "p" with feedId "f", version "2" and bundleType "full", the default is
      // "p-f-2-full.tar.zst". A missing part leaves an empty slot, as in "p--2-full.tar.zst".
      addFile(bundle, defaultName, bundleWhere, computed, true);
      bundles.push_back(ordered(bundle,
                                {"id", "productId", "feedId", "version", "bundleType", "sizeMb",
                                 "sha256", "signature", "publishedAt", "manifest", "downloadUrl"},
                                computed));
    }

    const Json& installations = arrayAt(data, "installations", where);
    const Json& advisories = arrayAt(data, "advisories", where);
    const Json& dashboardData = objectAt(data, "dashboard", where);

    // The latest release is the first stable one (releases are listed newest first).
    Json latest = Json::object();
    for (const Json& release : releases) {
      if (release.value("channel", Json()) == "stable") {
        latest = release;
        break;
      }
    }
    // With no stable release the first one stands in; with no releases the dashboard shows {}.
    if (latest.empty() && !releases.empty()) latest = releases.front();

    Json dashboard = Json::object();
    dashboard["product"] = summary;
    dashboard["license"] = license;
    dashboard["latestRelease"] = latest;
    // Only the first installation is shown; an empty list gives {}.
    dashboard["installation"] = installations.empty() ? Json::object() : installations.front();
    dashboard["advisories"] = advisories;
    dashboard["artifacts"] = artifacts;
    dashboard["nextActions"] = arrayAt(dashboardData, "nextActions", at(where, "dashboard"));
    dashboard["audit"] = arrayAt(dashboardData, "audit", at(where, "dashboard"));
    // Each answer is encoded once here and served as the same string afterwards.
    answers.dashboard = dumpJson(dashboard);

    Json releasesAnswer = Json::object();
    releasesAnswer["product"] = summary;
    releasesAnswer["installation"] = dashboard["installation"];
    releasesAnswer["releases"] = releases;
    releasesAnswer["artifacts"] = artifacts;
    releasesAnswer["advisories"] = advisories;
    answers.releases = dumpJson(releasesAnswer);

    Json artifactsAnswer = Json::object();
    artifactsAnswer["product"] = summary;
    artifactsAnswer["artifacts"] = artifacts;
    answers.artifacts = dumpJson(artifactsAnswer);

    Json licenseAnswer = Json::object();
    licenseAnswer["product"] = summary;
    licenseAnswer["license"] = license;
    licenseAnswer["entitlements"] = arrayAt(data, "entitlements", where);
    licenseAnswer["quotas"] = arrayAt(data, "quotas", where);
    licenseAnswer["installations"] = installations;
    answers.license = dumpJson(licenseAnswer);

    Json feedsAnswer = Json::object();
    feedsAnswer["product"] = summary;
    feedsAnswer["sources"] = sources;
    feedsAnswer["bundles"] = bundles;
    feedsAnswer["installed"] = installations;
    answers.feeds = dumpJson(feedsAnswer);

    // Built last because it reads the computed sha256 and downloadUrl of the artifacts and
    // bundles.
    answers.manifest =
        dumpJson(buildManifest(objectAt(data, "manifest", where), id, artifacts, bundles));
    return answers;
  }

  // The data file's manifest object, completed with the files of the product so that the
  // digests it lists are always those of the served bytes.
  Json buildManifest(const Json& base, const std::string& id, const Json& artifacts,
                     const Json& bundles) {
    // Keys the data file's manifest already holds win. A file that gives its own `artifacts` or
    // `bundles` list keeps it unchanged.
    Json manifest = base;
    if (!manifest.contains("product")) manifest["product"] = id;
    if (!manifest.contains("tenant")) manifest["tenant"] = tenantSlug_;
    auto entries = [&](const Json& records, std::initializer_list<const char*> keys) {
      Json list = Json::array();
      for (const Json& record : records) {
        // Records lacking either key are left out; usually these are records with no file and no
        // such fields of their own.
        if (!record.contains("downloadUrl") || !record.contains("sha256")) continue;
        Json entry = Json::object();
        for (const char* key : keys) {
          if (record.contains(key)) entry[key] = record[key];
        }
        list.push_back(std::move(entry));
      }
      return list;
    };
    if (!manifest.contains("artifacts")) {
      manifest["artifacts"] = entries(
          artifacts, {"id", "name", "version", "channel", "os", "arch", "sha256", "downloadUrl"});
    }
    if (!manifest.contains("bundles")) {
      manifest["bundles"] =
          entries(bundles, {"id", "feedId", "version", "bundleType", "sha256", "downloadUrl"});
    }
    return manifest;
  }

  FileContent loadContent(const Json& fileDesc, const std::string& defaultSeed,
                          const std::string& where) {
    // `text` takes precedence over `size` and `seed`; a null `text` gives empty content.
    if (fileDesc.contains("text")) return FileContent::fromText(textAt(fileDesc, "text", where));
    auto size = fileDesc.find("size");
    // Accepts only whole numbers of zero or more; a fraction or -1 is rejected.
    if (size == fileDesc.end() || !(size->is_number_unsigned() || size->is_number_integer()) ||
        (size->is_number_integer() && size->get<std::int64_t>() < 0)) {
      bad(at(where, "size"), "must be a whole number of bytes (or give \"text\")");
    }
    const std::string seed = fileDesc.contains("seed") ? textAt(fileDesc, "seed", where) : defaultSeed;
    return FileContent::generated(seed, size->get<std::uint64_t>());
  }

  const Json& root_;
  std::string tenantID_, tenantSlug_;
};

}  // namespace

// Bytes outside the kept set become "%" and two upper-case hex digits, high nibble first: "a b"
// gives "a%20b", and "/" (0x2F) gives "%2F".
std::string escapeSegment(const std::string& segment) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  for (unsigned char c : segment) {
    if (std::isalnum(c) || std::strchr("-_.~$&+:=@", c) != nullptr) {
      out += static_cast<char>(c);
    } else {
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 0x0f];
    }
  }
  return out;
}

std::string normalizeEmail(const std::string& email) {
  std::string_view view = email;
  const char* blanks = " \t\n\r\v\f";
  const auto first = view.find_first_not_of(blanks);
  if (first == std::string_view::npos) return {};
  // The view is cut from the first to the last non-blank character, both included.
  view = view.substr(first, view.find_last_not_of(blanks) - first + 1);
  std::string out(view);
  for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

// Indent -1 gives output on a single line. `false` leaves non-ASCII text unescaped, and `replace`
// swaps bad UTF-8 for U+FFFD instead of throwing.
std::string dumpJson(const Json& value) {
  return value.dump(-1, ' ', false, Json::error_handler_t::replace);
}

std::expected<Tenant, std::string> Tenant::load(const std::string& path) {
  // Binary mode keeps the bytes as they are for the parser.
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::unexpected(describeErrno(path));
  std::ostringstream text;
  text << in.rdbuf();
  // A read error while copying the stream is reported the same way as a failed open.
  if (in.bad()) return std::unexpected(describeErrno(path));
  Json root;
  try {
    root = Json::parse(text.str());
  } catch (const Json::exception& error) {
    return std::unexpected("invalid data file " + path + ": " + error.what());
  }
  Tenant tenant;
  // Catching std::exception also reports JSON type errors and failures while building content, not
  // only DataError. Only the first fault is returned.
  try {
    Loader loader(root);
    loader.loadInto(tenant.tenant_, tenant.users_, tenant.seededTokens_, tenant.productSummaries_,
                    tenant.products_);
  } catch (const std::exception& error) {
    return std::unexpected("invalid data file " + path + ": " + error.what());
  }
  return tenant;
}

// The pointer points into products_ and stays valid while the Tenant lives; an unknown id gives
// nullptr.
const ProductAnswers* Tenant::product(const std::string& id) const {
  auto it = products_.find(id);
  return it == products_.end() ? nullptr : &it->second;
}

// Compares exactly, so the caller must pass an address already normalized. The load rejects
// duplicate e-mails, so at most one user can match.
std::optional<std::size_t> Tenant::findUser(const std::string& email) const {
  for (std::size_t i = 0; i < users_.size(); ++i) {
    if (users_[i].email == email) return i;
  }
  return std::nullopt;
}

}  // namespace sandbox
