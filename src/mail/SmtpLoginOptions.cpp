#include "SmtpLoginOptions.h"

#include "CurlCertificates.h"

#include <QByteArray>

namespace quire {

void setSmtpLoginOptions(CURL *handle, const QString &user, const QString &password,
                         const QString &bearer)
{
    // libcurl copies every text option, so the texts below may go when this call ends.
    const bool login = !user.isEmpty();
    curl_easy_setopt(handle, CURLOPT_USE_SSL, login ? CURLUSESSL_ALL : CURLUSESSL_TRY);
    setCertificateChecks(handle);
    if (!login)
        return;
    curl_easy_setopt(handle, CURLOPT_USERNAME, user.toUtf8().constData());
    if (!bearer.isEmpty()) {
        // XOAUTH2 only: where a server offers OAUTHBEARER too, libcurl would choose that.
        curl_easy_setopt(handle, CURLOPT_XOAUTH2_BEARER, bearer.toUtf8().constData());
        curl_easy_setopt(handle, CURLOPT_LOGIN_OPTIONS, "AUTH=XOAUTH2");
        curl_easy_setopt(handle, CURLOPT_PASSWORD, nullptr);
    } else {
        curl_easy_setopt(handle, CURLOPT_PASSWORD, password.toUtf8().constData());
        curl_easy_setopt(handle, CURLOPT_XOAUTH2_BEARER, nullptr);
        curl_easy_setopt(handle, CURLOPT_LOGIN_OPTIONS, nullptr);
    }
}

} // namespace quire
