#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <cstdio>
#include <filesystem>
#include <memory>

#include "api/api_client.h"
#include "support/env_guard.h"
#include "support/temp_dir.h"
#include "support/test_server.h"

namespace brelvix::api {
namespace {

using brelvix::support::EnvGuard;
using brelvix::testing::TestServer;

// Lets unique_ptr release OpenSSL keys with EVP_PKEY_free, so keys are freed on every exit path,
// including a failed ASSERT in SetUp.
struct KeyDeleter {
  void operator()(EVP_PKEY* k) const { EVP_PKEY_free(k); }
};
struct CertDeleter {
  void operator()(X509* c) const { X509_free(c); }
};
using Key = std::unique_ptr<EVP_PKEY, KeyDeleter>;
using Cert = std::unique_ptr<X509, CertDeleter>;

// Turns one extension written in OpenSSL's config syntax, such as "critical,CA:TRUE", into an
// X509_EXTENSION in a context that names the signer as issuer, appends it to the end of the
// certificate's list, then frees the local extension.
void addExtension(X509* cert, X509* issuer, int nid, const char* value) {
  X509V3_CTX ctx;
  X509V3_set_ctx_nodb(&ctx);
  X509V3_set_ctx(&ctx, issuer, cert, nullptr, nullptr, 0);
  X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, &ctx, nid, value);
  // An ASSERT in a void helper returns only from this helper; the caller goes on building the
  // certificate.
  ASSERT_NE(ext, nullptr) << value;
  X509_add_ext(cert, ext, -1);
  X509_EXTENSION_free(ext);
}

// Passing a null issuer and issuerKey makes a self-signed certificate: its issuer name is its own
// subject and it is signed with its own key; authority picks the authority extensions over the
// server ones.
Cert makeCertificate(EVP_PKEY* key, const char* commonName, X509* issuer, EVP_PKEY* issuerKey,
                     long serial, bool authority) {
  Cert cert(X509_new());
  // Version values count from zero, so 2 marks an X.509 v3 certificate, the version that carries
  // extensions.
  X509_set_version(cert.get(), 2);
  ASN1_INTEGER_set(X509_get_serialNumber(cert.get()), serial);
  // Valid from one hour before now until 24 hours after now.
  X509_gmtime_adj(X509_getm_notBefore(cert.get()), -3600);
  X509_gmtime_adj(X509_getm_notAfter(cert.get()), 24 * 3600);
  X509_set_pubkey(cert.get(), key);
  X509_NAME* name = X509_get_subject_name(cert.get());
  X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC,
                             reinterpret_cast<const unsigned char*>(commonName), -1, -1, 0);
  X509* signer = issuer != nullptr ? issuer : cert.get();
  X509_set_issuer_name(cert.get(), X509_get_subject_name(signer));
  if (authority) {
    addExtension(cert.get(), signer, NID_basic_constraints, "critical,CA:TRUE");
    addExtension(cert.get(), signer, NID_key_usage, "critical,keyCertSign,cRLSign");
  } else {
    addExtension(cert.get(), signer, NID_basic_constraints, "CA:FALSE");
    addExtension(cert.get(), signer, NID_subject_alt_name, "IP:127.0.0.1,DNS:localhost");
    addExtension(cert.get(), signer, NID_ext_key_usage, "serverAuth");
  }
  addExtension(cert.get(), signer, NID_subject_key_identifier, "hash");
  X509_sign(cert.get(), issuerKey != nullptr ? issuerKey : key, EVP_sha256());
  return cert;
}

// Writes the certificate and/or the key, the key with no cipher and no passphrase, to a file
// truncated on open.
void writePEM(const std::string& path, X509* cert, EVP_PKEY* key) {
  FILE* f = std::fopen(path.c_str(), "w");
  ASSERT_NE(f, nullptr);
  if (cert != nullptr) PEM_write_X509(f, cert);
  if (key != nullptr) PEM_write_PrivateKey(f, key, nullptr, nullptr, 0, nullptr, nullptr);
  std::fclose(f);
}

// A certificate authority made for the test, and a server certificate for 127.0.0.1 it signed.
class TlsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    Key caKey(EVP_EC_gen("P-256"));
    Key serverKey(EVP_EC_gen("P-256"));
    ASSERT_TRUE(caKey && serverKey);
    Cert ca = makeCertificate(caKey.get(), "brelvix test authority", nullptr, nullptr, 1, true);
    Cert leaf = makeCertificate(serverKey.get(), "127.0.0.1", ca.get(), caKey.get(), 2, false);
    writePEM(caFile_, ca.get(), nullptr);
    writePEM(dir_.file("server.pem"), leaf.get(), nullptr);
    writePEM(dir_.file("server.key"), nullptr, serverKey.get());
    // A certificate directory names each file by its subject hash, as c_rehash does.
    char hashed[32];
    // The subject hash is printed as eight hex digits plus ".0", e.g. a hash of 0x1a2b3c4d gives
    // "/1a2b3c4d.0"; the leading slash joins it onto caDir_.
    std::snprintf(hashed, sizeof hashed, "/%08lx.0", X509_subject_name_hash(ca.get()));
    std::filesystem::create_directory(caDir_);
    writePEM(caDir_ + hashed, ca.get(), nullptr);
    server_ = std::make_unique<TestServer>(
        brelvix::testing::TlsFiles{dir_.file("server.pem"), dir_.file("server.key")});
    server_->on("GET", "/api/bootstrap", [](const httplib::Request&, httplib::Response& res) {
      res.set_content(R"({"mode":"client"})", "application/json");
    });
  }

  // Returns the client construction error if there is one, otherwise the result of a single
  // Bootstrap request to the test server.
  Result<api::Bootstrap> bootstrap() {
    auto portal = NewAPIClient(server_->url(), "");
    if (!portal) return fail(portal.error());
    return portal->Bootstrap();
  }

  // Declared before caFile_ and caDir_ because their initializers call dir_.file, and members
  // initialize in declaration order.
  brelvix::support::TempDir dir_;
  std::string caFile_ = dir_.file("ca.pem");
  std::string caDir_ = dir_.file("certs");
  std::unique_ptr<TestServer> server_;
};

TEST_F(TlsTest, TrustsAnAuthorityNamedBySSLCertFile) {
  EnvGuard env{{"SSL_CERT_FILE", caFile_.c_str()}, {"SSL_CERT_DIR", nullptr}};
  auto answer = bootstrap();
  ASSERT_TRUE(answer) << answer.error().message;
  EXPECT_EQ(answer->Mode, "client");
}

TEST_F(TlsTest, TrustsAnAuthorityInSSLCertDir) {
  EnvGuard env{{"SSL_CERT_FILE", nullptr}, {"SSL_CERT_DIR", caDir_.c_str()}};
  auto answer = bootstrap();
  ASSERT_TRUE(answer) << answer.error().message;
}

// With neither variable naming the test authority, the handshake is refused, so the error is a
// Transport error and the server records no request.
TEST_F(TlsTest, RefusesAnUnknownAuthority) {
  EnvGuard env{{"SSL_CERT_FILE", nullptr}, {"SSL_CERT_DIR", nullptr}};
  auto answer = bootstrap();
  ASSERT_FALSE(answer);
  EXPECT_EQ(answer.error().kind, ErrorKind::Transport);
  EXPECT_TRUE(
      answer.error().message.starts_with("Get \"" + server_->url("/api/bootstrap") + "\": "))
      << answer.error().message;
  EXPECT_TRUE(server_->requests().empty());
}

TEST_F(TlsTest, ATrustStoreThatCannotBeSetFailsTheRequest) {
  // curl refuses option texts over 8 MB; going on without the file would trust the system's
  // store where the user named another.
  const std::string tooLong(9'000'000, 'a');
  // 9,000,000 bytes is past 8 MB (8,388,608); SSL_CERT_DIR still names the valid directory, yet
  // the request must fail rather than fall back to it.
  EnvGuard env{{"SSL_CERT_FILE", tooLong.c_str()}, {"SSL_CERT_DIR", caDir_.c_str()}};
  auto answer = bootstrap();
  ASSERT_FALSE(answer);
  EXPECT_EQ(answer.error().kind, ErrorKind::Transport);
  EXPECT_EQ(answer.error().message, "Get \"" + server_->url("/api/bootstrap") +
                                        "\": cannot set the CA file (SSL_CERT_FILE): A libcurl "
                                        "function was given a bad argument");
  EXPECT_TRUE(server_->requests().empty());
}

}  // namespace
}  // namespace brelvix::api
