#include "CurlCertificates.h"

#include <QByteArray>

namespace quire {

void setCertificateChecks(CURL *handle)
{
    // libcurl copies every text option, so the texts below may go when this call ends.
    curl_easy_setopt(handle, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(handle, CURLOPT_SSL_VERIFYHOST, 2L);
    // The library's own CA file and folder are the system's store; a file or folder named in
    // the environment replaces only its own kind, so the system's store still counts.
    const QByteArray caFile = qgetenv("SSL_CERT_FILE");
    const QByteArray caDir = qgetenv("SSL_CERT_DIR");
    if (!caFile.isEmpty())
        curl_easy_setopt(handle, CURLOPT_CAINFO, caFile.constData());
    if (!caDir.isEmpty())
        curl_easy_setopt(handle, CURLOPT_CAPATH, caDir.constData());
}

} // namespace quire
