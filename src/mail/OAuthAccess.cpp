/*
 * Gets OAuth2 access tokens for the SMTP login and caches the last one in the object. accessToken
 * reuses the cached token while it belongs to the same provider, user and client id and stays
 * valid beyond a sixty-second margin. Otherwise it resolves the endpoints, reads the refresh token
 * from the credential store and posts a refresh form to the token endpoint, waiting in a local
 * event loop. An invalid_grant refusal sets signInAgain, which stopWithoutAccessToken turns into a
 * deferred message that ends the run's mail.
 */
#include "OAuthAccess.h"

namespace quire {

namespace {

// A token that expires within 60 seconds counts as expired. For example, with expires_in 3600 it
// is reused for up to 3540 seconds.
constexpr std::chrono::seconds kMargin{60};

} // namespace

QString signInAgainText(const QString &user, const QString &providerWords)
{
    return QStringLiteral("The mail provider no longer accepts the sign-in of \"%1\" (%2). Sign in "
                          "again in the mail setup (\"Sign In\"), or run quireline-burst --sign-in; "
                          "no further mail of this run was sent")
        .arg(user, providerWords);
}

OAuthAccess::Token OAuthAccess::accessToken(const QString &user, const OAuthSettings &settings)
{
    Token result;
    // The cache key joins refreshTokenKey(provider, user) with the client id, so a change in any
    // of them misses the cache.
    const QString forWhom = refreshTokenKey(settings.provider, user) + u' ' + settings.clientId;
    const auto now = std::chrono::steady_clock::now();
    if (!m_token.isEmpty() && m_tokenFor == forWhom && now + kMargin < m_expires) {
        result.accessToken = m_token;
        return result;
    }
    // The cache is cleared before refreshing, so a failed refresh leaves no older token in the
    // cache.
    m_token.clear();

    OAuthEndpoints endpoints;
    if (!resolveEndpoints(settings, &endpoints, &result.error))
        return result;
    // An empty result ends the call here, with error and signInAgain as readRefreshToken set them.
    const QString refreshToken = readRefreshToken(m_store, settings, user, &result.error,
                                                  &result.signInAgain);
    if (refreshToken.isEmpty())
        return result;

    // The count goes up before the post, so failed asks are counted too.
    ++m_refreshes;
    const TokenReply reply = postFormAndWait(endpoints.tokenUrl, refreshForm(endpoints, refreshToken));
    // Only invalid_grant asks for a new sign-in; any other refusal becomes a plain error below.
    if (reply.kind == TokenReply::Kind::Refused && reply.error == u"invalid_grant") {
        result.signInAgain = true;
        result.error = signInAgainText(user, reply.describe());
        return result;
    }
    // A Granted answer without an access_token is still a failure.
    if (reply.kind != TokenReply::Kind::Granted || reply.accessToken().isEmpty()) {
        result.error = reply.kind == TokenReply::Kind::Granted
            ? QStringLiteral("The mail provider's token answer holds no access token")
            : QStringLiteral("No access token could be had from the mail provider: %1").arg(reply.describe());
        return result;
    }
    // A provider that rotates refresh tokens sends a new one: it replaces the old one.
    if (const QString rotated = reply.refreshToken(); !rotated.isEmpty() && rotated != refreshToken) {
        // A rotated token is always handed back in the result. It is written to the store only
        // when m_keepRotated is set.
        result.rotatedRefreshToken = rotated;
        if (m_keepRotated)
            keepRefreshToken(m_store, settings.provider, user, rotated, nullptr, nullptr);
    }

    result.email = idTokenEmail(reply.idToken());
    m_token = reply.accessToken();
    m_tokenFor = forWhom;
    // expiresIn falls back to 3600 seconds when the answer gives no lifetime.
    m_expires = now + std::chrono::seconds(reply.expiresIn());
    result.accessToken = m_token;
    return result;
}

void stopWithoutAccessToken(SendOutcome &outcome, const OAuthAccess::Token &token)
{
    outcome.state = SendState::Deferred;
    // A message is deferred either way; only the stop kind and reason differ.
    outcome.stop = token.signInAgain ? MailStop::SignInAgain : MailStop::Unreachable;
    outcome.stopReason = token.signInAgain ? QStringLiteral("the sign-in must be made again")
                                           : QStringLiteral("no access token could be had for the sign-in");
    outcome.error = token.error;
}

} // namespace quire
