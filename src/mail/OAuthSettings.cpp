/*
 * Reads and writes the SMTP sign-in settings of the settings file and turns them into the
 * endpoints an OAuth2 sign-in needs. readOAuthSettings gathers section OAuth2 and the mail path.
 * resolveEndpoints validates those values, fills the gaps from a named provider's built-in table,
 * and checks every address it uses before handing back an OAuthEndpoints. The refresh token moves
 * between the credential store and the file through readRefreshToken and keepRefreshToken, which
 * find it under the key refreshTokenKey builds. The functions that touch the file each open their
 * own ProfileFile on settingsFilePath.
 */
#include "OAuthSettings.h"

#include "CredentialStore.h"
#include "MailServiceSettings.h"
#include "ProfileFile.h"
#include "SmtpSettings.h"

#include <QRegularExpression>

namespace quire {

namespace {

// kSmtp and kAuth address key `auth` of section SMTP; the other names below are keys of section
// OAuth2, shared by the readers and the writers so that both see the same spelling.
const QString kSmtp = QStringLiteral("SMTP");
const QString kAuth = QStringLiteral("auth");
const QString kOAuth2 = QStringLiteral("OAuth2");
const QString kProvider = QStringLiteral("Provider");
const QString kClientId = QStringLiteral("ClientId");
const QString kClientSecret = QStringLiteral("ClientSecret");
const QString kTenant = QStringLiteral("Tenant");
const QString kAuthorizationUrl = QStringLiteral("AuthorizationUrl");
const QString kTokenUrl = QStringLiteral("TokenUrl");
const QString kDeviceAuthorizationUrl = QStringLiteral("DeviceAuthorizationUrl");
const QString kScope = QStringLiteral("Scope");
const QString kRefreshToken = QStringLiteral("RefreshToken");

// Provider names are compared case-sensitively here; readOAuthSettings lowercases the stored
// Provider so that "Google" in the file still matches kGoogle.
const QString kMicrosoft = QStringLiteral("microsoft");
const QString kGoogle = QStringLiteral("google");
const QString kCustom = QStringLiteral("custom");

// What a named provider supplies wherever the settings leave a value empty. A default-constructed
// one, with every field empty, stands for custom or an unknown name, so that only the settings'
// own values count.
struct NamedProvider
{
    QString authorizationUrl;
    QString tokenUrl;
    QString deviceAuthorizationUrl;
    QString scope;
    FormFields authorizationParameters;
};

// Gives the built-in endpoints and SMTP scope for "microsoft" or "google". Any other name,
// "custom" included, falls through to the all-empty result.
NamedProvider namedSmtpProvider(const QString &provider, const QString &tenant)
{
    if (provider == kMicrosoft) {
        // The tenant becomes a path segment of every Microsoft endpoint: tenant "abc" gives a base
        // ending in "/abc/oauth2/v2.0/", and an empty tenant uses "organizations".
        const QString base = QStringLiteral("https://login.microsoftonline.com/%1/oauth2/v2.0/")
                                 .arg(tenant.isEmpty() ? QStringLiteral("organizations") : tenant);
        // Aggregate order: authorization, token, device authorization, scope, then no extra
        // authorization parameters.
        return {base + QStringLiteral("authorize"), base + QStringLiteral("token"),
                base + QStringLiteral("devicecode"),
                QStringLiteral("https://outlook.office.com/SMTP.Send offline_access openid email"),
                {}};
    }
    if (provider == kGoogle) {
        // Google gives a refresh token only when asked for offline access, and again on a
        // later sign-in only with the consent screen.
        return {QStringLiteral("https://accounts.google.com/o/oauth2/v2/auth"),
                QStringLiteral("https://oauth2.googleapis.com/token"),
                QStringLiteral("https://oauth2.googleapis.com/device/code"),
                QStringLiteral("https://mail.google.com/ openid email"),
                {{QStringLiteral("access_type"), QStringLiteral("offline")},
                 {QStringLiteral("prompt"), QStringLiteral("consent")}}};
    }
    return {};
}

// Starts from the SMTP defaults. On a service mail path the scope is replaced by serviceScope's,
// but only when a named provider gave one, so custom still has to supply its own scope.
NamedProvider namedProvider(const QString &provider, const QString &tenant, const QString &mailPath)
{
    NamedProvider named = namedSmtpProvider(provider, tenant);
    // The mail services' paths ask for their own scope of the same provider.
    if (isServiceMailPath(mailPath) && !named.scope.isEmpty())
        named.scope = serviceScope(mailPath);
    return named;
}

QString orDefault(const QString &given, const QString &fallback)
{
    return given.isEmpty() ? fallback : given;
}

// *url is overwritten even when the check fails. The error text names the settings key, so the
// user learns which entry to correct.
bool checkUrl(const QString &name, const QString &value, QUrl *url, QString *error)
{
    *url = QUrl(value);
    const QString problem = endpointProblem(*url);
    if (problem.isEmpty())
        return true;
    if (error)
        *error = QStringLiteral("%1 of the OAuth2 settings is not usable: %2").arg(name, problem);
    return false;
}

} // namespace

// Also the set resolveEndpoints accepts; any other provider name is refused there.
QStringList oauthProviders()
{
    return {kMicrosoft, kGoogle, kCustom};
}

// Empty for custom and for unknown names, so the server then has to come from elsewhere.
QString providerMailServer(const QString &provider)
{
    if (provider == kMicrosoft)
        return QStringLiteral("smtp.office365.com:587");
    if (provider == kGoogle)
        return QStringLiteral("smtp.gmail.com:587");
    return {};
}

SmtpAuth readSmtpAuth()
{
    const ProfileFile file(settingsFilePath());
    // A missing or blank key reads as empty and yields Password. " OAuth2 " matches after
    // trimming, because the comparison ignores case.
    return file.value(kSmtp, kAuth, QString()).trimmed().compare(u"oauth2", Qt::CaseInsensitive) == 0
        ? SmtpAuth::OAuth2
        : SmtpAuth::Password;
}

OAuthSettings readOAuthSettings()
{
    const ProfileFile file(settingsFilePath());
    // Every value is trimmed, and a missing key reads as empty.
    auto value = [&file](const QString &key) { return file.value(kOAuth2, key, QString()).trimmed(); };
    OAuthSettings settings;
    settings.provider = value(kProvider).toLower();
    settings.clientId = value(kClientId);
    settings.clientSecret = value(kClientSecret);
    settings.tenant = value(kTenant);
    settings.authorizationUrl = value(kAuthorizationUrl);
    settings.tokenUrl = value(kTokenUrl);
    settings.deviceAuthorizationUrl = value(kDeviceAuthorizationUrl);
    settings.scope = value(kScope);
    settings.refreshToken = value(kRefreshToken);
    settings.mailPath = file.value(QStringLiteral("MailClient"), QStringLiteral("Mail"), QString()).trimmed();
    // An explicit Provider wins over the mail path's own; serviceProvider is asked only when none
    // is set.
    if (settings.provider.isEmpty())
        settings.provider = serviceProvider(settings.mailPath);
    return settings;
}

// Checks run in a fixed order (provider, client ID, provider matching the mail path, tenant form,
// scope, then the addresses), and the first failure is reported. *endpoints stays untouched unless
// every check passes.
bool resolveEndpoints(const OAuthSettings &settings, OAuthEndpoints *endpoints, QString *error,
                      bool needDevice)
{
    auto fail = [error](const QString &text) {
        if (error)
            *error = text;
        return false;
    };
    // The error tells an empty Provider apart from an unknown one, quoting the value it got.
    if (!oauthProviders().contains(settings.provider))
        return fail(settings.provider.isEmpty()
                        ? QStringLiteral("No OAuth2 provider is set (Provider: microsoft, google or custom)")
                        : QStringLiteral("The OAuth2 provider \"%1\" is none of microsoft, google "
                                         "or custom").arg(settings.provider));
    // Only the client ID is required; the client secret may stay empty.
    if (settings.clientId.isEmpty())
        return fail(QStringLiteral("No client ID is set (ClientId of the OAuth2 settings)"));
    // A mail service signs in with its own provider (or with endpoints given in full).
    if (isServiceMailPath(settings.mailPath) && settings.provider != kCustom
        && settings.provider != serviceProvider(settings.mailPath))
        return fail(QStringLiteral("The mail path %1 (%2) signs in with the provider %3 (or "
                                   "custom), not %4")
                        .arg(settings.mailPath, serviceName(settings.mailPath),
                             serviceProvider(settings.mailPath), settings.provider));
    // The tenant is spliced into a URL path, so it must start with a letter or digit and hold only
    // letters, digits, dots and hyphens: "my.tenant-1" passes, "../x" fails.
    static const QRegularExpression tenantForm(QStringLiteral("^[A-Za-z0-9][A-Za-z0-9.-]*$"));
    if (!settings.tenant.isEmpty() && !tenantForm.match(settings.tenant).hasMatch())
        return fail(QStringLiteral("The tenant \"%1\" is not a tenant name or ID").arg(settings.tenant));

    const NamedProvider named = namedProvider(settings.provider, settings.tenant, settings.mailPath);
    // A value given in the settings overrides the named provider's. With custom, an empty setting
    // therefore stays empty.
    const QString authorization = orDefault(settings.authorizationUrl, named.authorizationUrl);
    const QString token = orDefault(settings.tokenUrl, named.tokenUrl);
    const QString device = orDefault(settings.deviceAuthorizationUrl, named.deviceAuthorizationUrl);
    const QString scope = orDefault(settings.scope, named.scope);
    // Checked after merging, so a named provider's scope satisfies it and custom needs Scope set.
    if (scope.isEmpty())
        return fail(QStringLiteral("No scope is set (Scope of the OAuth2 settings)"));

    // Filled step by step but copied into *endpoints only after every address check below has
    // passed.
    OAuthEndpoints result;
    result.clientId = settings.clientId;
    result.clientSecret = settings.clientSecret;
    result.scope = scope;
    result.authorizationParameters = named.authorizationParameters;
    // The token address is checked always. The authorization address is checked when given or for
    // the browser grant, and the device address when given or for the device grant. So a device
    // sign-in may leave AuthorizationUrl empty, while a browser one may not.
    if (!checkUrl(QStringLiteral("TokenUrl"), token, &result.tokenUrl, error))
        return false;
    // The authorization address is needed for the browser only; the device one for the device grant.
    if (!authorization.isEmpty() || !needDevice)
        if (!checkUrl(QStringLiteral("AuthorizationUrl"), authorization, &result.authorizationUrl, error))
            return false;
    if (!device.isEmpty() || needDevice)
        if (!checkUrl(QStringLiteral("DeviceAuthorizationUrl"), device, &result.deviceAuthorizationUrl, error))
            return false;
    *endpoints = result;
    return true;
}

// For example, user "ann" with provider "google" gives "oauth2:ann@google".
QString refreshTokenKey(const QString &provider, const QString &user)
{
    return QStringLiteral("oauth2:%1@%2").arg(user, provider);
}

// The settings file's token wins over the store's. *missing becomes true only when the store
// answered (any status but Unreachable) without a token.
QString readRefreshToken(CredentialStore &store, const OAuthSettings &settings, const QString &user,
                         QString *error, bool *missing)
{
    if (missing)
        *missing = false;
    if (!settings.refreshToken.isEmpty())
        return settings.refreshToken;
    const auto stored = store.read(refreshTokenKey(settings.provider, user));
    // An Ok answer with an empty secret counts as no token.
    if (stored.status == CredentialStore::Status::Ok && !stored.secret.isEmpty())
        return stored.secret;
    if (missing)
        *missing = stored.status != CredentialStore::Status::Unreachable;
    if (error)
        *error = stored.status == CredentialStore::Status::Unreachable
            ? QStringLiteral("The sign-in of \"%1\" could not be read: the system's credential "
                             "store cannot be reached and the settings file holds none").arg(user)
            : QStringLiteral("\"%1\" has not signed in yet: sign in in the mail setup, or run "
                             "quireline-burst --sign-in").arg(user);
    return {};
}

// Tries the store first. When the store takes the token and the file holds none, the file is not
// opened for writing at all.
bool keepRefreshToken(CredentialStore &store, const QString &provider, const QString &user,
                      const QString &token, bool *keptInFile, QString *error)
{
    const bool inStore = store.write(refreshTokenKey(provider, user), token) == CredentialStore::Status::Ok;
    ProfileFile file(settingsFilePath());
    const bool hadInFile = !file.value(kOAuth2, kRefreshToken, QString()).isEmpty();
    // Set before the file is written, so it reports where the token was meant to go even when
    // saving fails.
    if (keptInFile)
        *keptInFile = !inStore;
    if (inStore && !hadInFile)
        return true;
    // The store took the token: the file's copy is cleared. It did not: the file receives the
    // token. The flag passed to save is true only in that second case.
    if (!file.setValue(kOAuth2, kRefreshToken, inStore ? QString() : token)
        || !file.save(!inStore)) {
        if (error)
            *error = QStringLiteral("The settings file %1 could not be written: %2")
                         .arg(file.path(), file.errorString());
        return false;
    }
    return true;
}

// RefreshToken is never written here; keepRefreshToken owns that key.
bool writeOAuthSettings(SmtpAuth auth, const OAuthSettings &settings, QString *error)
{
    ProfileFile file(settingsFilePath());
    const bool oauth = auth == SmtpAuth::OAuth2;
    bool set = true;
    // `auth` is written for OAuth2 or when the key already exists, so a password-only file with no
    // `auth` key stays as it was.
    if (oauth || file.value(kSmtp, kAuth).has_value())
        set = file.setValue(kSmtp, kAuth, oauth ? QStringLiteral("oauth2") : QStringLiteral("password"));
    // Section OAuth2 is rewritten for OAuth2, or when it already has a Provider, so switching back
    // to Password keeps the earlier values up to date.
    if (oauth || file.value(kOAuth2, kProvider).has_value()) {
        const QList<QPair<QString, QString>> keys{
            {kProvider, settings.provider},
            {kClientId, settings.clientId},
            {kClientSecret, settings.clientSecret},
            {kTenant, settings.tenant},
            {kAuthorizationUrl, settings.authorizationUrl},
            {kTokenUrl, settings.tokenUrl},
            {kDeviceAuthorizationUrl, settings.deviceAuthorizationUrl},
            {kScope, settings.scope}};
        // Once one setValue fails, the && skips the rest, and set stays false.
        for (const auto &[key, value] : keys)
            set = set && file.setValue(kOAuth2, key, value);
    }
    // save is not attempted when a setValue failed. That case gets the line-break message, while a
    // failed save gets the file's own error.
    if (!set || !file.save()) {
        if (error)
            *error = set ? QStringLiteral("The settings file %1 could not be written: %2")
                               .arg(file.path(), file.errorString())
                         : QStringLiteral("An OAuth2 setting holds a line break");
        return false;
    }
    return true;
}

} // namespace quire
