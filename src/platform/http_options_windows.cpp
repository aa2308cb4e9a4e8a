/*
 * Windows answers: best-effort revocation, no certificate directory, proxies as the logged-on
 * user.
 */
#include <curl/curl.h>

#include "platform/http_options.h"

namespace brelvix::platform {

long tlsOptions() { return CURLSSLOPT_REVOKE_BEST_EFFORT; }

bool supportsCertificateDirectory() { return false; }

bool proxyAsLogonUser() { return true; }

}  // namespace brelvix::platform
