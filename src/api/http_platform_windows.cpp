/*
 * Asks curl for best-effort certificate revocation checks and reports certificate directories as
 * unsupported.
 */
#include <curl/curl.h>

#include "api/http_platform.h"

namespace brelvix::api {

long tlsOptions() { return CURLSSLOPT_REVOKE_BEST_EFFORT; }

bool supportsCertificateDirectory() { return false; }

}  // namespace brelvix::api
