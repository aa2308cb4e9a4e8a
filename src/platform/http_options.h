#pragma once

namespace brelvix::platform {

// CURLOPT_SSL_OPTIONS for every transfer: none on POSIX; on Windows revocation checks are best
// effort, so that a machine that cannot reach the revocation servers still connects.
long tlsOptions();

// Whether a directory of trusted certificates (SSL_CERT_DIR) can be used: not with Schannel,
// which takes a CA file (SSL_CERT_FILE) or the system store.
bool supportsCertificateDirectory();

// Whether a proxy address without credentials authenticates as the logged-on user (Negotiate or
// NTLM through SSPI, on Windows); elsewhere such a proxy is asked for nothing.
bool proxyAsLogonUser();

}  // namespace brelvix::platform
