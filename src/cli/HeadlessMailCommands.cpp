/*
 * Runs the two mail commands that send no report, printing their progress to `out` and returning
 * an exit status. signInCommand reads the SMTP and OAuth settings and resolves the provider's
 * endpoints. It then signs in through the browser for the google provider, or through the device
 * code for any other. On success it keeps the refresh token through the credential store and says
 * where the token went. checkMailCommand hands the settings file's mail-check input and the store
 * to checkMail and prints each line of its report escaped.
 */
#include "HeadlessMailCommands.h"

#include "CredentialStore.h"
#include "MailCheck.h"
#include "MailServiceSettings.h"
#include "OAuthSettings.h"
#include "OAuthSignIn.h"
#include "PrintableText.h"
#include "SmtpSettings.h"

#include <thread>

namespace quire {

namespace {

// Exit statuses: 0 signed in, 1 the provider or the keeping of the token refused, 2 the sign-in
// could not begin (no SMTP user, or endpoints that cannot be resolved).
constexpr int kSignedIn = 0;
constexpr int kRefused = 1;
constexpr int kCannotStart = 2;

} // namespace

int signInCommand(QTextStream &out, CredentialStore &store, std::chrono::milliseconds browserWait)
{
    const SmtpSettings smtp = readSmtpSettings();
    const OAuthSettings settings = readOAuthSettings();
    auto cannotStart = [&out](const QString &why) {
        out << QStringLiteral("Cannot sign in: %1.").arg(why) << Qt::endl;
        return kCannotStart;
    };
    // The SMTP user is the account passed to the browser sign-in and to keepRefreshToken, so
    // without one nothing can start.
    if (smtp.user.isEmpty())
        return cannotStart(QStringLiteral("no user is set (user of the SMTP settings names the "
                                          "account that signs in)"));
    // Only the exact provider string "google" takes the loopback browser path; any other value, an
    // empty one included, goes to the device authorization grant.
    const bool browser = settings.provider == u"google";
    OAuthEndpoints endpoints;
    QString problem;
    // The negated browser flag is passed on to resolveEndpoints; on failure its reason is left in
    // problem and the command ends with 2.
    if (!resolveEndpoints(settings, &endpoints, &problem, !browser))
        return cannotStart(problem);
    // Only a note: the sign-in goes on either way, and the note is skipped for a service mail
    // path.
    if (readSmtpAuth() != SmtpAuth::OAuth2 && !isServiceMailPath(settings.mailPath))
        out << QStringLiteral("Note: auth of the SMTP settings is not oauth2, so mail still logs "
                              "in with the password until it is.") << Qt::endl;

    SignInResult result;
    if (browser) {
        result = waitForBrowserSignIn(
            endpoints, smtp.user,
            [&out](const QUrl &url) {
                out << QStringLiteral("Open this address in a browser on this computer and sign in:")
                    << Qt::endl << url.toString(QUrl::FullyEncoded) << Qt::endl
                    << QStringLiteral("Waiting for the sign-in...") << Qt::endl;
            },
            browserWait);
    } else {
        result = deviceSignIn(
            endpoints,
            [&out](const DeviceCodePrompt &prompt) {
                out << QStringLiteral("To sign in, open %1 in a browser on any device and enter "
                                      "the code %2")
                           .arg(printableText(prompt.verificationUri), printableText(prompt.userCode))
                    << Qt::endl;
                if (!prompt.verificationUriComplete.isEmpty())
                    out << QStringLiteral("(or open %1)").arg(printableText(prompt.verificationUriComplete))
                        << Qt::endl;
                // expiresIn is divided by 60 for whole minutes, with at least 1 shown: 900 prints
                // 15, and 45 prints 1 rather than 0.
                out << QStringLiteral("Waiting for the sign-in (the code is valid for %1 minutes)...")
                           .arg(std::max<qint64>(1, prompt.expiresIn / 60))
                    << Qt::endl;
            },
            [](std::chrono::milliseconds interval) {
                // Blocks this thread for the interval the provider asked for and returns true
                // every time, so polling is never cut short from here.
                std::this_thread::sleep_for(interval);
                return true;
            });
    }
    if (!result.ok) {
        // The provider's words (its error_description) come from outside: printed escaped.
        out << QStringLiteral("Sign-in failed: %1.").arg(printableText(result.error)) << Qt::endl;
        return kRefused;
    }
    bool inFile = false;
    // keepRefreshToken sets inFile when the token went to the settings file instead of the store;
    // a failure here still ends with 1, although the provider accepted the sign-in.
    if (!keepRefreshToken(store, settings.provider, smtp.user, result.refreshToken, &inFile, &problem)) {
        out << QStringLiteral("Signed in, but the sign-in could not be kept: %1.").arg(printableText(problem))
            << Qt::endl;
        return kRefused;
    }
    out << QStringLiteral("Signed in as %1.")
               .arg(result.email.isEmpty() ? QStringLiteral("(the provider did not say)")
                                           : printableText(result.email))
        << Qt::endl;
    // The comparison ignores case, so addresses that differ only in letter case raise no warning;
    // an email the provider left empty raises none either.
    if (!result.email.isEmpty() && result.email.compare(smtp.user, Qt::CaseInsensitive) != 0)
        out << QStringLiteral("Warning: the account signed in (%1) is not the SMTP user (%2); the "
                              "server is likely to refuse the login.").arg(printableText(result.email), smtp.user)
            << Qt::endl;
    out << (inFile ? QStringLiteral("The sign-in is kept in the settings file, readable by its "
                                    "owner only (no credential store could be reached).")
                   : QStringLiteral("The sign-in is kept in the system's credential store."))
        << Qt::endl;
    return kSignedIn;
}

int checkMailCommand(QTextStream &out, CredentialStore &store)
{
    // checkMail decides the exit status; this only prints its lines, each escaped.
    const MailCheckReport report = checkMail(mailCheckInputFromFile(), store);
    for (const QString &line : report.lines)
        out << printableText(line) << Qt::endl;
    return report.exit;
}

} // namespace quire
