// Reads fuzzed bytes as a token endpoint's answer (the body of an HTTP 200 and of an HTTP 400),
// as the sign-in and every refresh of an access token read it.

#include "OAuthClient.h"

#include <QByteArray>

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    quire::TokenAnswer answer;
    answer.where = QStringLiteral("https://login.example.com/token");
    answer.body = QByteArray(reinterpret_cast<const char *>(data), static_cast<qsizetype>(size));
    for (const int status : {200, 400}) {
        answer.status = status;
        const quire::TokenReply reply = quire::readTokenAnswer(answer);
        // Granted only as a JSON object of a 2xx answer; a failure always says what failed.
        switch (reply.kind) {
        case quire::TokenReply::Kind::Granted:
            if (status != 200)
                __builtin_trap();
            (void)reply.accessToken();
            (void)reply.refreshToken();
            (void)reply.expiresIn();
            (void)quire::idTokenEmail(reply.idToken());
            break;
        case quire::TokenReply::Kind::Refused:
            break;
        case quire::TokenReply::Kind::Failed:
            if (reply.failure.isEmpty())
                __builtin_trap();
            break;
        }
        (void)reply.describe();
    }
    return 0;
}
