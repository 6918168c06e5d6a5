#pragma once

// Certificate checks of a libcurl handle, one rule for every connection the mail paths make:
// the peer and its host name are verified against the system's store and against
// SSL_CERT_FILE / SSL_CERT_DIR when they are set.

#include <curl/curl.h>

namespace quire {

void setCertificateChecks(CURL *handle);

} // namespace quire
