#pragma once

// What a mail server sends back, as the program may show it: in an error text, in the
// connection test's transcript, in a log. A server is outside input: its bytes are reduced to
// text, and a reply that quotes the login (some servers repeat the client's AUTH line, or
// spell out what they decoded) is not shown at all.

#include <QByteArray>
#include <QString>

namespace quire {

// The text of bytes a server sent: what is not UTF-8 and every control character is dropped.
QString textOnly(const QByteArray &bytes);

// Whether a server's text shows the login: an AUTH command with its data, the secret (the
// password or the access token), or any base64 word whose bytes hold it.
bool quotesLogin(const QString &text, const QString &secret);

// A server's text as the program may show it: the text itself, or, when it quotes the login,
// "(not shown: it quotes the login)".
QString cleanServerText(const QString &text, const QString &secret);

} // namespace quire
