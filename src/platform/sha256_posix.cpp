/*
 * Backs Sha256 with an OpenSSL EVP digest context, owned by Context and freed in its destructor
 * when Release deletes it. finish re-initialises that same context, so one object can hash one
 * input after another.
 */
#include <openssl/evp.h>

#include "platform/sha256.h"
#include "util/hex.h"

namespace brelvix::platform {

struct Sha256::Context {
  EVP_MD_CTX* digest = nullptr;
  ~Context() { EVP_MD_CTX_free(digest); }
};

void Sha256::Release::operator()(Context* context) const { delete context; }

Result<Sha256> Sha256::create() {
  std::unique_ptr<Context, Release> context(new Context);
  context->digest = EVP_MD_CTX_new();
  if (context->digest == nullptr ||
      EVP_DigestInit_ex(context->digest, EVP_sha256(), nullptr) != 1) {
    return fail("sha256: cannot initialise the digest");
  }
  return Sha256(std::move(context));
}

void Sha256::update(std::string_view bytes) {
  EVP_DigestUpdate(context_->digest, bytes.data(), bytes.size());
}

std::string Sha256::finish() {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  EVP_DigestFinal_ex(context_->digest, digest, &length);
  // Restarts the context, so a later update begins from no bytes.
  EVP_DigestInit_ex(context_->digest, EVP_sha256(), nullptr);
  return util::hexBytes(digest, length);
}

}  // namespace brelvix::platform
