/*
 * Sets no extra TLS option flags and reports certificate directories as supported.
 */
#include "api/http_platform.h"

namespace brelvix::api {

long tlsOptions() { return 0; }

bool supportsCertificateDirectory() { return true; }

}  // namespace brelvix::api
