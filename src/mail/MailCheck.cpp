/*
 * Tests the mail settings for each mail path without sending anything, and builds a
 * MailCheckReport of step lines and a one-line result. checkMail picks the path from mailClient.
 * The sendmail paths only locate the program. Graph and Gmail go to checkService. SMTP checks the
 * server address, gets a bearer token or a password, runs checkSmtpServer, and then checks the
 * IMAP folder when copies are kept. signIn serves both OAuth2 routes and appends its steps to the
 * same report, and every exit passes through finish, which adds the "Result:" line last.
 */
#include "MailCheck.h"

#include "CredentialStore.h"
#include "OAuthAccess.h"
#include "SendmailCommand.h"
#include "MailServiceSettings.h"
#include "ServerText.h"
#include "ServiceMailPath.h"
#include "SmtpCheck.h"

#include <optional>

namespace quire {

QString effectiveMailServer(const SmtpSettings &smtp, SmtpAuth auth, const OAuthSettings &oauth)
{
    // The provider's server is used only when the setting is blank after trimming and OAuth2 is
    // chosen. Otherwise the setting comes back untrimmed: "  " with a password login stays "  ".
    if (smtp.mailServer.trimmed().isEmpty() && auth == SmtpAuth::OAuth2)
        return providerMailServer(oauth.provider);
    return smtp.mailServer;
}

MailCheckInput mailCheckInputFromFile()
{
    // refreshToken and serviceBaseUrl stay empty here, so the test uses the kept refresh token and
    // the settings file's base address.
    MailCheckInput input;
    input.mailClient = readIni();
    input.smtp = readSmtpSettings();
    input.auth = readSmtpAuth();
    input.oauth = readOAuthSettings();
    input.imap = readImapSettings();
    return input;
}

namespace {

// The report is taken by value and returned, so each caller ends with `return finish(report,
// ...)`. Works gives "Result: <summary>" and any other exit gives "Result: failed: <summary>".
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
    // Only the key it was built with finds the token; any other key reads as NotFound.
    OneTokenStore(const QString &key, const QString &token) : m_key(key), m_token(token) {}
    ReadResult read(const QString &key) override
    {
        if (key == m_key)
            return {Status::Ok, m_token};
        return {Status::NotFound, {}};
    }
    // Writes and removals report Ok but keep nothing, so a token rotated during the test never
    // reaches the real store.
    Status write(const QString &, const QString &) override { return Status::Ok; }
    Status remove(const QString &) override { return Status::Ok; }

private:
    QString m_key;
    QString m_token;
};

// The access token of the sign-in for the check, with its steps in the report's lines; an
// exit and the problem where none could be had.
struct SignedIn
{
    OAuthAccess::Token token;
    // exit is set only when the sign-in failed. token is usable only when exit is empty.
    std::optional<MailCheckReport::Exit> exit;
    QString problem;
};

SignedIn signIn(const MailCheckInput &input, CredentialStore &store, MailCheckReport &report)
{
    SignedIn result;
    const QString user = input.smtp.user;
    OAuthEndpoints endpoints;
    // The endpoints are resolved before any token is read. A failure here is CannotStart, with
    // problem filled in by resolveEndpoints.
    if (!resolveEndpoints(input.oauth, &endpoints, &result.problem)) {
        result.exit = MailCheckReport::CannotStart;
        return result;
    }
    OneTokenStore pending(refreshTokenKey(input.oauth.provider, user), input.refreshToken);
    // A token passed in the input is served from the one-token store. With no such token, the real
    // store is used.
    CredentialStore &tokens = input.refreshToken.isEmpty() ? store : static_cast<CredentialStore &>(pending);
    OAuthSettings oauthSettings = input.oauth;
    // When the input carries a token, the settings' own refreshToken is cleared, leaving the
    // one-token store as its source.
    if (!input.refreshToken.isEmpty())
        oauthSettings.refreshToken.clear();
    // An empty result means no refresh token could be had. That is CannotStart, with the problem
    // given by readRefreshToken.
    if (readRefreshToken(tokens, oauthSettings, user, &result.problem).isEmpty()) {
        result.exit = MailCheckReport::CannotStart;
        return result;
    }
    // Only the host of the token address goes into the line.
    report.lines.append(QStringLiteral("-- Asking %1 for an access token").arg(endpoints.tokenUrl.host()));
    OAuthAccess access(tokens);
    // Rotated tokens are kept only in the real store. For a token from the input, the rotated one
    // is handed back through report.rotatedRefreshToken.
    access.setKeepRotated(input.refreshToken.isEmpty());
    result.token = access.accessToken(user, oauthSettings);
    if (!input.refreshToken.isEmpty())
        report.rotatedRefreshToken = result.token.rotatedRefreshToken;
    // The token request got an answer but no access token came back. That is Fails, with the
    // token's own error as the problem.
    if (result.token.accessToken.isEmpty()) {
        result.exit = MailCheckReport::Fails;
        result.problem = result.token.error;
        return result;
    }
    report.lines.append(QStringLiteral("-- Access token received"));
    return result;
}

// Graph and Gmail: the sign-in, then a request that sends nothing and names the account.
MailCheckReport checkService(const MailCheckInput &input, CredentialStore &store,
                             MailCheckReport report)
{
    const QString code = input.mailClient;
    const QString user = input.smtp.user.trimmed();
    QString problem;
    // A base address in the input takes precedence. Otherwise serviceBaseUrl may leave the address
    // empty and set problem.
    const QUrl baseUrl = input.serviceBaseUrl.isEmpty() ? serviceBaseUrl(code, &problem)
                                                        : QUrl(input.serviceBaseUrl);
    // The path line is written before any check, so even a CannotStart report shows what was being
    // tested.
    report.lines.append(QStringLiteral("Mail path: %1 (%2 at %3), account %4 signing in with OAuth2 (%5)")
                            .arg(code, serviceName(code),
                                 baseUrl.isEmpty() ? QStringLiteral("(none)") : baseUrl.toString(),
                                 user.isEmpty() ? QStringLiteral("(none)") : user, input.oauth.provider));
    if (baseUrl.isEmpty())
        return finish(report, MailCheckReport::CannotStart, problem);
    if (const QString why = endpointProblem(baseUrl); !why.isEmpty())
        return finish(report, MailCheckReport::CannotStart,
                      QStringLiteral("the address of %1 is not usable: %2").arg(serviceName(code), why));
    if (user.isEmpty())
        return finish(report, MailCheckReport::CannotStart,
                      QStringLiteral("%1 sends as the account that signs in: the user name must name it")
                          .arg(serviceName(code)));
    // The sign-in uses a copy with the trimmed user and the service code as mail path. The
    // provider falls back to the service's provider when none is set.
    MailCheckInput signInInput = input;
    signInInput.smtp.user = user;
    signInInput.oauth.mailPath = code;
    if (signInInput.oauth.provider.isEmpty())
        signInInput.oauth.provider = serviceProvider(code);
    const SignedIn signedIn = signIn(signInInput, store, report);
    if (signedIn.exit)
        return finish(report, *signedIn.exit, signedIn.problem);

    // The service object is built only after the sign-in has succeeded.
    const std::unique_ptr<MailService> service = ServiceMailPath::serviceFor(code, baseUrl);
    report.lines.append(QStringLiteral("-- Asking %1 for the account (nothing is sent)").arg(serviceName(code)));
    const HttpAnswer answer = service->askAccount(signedIn.token.accessToken);
    // No answer at all, as opposed to a refusal, means the service could not be reached: Fails.
    if (!answer.answered())
        return finish(report, MailCheckReport::Fails,
                      QStringLiteral("%1 could not be reached: %2").arg(serviceName(code), answer.error));
    report.lines.append(QStringLiteral("-- Answer: %1").arg(serviceWords(answer, signedIn.token.accessToken)));
    if (answer.ok()) {
        // The account name is reduced to plain text before it goes into the lines and the summary.
        const QString account = textOnly(service->accountOf(answer.body).toUtf8());
        report.lines.append(QStringLiteral("-- Account: %1").arg(account.isEmpty() ? QStringLiteral("(not named)") : account));
        QString summary = QStringLiteral("%1 accepted the sign-in of \"%2\"").arg(serviceName(code), account.isEmpty() ? user : account);
        if (!account.isEmpty() && account.compare(user, Qt::CaseInsensitive) != 0)
            summary += QStringLiteral("; warning: the account is not the user name %1, and mail goes "
                                      "from the account").arg(user);
        return finish(report, MailCheckReport::Works, summary);
    }
    // A 403 still counts as Works. The account shown is the token's email, or the user name when
    // the token carries none.
    if (answer.status == 403) {
        // The token was taken; the sign-in's permission to send does not extend to reading
        // the account (gmail.send alone, Mail.Send without User.Read).
        const QString account = signedIn.token.email.isEmpty() ? user : signedIn.token.email;
        report.lines.append(QStringLiteral("-- Account (from the sign-in): %1").arg(account));
        return finish(report, MailCheckReport::Works,
                      QStringLiteral("%1 accepted the sign-in of \"%2\"; it does not let the sign-in "
                                     "read the account, which sending does not need").arg(serviceName(code), account));
    }
    // Any other answered status is Fails, with the service's answer as the cause.
    return finish(report, MailCheckReport::Fails,
                  QStringLiteral("%1 refused the request: %2")
                      .arg(serviceName(code), serviceWords(answer, signedIn.token.accessToken)));
}

} // namespace

MailCheckReport checkMail(const MailCheckInput &input, CredentialStore &store,
                          const SmtpTimeouts &timeouts)
{
    MailCheckReport report;
    // The sendmail paths only look for the program. Nothing is connected or handed over.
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
    if (isServiceMailPath(input.mailClient))
        return checkService(input, store, report);
    // Any code other than these five is CannotStart before any setting is read.
    if (input.mailClient != u"SMTP")
        return finish(report, MailCheckReport::CannotStart,
                      QStringLiteral("the mail path \"%1\" is none of OL, OE, SMTP, Graph or Gmail")
                          .arg(input.mailClient));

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
    // The server address is parsed before any sign-in, so a bad address costs no token request.
    if (!SmtpServerAddress::parse(request.server, &problem))
        return finish(report, MailCheckReport::CannotStart, problem);

    if (oauth) {
        if (request.user.isEmpty())
            return finish(report, MailCheckReport::CannotStart,
                          QStringLiteral("OAuth2 needs the user name of the account that signs in"));
        const SignedIn signedIn = signIn(input, store, report);
        if (signedIn.exit)
            return finish(report, *signedIn.exit, signedIn.problem);
        request.bearer = signedIn.token.accessToken;
    } else if (!request.user.isEmpty()) {
        request.password = input.smtp.pass;
        if (request.password.isEmpty()) {
            // The password in the settings is used first. When it is empty, the stored secret
            // under the server and user is taken. The store's status is not looked at here, and
            // the login step shows the result.
            const auto stored = store.read(credentialKey(input.smtp.mailServer, request.user));
            request.password = stored.secret;
        }
    }

    const SmtpCheckResult result = checkSmtpServer(request, timeouts);
    // The SMTP transcript is appended whether the check passed or failed.
    report.lines.append(result.transcript);
    if (!result.ok)
        return finish(report, MailCheckReport::Fails, result.failure);
    QString works = request.user.isEmpty() ? QStringLiteral("the server answers; no login is set")
                                           : QStringLiteral("the server accepted the login of \"%1\"").arg(request.user);
    // The IMAP check runs only after a successful SMTP check. It reuses the SMTP password or
    // bearer, and its user falls back to the SMTP user.
    if (input.imap.keepsCopies()) {
        ImapLogin login;
        login.user = input.imap.user.isEmpty() ? request.user : input.imap.user;
        login.password = request.password;
        login.bearer = request.bearer;
        report.lines.append(QStringLiteral("-- IMAP server %1, user %2, folder %3 for the copies of sent messages")
                                .arg(input.imap.server, login.user.isEmpty() ? QStringLiteral("(none)") : login.user,
                                     input.imap.folder));
        const ImapResult imap = checkImapFolder(input.imap, login, timeouts);
        // An IMAP failure turns the whole result into Fails even though SMTP worked.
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
