#pragma once

#include <httplib.h>

#include <cstddef>
#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <string>

#include "tenant.h"

namespace sandbox {

// The portal's HTTP interface over one tenant: login, bootstrap, the product endpoints, the
// report upload and the downloads. Sessions live in memory only.
class Portal {
 public:
  // With `cutAfter` set, every file answer breaks off after that many bytes of its body, so that
  // resumed and retried downloads can be tried by hand.
  explicit Portal(Tenant tenant, std::optional<std::uint64_t> cutAfter = std::nullopt);

  // Registers the routes and the request log on `server`.
  void install(httplib::Server& server);

 private:
  void route(const httplib::Request& request, httplib::Response& response);
  void login(const httplib::Request& request, httplib::Response& response);
  void bootstrap(std::size_t user, httplib::Response& response);
  void productEndpoint(const std::string& productID, const std::string& endpoint,
                       const httplib::Request& request, httplib::Response& response);
  void download(const httplib::Request& request, const std::string& productID,
                const std::string& fileName, httplib::Response& response);

  // The user a request's bearer token belongs to, if the token is one this portal knows.
  std::optional<std::size_t> authorize(const httplib::Request& request);
  std::optional<std::string> issueToken(std::size_t user);

  Tenant tenant_;
  std::optional<std::uint64_t> cutAfter_;
  std::mutex mutex_;
  std::map<std::string, std::size_t> sessions_;  // token -> user index
};

}  // namespace sandbox
