/*
 * Incremental SHA-256 over an OpenSSL EVP digest context that a unique_ptr frees through
 * EVP_MD_CTX_free. create() allocates and initialises the context, update() feeds bytes into it,
 * and finish() reads the digest, re-initialises the context and returns the digest as hex.
 */
#include "util/hex.h"
#include "util/sha256.h"

#include <openssl/evp.h>

namespace brelvix::util {

struct Sha256::Context {
  struct Deleter {
    void operator()(EVP_MD_CTX* ctx) const { EVP_MD_CTX_free(ctx); }
  };
  std::unique_ptr<EVP_MD_CTX, Deleter> ctx;
};

Result<Sha256> Sha256::create() {
  auto context = std::make_unique<Context>();
  context->ctx.reset(EVP_MD_CTX_new());
  // A failed allocation and a failed initialisation give the same error; the partly built context
  // is freed with the unique_ptr.
  if (!context->ctx || EVP_DigestInit_ex(context->ctx.get(), EVP_sha256(), nullptr) != 1) {
    return fail("sha256: cannot initialise the digest");
  }
  return Sha256(std::move(context));
}

Sha256::Sha256(std::unique_ptr<Context> context) : context_(std::move(context)) {}
Sha256::Sha256(Sha256&&) noexcept = default;
Sha256& Sha256::operator=(Sha256&&) noexcept = default;
Sha256::~Sha256() = default;

void Sha256::update(std::string_view bytes) {
  EVP_DigestUpdate(context_->ctx.get(), bytes.data(), bytes.size());
}

std::string Sha256::finish() {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  EVP_DigestFinal_ex(context_->ctx.get(), digest, &length);
  // This re-initialisation is what makes a later update or finish start over from no bytes.
  EVP_DigestInit_ex(context_->ctx.get(), EVP_sha256(), nullptr);
  return hexBytes(digest, length);
}

}  // namespace brelvix::util
