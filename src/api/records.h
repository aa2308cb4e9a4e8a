/*
 * Declares the records the portal exchanges as plain structs whose static describe template hands
 * each JSON key and its field, in order, to a visitor. S is deduced as either the record or a
 * const record, so one describe list serves both the decoder's field walk and the encoder. To be
 * decodable, a field must be std::string, std::int64_t, bool, JsonValue, TextTable, List<T> or
 * another record with describe, because those are the only types given TypeOps. A nested record is
 * decoded by opening a frame that walks its own describe, so nesting needs no extra code.
 */
#pragma once

// The records the portal sends and receives. Each record lists its fields once, in `describe`,
// with their JSON keys in output order; that one list drives both decoding and writeJSON
// (json/record_json.h). kRecordName is the record's name in decoding errors. Absent lists and
// tables stay std::nullopt and are written as null.

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "json/json_value.h"
#include "json/nullable.h"

namespace brelvix::api {

using json::JsonValue;
using json::List;
using json::TextTable;

// Key matching tries the exact key first, then the first field in this order whose key matches
// ignoring case; for example, a document key "TENANTID" fills TenantID through the folded pass.
struct Actor {
  static constexpr std::string_view kRecordName = "Actor";
  std::string ID, Email, Scope, TenantID, Role, OrganizationType;
  template <class S, class V>
  static void describe(S& s, V& v) {
    v("id", s.ID);
    v("email", s.Email);
    v("scope", s.Scope);
    v("tenantId", s.TenantID);
    v("role", s.Role);
    v("organizationType", s.OrganizationType);
  }
};

struct Session {
  static constexpr std::string_view kRecordName = "Session";
  // Like text and integers, a boolean is left unchanged when the document gives null, so "ok":
  // null keeps false here; a string such as "true" fails the whole decoding with "json: cannot
  // unmarshal string into field Session.ok of type bool".
  bool OK = false;
  std::string Mode;
  // Errors name the innermost record and the full key path: a number under "actor" then "email"
  // gives "json: cannot unmarshal number into field Actor.actor.email of type string".
  api::Actor Actor;
  std::string Token, Method, Provider, SessionTTL, CSRFToken;
  bool MFAVerified = false;
  template <class S, class V>
  static void describe(S& s, V& v) {
    v("ok", s.OK);
    v("mode", s.Mode);
    v("actor", s.Actor);
    v("token", s.Token);
    v("method", s.Method);
    v("provider", s.Provider);
    v("sessionTtl", s.SessionTTL);
    v("csrfToken", s.CSRFToken);
    v("mfaVerified", s.MFAVerified);
  }
};

struct Tenant {
  static constexpr std::string_view kRecordName = "Tenant";
  std::string ID, Name, Slug;
  template <class S, class V>
  static void describe(S& s, V& v) {
    v("id", s.ID);
    v("name", s.Name);
    v("slug", s.Slug);
  }
};

struct Product {
  static constexpr std::string_view kRecordName = "Product";
  std::string ID, Name, Accent, Description, Access;
  // An array first replaces whatever list is here with a present, empty one and then appends each
  // element. null makes the list std::nullopt, while [] leaves it present and empty.
  List<std::string> Capabilities;
  template <class S, class V>
  static void describe(S& s, V& v) {
    v("id", s.ID);
    v("name", s.Name);
    v("accent", s.Accent);
    v("description", s.Description);
    v("access", s.Access);
    v("capabilities", s.Capabilities);
  }
};

struct Bootstrap {
  static constexpr std::string_view kRecordName = "Bootstrap";
  std::string Mode;
  api::Actor Actor;
  api::Tenant Tenant;
  // Each array element appends a default Product and fills it from the element, so a null element
  // stays as an all-default Product in the list.
  List<Product> Products;
  template <class S, class V>
  static void describe(S& s, V& v) {
    v("mode", s.Mode);
    v("actor", s.Actor);
    v("tenant", s.Tenant);
    v("products", s.Products);
  }
};

struct License {
  static constexpr std::string_view kRecordName = "License";
  std::string ID, ProductID, Plan, Status, IssuedAt, ExpiresAt;
  // Only integral literals within int64 are accepted. "daysLeft": 3.5 fails as "json: cannot
  // unmarshal number 3.5 into field License.daysLeft of type int64", and so do 1e3 and
  // 9223372036854775808, which pass through the float and unsigned paths.
  std::int64_t DaysLeft = 0;
  std::string Type;
  bool SignatureVerified = false;
  std::string Key, Document, PublicKey, DownloadURL;
  template <class S, class V>
  static void describe(S& s, V& v) {
    v("id", s.ID);
    v("productId", s.ProductID);
    v("plan", s.Plan);
    v("status", s.Status);
    v("issuedAt", s.IssuedAt);
    v("expiresAt", s.ExpiresAt);
    v("daysLeft", s.DaysLeft);
    v("type", s.Type);
    v("signatureVerified", s.SignatureVerified);
    v("key", s.Key);
    v("document", s.Document);
    v("publicKey", s.PublicKey);
    v("downloadUrl", s.DownloadURL);
  }
};

struct Entitlement {
  static constexpr std::string_view kRecordName = "Entitlement";
  std::string Key;
  bool Enabled = false;
  template <class S, class V>
  static void describe(S& s, V& v) {
    v("key", s.Key);
    v("enabled", s.Enabled);
  }
};

struct Quota {
  static constexpr std::string_view kRecordName = "Quota";
  std::string Key;
  // Both counters take the same int64 rules as any other integer field, and null leaves each one
  // at its current value.
  std::int64_t Used = 0, Limit = 0;
  std::string Period;
  template <class S, class V>
  static void describe(S& s, V& v) {
    v("key", s.Key);
    v("used", s.Used);
    v("limit", s.Limit);
    v("period", s.Period);
  }
};

struct Installation {
  static constexpr std::string_view kRecordName = "Installation";
  std::string InstanceID, Version, DeploymentMode, LastSeenAt, RegistrationSource, Source,
      TelemetryMode, Fingerprint;
  // A table that already exists keeps its entries, and keys from the document are added over them.
  // Each value is cleared before it is read, so "x": null stores empty text, while "x": 1 fails
  // with "json: cannot unmarshal number into field Installation.feedVersions of type string". null
  // for the whole table makes it std::nullopt.
  TextTable FeedVersions;
  template <class S, class V>
  static void describe(S& s, V& v) {
    v("instanceId", s.InstanceID);
    v("version", s.Version);
    v("deploymentMode", s.DeploymentMode);
    v("lastSeenAt", s.LastSeenAt);
    v("registrationSource", s.RegistrationSource);
    v("source", s.Source);
    v("telemetryMode", s.TelemetryMode);
    v("fingerprint", s.Fingerprint);
    v("feedVersions", s.FeedVersions);
  }
};

struct Release {
  static constexpr std::string_view kRecordName = "Release";
  std::string ProductID, Version, Channel, PublishedAt;
  List<std::string> Notes, Breaking;
  // Under the key "artifacts" a release carries a count, while other records carry a list.
  std::int64_t ArtifactCount = 0;
  template <class S, class V>
  static void describe(S& s, V& v) {
    v("productId", s.ProductID);
    v("version", s.Version);
    v("channel", s.Channel);
    v("publishedAt", s.PublishedAt);
    v("notes", s.Notes);
    v("breaking", s.Breaking);
    // Because this key holds an integer, an array under "artifacts" fails to decode as a Release
    // with "json: cannot unmarshal array into field Release.artifacts of type int64".
    v("artifacts", s.ArtifactCount);
  }
};

struct Artifact {
  static constexpr std::string_view kRecordName = "Artifact";
  std::string ID, Name, Type, Version, Channel, OS, Arch, SHA256, Signature;
  std::int64_t SizeMB = 0;
  std::string SignedURLTTL, DownloadURL;
  template <class S, class V>
  static void describe(S& s, V& v) {
    v("id", s.ID);
    v("name", s.Name);
    v("type", s.Type);
    v("version", s.Version);
    v("channel", s.Channel);
    v("os", s.OS);
    v("arch", s.Arch);
    v("sha256", s.SHA256);
    v("signature", s.Signature);
    v("sizeMb", s.SizeMB);
    v("signedUrlTtl", s.SignedURLTTL);
    v("downloadUrl", s.DownloadURL);
  }
};

struct Advisory {
  static constexpr std::string_view kRecordName = "Advisory";
  std::string ID, Severity, Title, Affected, FixedIn, Published;
  template <class S, class V>
  static void describe(S& s, V& v) {
    v("id", s.ID);
    v("severity", s.Severity);
    v("title", s.Title);
    v("affected", s.Affected);
    v("fixedIn", s.FixedIn);
    v("publishedAt", s.Published);
  }
};

struct NextAction {
  static constexpr std::string_view kRecordName = "NextAction";
  std::string Kind, Title, Severity;
  template <class S, class V>
  static void describe(S& s, V& v) {
    v("kind", s.Kind);
    v("title", s.Title);
    v("severity", s.Severity);
  }
};

struct AuditRecord {
  static constexpr std::string_view kRecordName = "AuditRecord";
  std::string Action, Product, TargetID, CreatedAt;
  // Only an object or null is accepted here. An object is merged into an object already held, with
  // later keys replacing earlier ones, and any other kind fails as "of type object".
  json::JsonValue Metadata;  // a free-form object, or null
  template <class S, class V>
  static void describe(S& s, V& v) {
    v("action", s.Action);
    v("product", s.Product);
    v("targetId", s.TargetID);
    v("createdAt", s.CreatedAt);
    v("metadata", s.Metadata);
  }
};

struct Dashboard {
  static constexpr std::string_view kRecordName = "Dashboard";
  api::Product Product;
  api::License License;
  api::Release LatestRelease;
  api::Installation Installation;
  // An error inside a list element carries no index: "severity": 1 in any advisory gives "field
  // Advisory.advisories.severity of type string".
  List<Advisory> Advisories;
  List<Artifact> Artifacts;
  List<NextAction> NextActions;
  // Each audit entry's metadata is built as one free-form value and stored whole only when its
  // object closes.
  List<AuditRecord> Audit;
  template <class S, class V>
  static void describe(S& s, V& v) {
    v("product", s.Product);
    v("license", s.License);
    v("latestRelease", s.LatestRelease);
    v("installation", s.Installation);
    v("advisories", s.Advisories);
    v("artifacts", s.Artifacts);
    v("nextActions", s.NextActions);
    v("audit", s.Audit);
  }
};

struct LicenseResponse {
  static constexpr std::string_view kRecordName = "LicenseResponse";
  api::Product Product;
  api::License License;
  List<Entitlement> Entitlements;
  List<Quota> Quotas;
  List<Installation> Installations;
  template <class S, class V>
  static void describe(S& s, V& v) {
    v("product", s.Product);
    v("license", s.License);
    v("entitlements", s.Entitlements);
    v("quotas", s.Quotas);
    v("installations", s.Installations);
  }
};

struct ReleasesResponse {
  static constexpr std::string_view kRecordName = "ReleasesResponse";
  api::Product Product;
  api::Installation Installation;
  List<Release> Releases;
  List<Artifact> Artifacts;
  List<Advisory> Advisories;
  template <class S, class V>
  static void describe(S& s, V& v) {
    v("product", s.Product);
    v("installation", s.Installation);
    v("releases", s.Releases);
    v("artifacts", s.Artifacts);
    v("advisories", s.Advisories);
  }
};

struct ArtifactsResponse {
  static constexpr std::string_view kRecordName = "ArtifactsResponse";
  api::Product Product;
  List<Artifact> Artifacts;
  template <class S, class V>
  static void describe(S& s, V& v) {
    v("product", s.Product);
    v("artifacts", s.Artifacts);
  }
};

struct FeedSource {
  static constexpr std::string_view kRecordName = "FeedSource";
  std::string ID, ProductID, Name, SourceType;
  bool Enabled = false;
  std::string LastSyncedAt;
  std::int64_t Records = 0;
  std::string Status;
  template <class S, class V>
  static void describe(S& s, V& v) {
    v("id", s.ID);
    v("productId", s.ProductID);
    v("name", s.Name);
    v("sourceType", s.SourceType);
    v("enabled", s.Enabled);
    v("lastSyncedAt", s.LastSyncedAt);
    v("records", s.Records);
    v("status", s.Status);
  }
};

struct FeedBundle {
  static constexpr std::string_view kRecordName = "FeedBundle";
  std::string ID, ProductID, FeedID, Version, BundleType;
  std::int64_t SizeMB = 0;
  std::string SHA256, Signature, PublishedAt;
  json::JsonValue Manifest;  // a free-form object, or null
  std::string DownloadURL;
  template <class S, class V>
  static void describe(S& s, V& v) {
    v("id", s.ID);
    v("productId", s.ProductID);
    v("feedId", s.FeedID);
    v("version", s.Version);
    v("bundleType", s.BundleType);
    v("sizeMb", s.SizeMB);
    v("sha256", s.SHA256);
    v("signature", s.Signature);
    v("publishedAt", s.PublishedAt);
    v("manifest", s.Manifest);
    v("downloadUrl", s.DownloadURL);
  }
};

struct FeedsResponse {
  static constexpr std::string_view kRecordName = "FeedsResponse";
  api::Product Product;
  List<FeedSource> Sources;
  List<FeedBundle> Bundles;
  // The same Installation record appears under "installed" here, so its key rules and table
  // handling hold unchanged.
  List<Installation> Installed;
  template <class S, class V>
  static void describe(S& s, V& v) {
    v("product", s.Product);
    v("sources", s.Sources);
    v("bundles", s.Bundles);
    v("installed", s.Installed);
  }
};

struct APIError {
  static constexpr std::string_view kRecordName = "APIError";
  // Keys other than "error" are skipped at any depth, so an error body with extra fields still
  // decodes to just this text.
  std::string Error;
  template <class S, class V>
  static void describe(S& s, V& v) {
    v("error", s.Error);
  }
};

}  // namespace brelvix::api
