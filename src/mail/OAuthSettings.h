#pragma once

// Signing in to the SMTP server with OAuth2 (SASL XOAUTH2) instead of a password: key `auth`
// of section SMTP ("password" when absent, or "oauth2") and section OAuth2 of the settings
// file (Provider, ClientId, ClientSecret, Tenant, AuthorizationUrl, TokenUrl,
// DeviceAuthorizationUrl, Scope). The providers "microsoft" and "google" fill in their own
// endpoints, scope and server; "custom" gives them all.
//
// The refresh token is a secret like the password: it is kept in the credential store, or,
// where there is none, as key RefreshToken of section OAuth2 in a settings file readable by
// its owner only. It is never logged, printed or put into an error text or the journal.

#include "OAuthClient.h"

#include <QString>
#include <QStringList>

namespace quire {

class CredentialStore;

enum class SmtpAuth { Password, OAuth2 };

struct OAuthSettings
{
    QString provider;               // "microsoft", "google", "custom"
    QString clientId;
    QString clientSecret;
    QString tenant;                 // Microsoft; "organizations" when empty
    QString authorizationUrl;
    QString tokenUrl;
    QString deviceAuthorizationUrl;
    QString scope;
    QString refreshToken;           // the one kept in the file, where the store could not take it
    // The mail path signing in ("SMTP", "Graph", "Gmail"; empty: SMTP): a named provider's
    // scope is the one of that path, and Graph signs in with Microsoft, Gmail with Google.
    QString mailPath;
};

// The providers the program knows, in the order the dialog offers them.
QStringList oauthProviders();
// The SMTP server a named provider's mail goes to ("smtp.office365.com:587"); empty for custom.
QString providerMailServer(const QString &provider);

// `auth` of section SMTP: OAuth2 only for "oauth2" (any case).
SmtpAuth readSmtpAuth();
// Section OAuth2, with the mail path of section MailClient; on the paths "Graph" and "Gmail" a
// Provider left empty is the service's own.
OAuthSettings readOAuthSettings();

// The endpoints to sign in and refresh with: a named provider's own, where the settings give
// none; every address checked (https, or http on loopback only). False with *error naming what
// is missing or wrong. needDevice: the device authorization address is needed too.
bool resolveEndpoints(const OAuthSettings &settings, OAuthEndpoints *endpoints, QString *error,
                      bool needDevice = false);

// The credential store's entry for the refresh token of user with the provider.
QString refreshTokenKey(const QString &provider, const QString &user);

// The refresh token of user: the file's, else the store's. Empty with *error when neither
// holds one (or the store cannot be reached and the file holds none).
// *missing: the store was reached and holds none (the user has not signed in).
QString readRefreshToken(CredentialStore &store, const OAuthSettings &settings, const QString &user,
                         QString *error, bool *missing = nullptr);

// Keeps a refresh token of user: in the store, else in the settings file (readable by its
// owner only, *keptInFile set). A token in the store is removed from the file.
bool keepRefreshToken(CredentialStore &store, const QString &provider, const QString &user,
                      const QString &token, bool *keptInFile, QString *error);

// Writes `auth` of section SMTP and, with OAuth2 (or where the file has the section already),
// the keys of section OAuth2 other than RefreshToken. The password path's file keeps its
// shape: with Password and no `auth` key yet, none is added.
bool writeOAuthSettings(SmtpAuth auth, const OAuthSettings &settings, QString *error);

} // namespace quire
