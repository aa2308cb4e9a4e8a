/*
 * Backs Sha256 with a CNG SHA-256 provider and a reusable hash object, both owned by Context,
 * whose destructor closes the hash before the provider. finish writes the 32-byte digest, which
 * hexBytes turns into 64 hex digits, and the reusable flag readies the hash for new data.
 */
#include <windows.h>
// bcrypt.h needs the types of windows.h first.
#include <bcrypt.h>

#include "platform/sha256.h"
#include "util/hex.h"

namespace brelvix::platform {

struct Sha256::Context {
  BCRYPT_ALG_HANDLE algorithm = nullptr;
  BCRYPT_HASH_HANDLE hash = nullptr;
  ~Context() {
    if (hash != nullptr) ::BCryptDestroyHash(hash);
    if (algorithm != nullptr) ::BCryptCloseAlgorithmProvider(algorithm, 0);
  }
};

void Sha256::Release::operator()(Context* context) const { delete context; }

Result<Sha256> Sha256::create() {
  std::unique_ptr<Context, Release> context(new Context);
  // A reusable hash starts over by itself after each BCryptFinishHash.
  if (!BCRYPT_SUCCESS(::BCryptOpenAlgorithmProvider(&context->algorithm, BCRYPT_SHA256_ALGORITHM,
                                                    nullptr, 0)) ||
      !BCRYPT_SUCCESS(::BCryptCreateHash(context->algorithm, &context->hash, nullptr, 0, nullptr, 0,
                                         BCRYPT_HASH_REUSABLE_FLAG))) {
    // A partly opened Context is closed by its destructor when the unique_ptr leaves scope.
    return fail("sha256: cannot initialise the digest");
  }
  return Sha256(std::move(context));
}

void Sha256::update(std::string_view bytes) {
  // BCryptHashData takes a ULONG length: feed large spans in pieces.
  constexpr std::size_t kPiece = 1u << 30;
  while (!bytes.empty()) {
    // Each piece is at most 1 GiB, so a 3 GiB span goes in as three calls, each length fitting a
    // ULONG.
    const std::size_t n = bytes.size() < kPiece ? bytes.size() : kPiece;
    ::BCryptHashData(context_->hash, reinterpret_cast<PUCHAR>(const_cast<char*>(bytes.data())),
                     static_cast<ULONG>(n), 0);
    bytes.remove_prefix(n);
  }
}

std::string Sha256::finish() {
  unsigned char digest[32] = {};
  ::BCryptFinishHash(context_->hash, digest, sizeof digest, 0);
  return util::hexBytes(digest, sizeof digest);
}

}  // namespace brelvix::platform
