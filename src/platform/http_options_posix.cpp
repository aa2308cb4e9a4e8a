/*
 * POSIX answers: no TLS options, a certificate directory, no proxy logon.
 */
#include "platform/http_options.h"

namespace brelvix::platform {

long tlsOptions() { return 0; }

bool supportsCertificateDirectory() { return true; }

bool proxyAsLogonUser() { return false; }

}  // namespace brelvix::platform
