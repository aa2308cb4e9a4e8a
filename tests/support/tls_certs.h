#pragma once

#include <string>

#include "support/test_server.h"

namespace brelvix::support {

// A certificate authority made for one test, and a server certificate it signed, as PEM files in
// a directory of the test's.
struct TestCertificates {
  std::string authorityFile;  // the authority's certificate, for SSL_CERT_FILE
  std::string authorityDir;   // a directory holding it under its subject hash, for SSL_CERT_DIR
  testing::TlsFiles server;   // the server's certificate and key, for a TLS TestServer
};

// Makes the authority and a server certificate for `names` (subjectAltName syntax) in `dir`.
// Throws std::runtime_error when OpenSSL fails.
TestCertificates makeTestCertificates(const std::string& dir,
                                      const std::string& names = "IP:127.0.0.1,DNS:localhost");

}  // namespace brelvix::support
