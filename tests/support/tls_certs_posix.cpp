/*
 * Builds a throwaway P-256 certificate authority and a server certificate it signs with OpenSSL,
 * then writes both as PEM files, plus a copy of the authority named by its subject hash.
 * makeCertificate serves both roles: a null issuer makes the certificate self-signed, and an empty
 * names string gives it authority extensions instead of server ones. The unique_ptr deleters free
 * keys and certificates on every path out, including the throws from addExtension and writePEM.
 */
#include "support/tls_certs.h"

#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <cstdio>
#include <filesystem>
#include <memory>
#include <stdexcept>

namespace brelvix::support {
namespace {

struct KeyDeleter {
  void operator()(EVP_PKEY* k) const { EVP_PKEY_free(k); }
};
struct CertDeleter {
  void operator()(X509* c) const { X509_free(c); }
};
using Key = std::unique_ptr<EVP_PKEY, KeyDeleter>;
using Cert = std::unique_ptr<X509, CertDeleter>;

// Setting issuer and subject in the context lets values such as "hash" for the subject key
// identifier be computed from the certificates. X509_add_ext stores a copy, so the extension is
// freed here.
void addExtension(X509* cert, X509* issuer, int nid, const std::string& value) {
  X509V3_CTX ctx;
  X509V3_set_ctx_nodb(&ctx);
  X509V3_set_ctx(&ctx, issuer, cert, nullptr, nullptr, 0);
  X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, &ctx, nid, value.c_str());
  if (ext == nullptr) throw std::runtime_error("bad certificate extension " + value);
  X509_add_ext(cert, ext, -1);
  X509_EXTENSION_free(ext);
}

Cert makeCertificate(EVP_PKEY* key, const char* commonName, X509* issuer, EVP_PKEY* issuerKey,
                     long serial, const std::string& names) {
  Cert cert(X509_new());
  // Version numbers are zero-based: 2 means X.509 v3, the version that carries extensions.
  X509_set_version(cert.get(), 2);
  ASN1_INTEGER_set(X509_get_serialNumber(cert.get()), serial);
  // Valid from one hour ago to one day ahead, so a verifier whose clock runs slightly behind still
  // accepts it.
  X509_gmtime_adj(X509_getm_notBefore(cert.get()), -3600);
  X509_gmtime_adj(X509_getm_notAfter(cert.get()), 24 * 3600);
  X509_set_pubkey(cert.get(), key);
  X509_NAME* name = X509_get_subject_name(cert.get());
  X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC,
                             reinterpret_cast<const unsigned char*>(commonName), -1, -1, 0);
  X509* signer = issuer != nullptr ? issuer : cert.get();
  X509_set_issuer_name(cert.get(), X509_get_subject_name(signer));
  // An empty names string always selects the authority extensions, so a server certificate must be
  // given at least one subjectAltName.
  if (names.empty()) {  // the authority
    addExtension(cert.get(), signer, NID_basic_constraints, "critical,CA:TRUE");
    addExtension(cert.get(), signer, NID_key_usage, "critical,keyCertSign,cRLSign");
  } else {
    addExtension(cert.get(), signer, NID_basic_constraints, "CA:FALSE");
    addExtension(cert.get(), signer, NID_subject_alt_name, names);
    addExtension(cert.get(), signer, NID_ext_key_usage, "serverAuth");
  }
  addExtension(cert.get(), signer, NID_subject_key_identifier, "hash");
  X509_sign(cert.get(), issuerKey != nullptr ? issuerKey : key, EVP_sha256());
  return cert;
}

void writePEM(const std::string& path, X509* cert, EVP_PKEY* key) {
  FILE* f = std::fopen(path.c_str(), "w");
  if (f == nullptr) throw std::runtime_error("cannot write " + path);
  if (cert != nullptr) PEM_write_X509(f, cert);
  // The private key is written without a cipher, so no passphrase is needed to load it.
  if (key != nullptr) PEM_write_PrivateKey(f, key, nullptr, nullptr, 0, nullptr, nullptr);
  std::fclose(f);
}

}  // namespace

TestCertificates makeTestCertificates(const std::string& dir, const std::string& names) {
  Key caKey(EVP_EC_gen("P-256"));
  Key serverKey(EVP_EC_gen("P-256"));
  if (!caKey || !serverKey) throw std::runtime_error("cannot make keys");
  Cert ca = makeCertificate(caKey.get(), "brelvix test authority", nullptr, nullptr, 1, "");
  Cert leaf =
      makeCertificate(serverKey.get(), "brelvix test server", ca.get(), caKey.get(), 2, names);
  // Layout in dir: ca.pem, certs/ with the hashed copy, server.pem and server.key.
  TestCertificates files{
      dir + "/ca.pem", dir + "/certs", {dir + "/server.pem", dir + "/server.key"}};
  writePEM(files.authorityFile, ca.get(), nullptr);
  writePEM(files.server.certificate, leaf.get(), nullptr);
  writePEM(files.server.privateKey, nullptr, serverKey.get());
  // A certificate directory names each file by its subject hash, as c_rehash does.
  char hashed[32];
  std::snprintf(hashed, sizeof hashed, "/%08lx.0", X509_subject_name_hash(ca.get()));
  // create_directory returns false without throwing when the directory already exists.
  std::filesystem::create_directory(files.authorityDir);
  writePEM(files.authorityDir + hashed, ca.get(), nullptr);
  return files;
}

}  // namespace brelvix::support
