#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "util/result.h"

namespace brelvix::util {

// An incremental SHA-256: OpenSSL's EVP on POSIX (it uses the CPU's SHA instructions), CNG on
// Windows. Move-only; the digest context is freed with the object.
class Sha256 {
 public:
  // A fresh digest; fails only when the crypto library cannot provide one.
  static Result<Sha256> create();

  Sha256(Sha256&&) noexcept;
  Sha256& operator=(Sha256&&) noexcept;
  ~Sha256();

  // Adds bytes to the digest.
  void update(std::string_view bytes);
  // The digest of everything added, as 64 lower-case hex digits. Ends the digest: a later
  // update or finish starts over from no bytes.
  std::string finish();

 private:
  struct Context;
  explicit Sha256(std::unique_ptr<Context> context);
  std::unique_ptr<Context> context_;
};

}  // namespace brelvix::util
