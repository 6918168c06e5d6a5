#include "ServerText.h"

#include <QRegularExpression>
#include <QStringDecoder>

namespace quire {

// The text of bytes a server sent: what is not UTF-8 and every control character is dropped.
QString textOnly(const QByteArray &bytes)
{
    QStringDecoder utf8(QStringDecoder::Utf8);
    QString text = utf8.decode(bytes);
    text.removeIf([](QChar c) {
        const char16_t u = c.unicode();
        return u < 0x20 || (u >= 0x7f && u < 0xa0) || u == QChar::ReplacementCharacter
               || c.isNonCharacter();
    });
    return text;
}

// Whether a server's text shows the login: an AUTH command with its data (a mechanism list
// such as "AUTH PLAIN LOGIN CRAM-MD5" has none: mechanism names are upper case), the password,
// or any base64 word whose bytes hold the password (the PLAIN and LOGIN forms, with or without
// the user name), wherever the word starts.
bool quotesLogin(const QString &text, const QString &password)
{
    static const QRegularExpression authWithData(
        QStringLiteral("\\b(?i:AUTH)\\s+[A-Z0-9_-]+\\s+\\S*[a-z+/=]"));
    static const QRegularExpression base64Word(QStringLiteral("[A-Za-z0-9+/_-]{4,}={0,2}"));
    if (authWithData.match(text).hasMatch())
        return true;
    if (password.isEmpty())
        return false;
    if (text.contains(password))
        return true;
    const QByteArray secret = password.toUtf8();
    for (auto it = base64Word.globalMatch(text); it.hasNext();) {
        const QByteArray word = it.next().captured().toLatin1();
        for (qsizetype skip = 0; skip < 4 && skip < word.size(); ++skip) {
            for (const auto alphabet : {QByteArray::Base64Encoding, QByteArray::Base64UrlEncoding}) {
                if (QByteArray::fromBase64(word.sliced(skip), alphabet).contains(secret))
                    return true;
            }
        }
    }
    return false;
}

// A server's text as an error text may carry it: text only, and nothing of the login.
QString cleanServerText(const QString &text, const QString &password)
{
    if (quotesLogin(text, password))
        return QStringLiteral("(not shown: it quotes the login)");
    return text;
}

} // namespace quire
