#include "MailAddress.h"

namespace quire {

QString addressProblem(const QString &text)
{
    if (text.isEmpty())
        return QStringLiteral("it is empty");
    for (const QChar c : text) {
        const char16_t u = c.unicode();
        if (u < 0x20 || u == 0x7f || (u >= 0x80 && u < 0xa0) || u == 0x2028 || u == 0x2029)
            return QStringLiteral("it holds a control character or line break");
        if (c.isSpace())
            return QStringLiteral("it holds a blank");
        if (u == u',')
            return QStringLiteral("it holds a comma");
        if (u == u';')
            return QStringLiteral("it holds a semicolon");
        if (u == u'<' || u == u'>')
            return QStringLiteral("it holds an angle bracket");
        if (u == u'"' || u == u'\'' || u == u'`')
            return QStringLiteral("it holds a quote");
    }
    const qsizetype at = text.indexOf(u'@');
    if (at < 0 || text.indexOf(u'@', at + 1) >= 0)
        return QStringLiteral("it does not hold exactly one \"@\"");
    if (at == 0 || at == text.size() - 1)
        return QStringLiteral("it has nothing before or after its \"@\"");
    return {};
}

} // namespace quire
