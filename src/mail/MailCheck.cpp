#include "MailCheck.h"

#include "CredentialStore.h"
#include "OAuthAccess.h"
#include "SendmailCommand.h"
#include "SmtpCheck.h"

namespace quire {

QString effectiveMailServer(const SmtpSettings &smtp, SmtpAuth auth, const OAuthSettings &oauth)
{
    if (smtp.mailServer.trimmed().isEmpty() && auth == SmtpAuth::OAuth2)
        return providerMailServer(oauth.provider);
    return smtp.mailServer;
}

MailCheckInput mailCheckInputFromFile()
{
    MailCheckInput input;
    input.mailClient = readIni();
    input.smtp = readSmtpSettings();
    input.auth = readSmtpAuth();
    input.oauth = readOAuthSettings();
    input.imap = readImapSettings();
    return input;
}

namespace {

MailCheckReport finish(MailCheckReport report, MailCheckReport::Exit exit, const QString &summary)
{
    report.exit = exit;
    report.summary = summary;
    report.lines.append(exit == MailCheckReport::Works ? QStringLiteral("Result: ") + summary
                                                       : QStringLiteral("Result: failed: ") + summary);
    return report;
}

// A store that holds one token in memory: the sign-in made in the dialog, not kept yet.
class OneTokenStore : public CredentialStore
{
public:
    OneTokenStore(const QString &key, const QString &token) : m_key(key), m_token(token) {}
    ReadResult read(const QString &key) override
    {
        if (key == m_key)
            return {Status::Ok, m_token};
        return {Status::NotFound, {}};
    }
    Status write(const QString &, const QString &) override { return Status::Ok; }
    Status remove(const QString &) override { return Status::Ok; }

private:
    QString m_key;
    QString m_token;
};

} // namespace

MailCheckReport checkMail(const MailCheckInput &input, CredentialStore &store,
                          const SmtpTimeouts &timeouts)
{
    MailCheckReport report;
    if (input.mailClient == u"OL" || input.mailClient == u"OE") {
        report.lines.append(QStringLiteral("Mail path: %1 (the system's sendmail)").arg(input.mailClient));
        const QString program = SendmailCommand::locate();
        if (program.isEmpty())
            return finish(report, MailCheckReport::Fails,
                          QStringLiteral("no sendmail program was found (looked on PATH, in /usr/sbin "
                                         "and in /usr/lib)"));
        return finish(report, MailCheckReport::Works,
                      QStringLiteral("mail would be handed to %1").arg(program));
    }
    if (input.mailClient != u"SMTP")
        return finish(report, MailCheckReport::CannotStart,
                      QStringLiteral("the mail path \"%1\" is none of OL, OE or SMTP").arg(input.mailClient));

    const bool oauth = input.auth == SmtpAuth::OAuth2;
    SmtpCheckRequest request;
    request.server = effectiveMailServer(input.smtp, input.auth, input.oauth);
    request.user = input.smtp.user;
    report.lines.append(QStringLiteral("Mail path: SMTP, server %1, %2")
                            .arg(request.server.isEmpty() ? QStringLiteral("(none)") : request.server,
                                 request.user.isEmpty() ? QStringLiteral("no login")
                                 : oauth ? QStringLiteral("user %1 signing in with OAuth2 (%2)")
                                               .arg(request.user, input.oauth.provider)
                                         : QStringLiteral("user %1 with a password").arg(request.user)));
    QString problem;
    if (!SmtpServerAddress::parse(request.server, &problem))
        return finish(report, MailCheckReport::CannotStart, problem);

    if (oauth) {
        if (request.user.isEmpty())
            return finish(report, MailCheckReport::CannotStart,
                          QStringLiteral("OAuth2 needs the user name of the account that signs in"));
        OAuthEndpoints endpoints;
        if (!resolveEndpoints(input.oauth, &endpoints, &problem))
            return finish(report, MailCheckReport::CannotStart, problem);
        OneTokenStore pending(refreshTokenKey(input.oauth.provider, request.user), input.refreshToken);
        CredentialStore &tokens = input.refreshToken.isEmpty() ? store : static_cast<CredentialStore &>(pending);
        OAuthSettings oauthSettings = input.oauth;
        if (!input.refreshToken.isEmpty())
            oauthSettings.refreshToken.clear();
        if (readRefreshToken(tokens, oauthSettings, request.user, &problem).isEmpty())
            return finish(report, MailCheckReport::CannotStart, problem);
        report.lines.append(QStringLiteral("-- Asking %1 for an access token").arg(endpoints.tokenUrl.host()));
        OAuthAccess access(tokens);
        access.setKeepRotated(input.refreshToken.isEmpty());
        const OAuthAccess::Token token = access.accessToken(request.user, oauthSettings);
        if (!input.refreshToken.isEmpty())
            report.rotatedRefreshToken = token.rotatedRefreshToken;
        if (token.accessToken.isEmpty())
            return finish(report, MailCheckReport::Fails, token.error);
        report.lines.append(QStringLiteral("-- Access token received"));
        request.bearer = token.accessToken;
    } else if (!request.user.isEmpty()) {
        request.password = input.smtp.pass;
        if (request.password.isEmpty()) {
            const auto stored = store.read(credentialKey(input.smtp.mailServer, request.user));
            request.password = stored.secret;
        }
    }

    const SmtpCheckResult result = checkSmtpServer(request, timeouts);
    report.lines.append(result.transcript);
    if (!result.ok)
        return finish(report, MailCheckReport::Fails, result.failure);
    QString works = request.user.isEmpty() ? QStringLiteral("the server answers; no login is set")
                                           : QStringLiteral("the server accepted the login of \"%1\"").arg(request.user);
    if (input.imap.keepsCopies()) {
        ImapLogin login;
        login.user = input.imap.user.isEmpty() ? request.user : input.imap.user;
        login.password = request.password;
        login.bearer = request.bearer;
        report.lines.append(QStringLiteral("-- IMAP server %1, user %2, folder %3 for the copies of sent messages")
                                .arg(input.imap.server, login.user.isEmpty() ? QStringLiteral("(none)") : login.user,
                                     input.imap.folder));
        const ImapResult imap = checkImapFolder(input.imap, login, timeouts);
        if (!imap.ok)
            return finish(report, MailCheckReport::Fails,
                          QStringLiteral("the copies cannot be kept in %1: %2").arg(input.imap.folder, imap.error));
        report.lines.append(QStringLiteral("-- The IMAP server accepted the login; the folder %1 is there")
                                .arg(input.imap.folder));
        works += QStringLiteral("; the copies go to the IMAP folder %1").arg(input.imap.folder);
    }
    return finish(report, MailCheckReport::Works, works);
}

} // namespace quire
