#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <utility>

#include "util/result.h"

namespace brelvix::platform {

// An incremental SHA-256: OpenSSL's EVP on POSIX (it uses the CPU's SHA instructions), CNG on
// Windows. Move-only; the digest context is freed with the object.
class Sha256 {
 public:
  // A fresh digest; fails only when the crypto library cannot provide one.
  static Result<Sha256> create();

  // Adds bytes to the digest.
  void update(std::string_view bytes);
  // The digest of everything added, as 64 lower-case hex digits. Ends the digest: a later
  // update or finish starts over from no bytes.
  std::string finish();

 private:
  // The system's digest state, defined and freed by each twin.
  struct Context;
  struct Release {
    void operator()(Context* context) const;
  };
  explicit Sha256(std::unique_ptr<Context, Release> context) : context_(std::move(context)) {}
  std::unique_ptr<Context, Release> context_;
};

}  // namespace brelvix::platform
