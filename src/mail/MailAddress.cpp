/*
 * Checks that a key read from a report is one plain mail address, and flags keys that pass but
 * could be confused with another key. addressProblem scans every character before it counts the
 * "@", so a forbidden character is reported ahead of an "@" problem. It returns empty text on
 * success. The look-alike and invisible-character checks each give one warning or empty text, and
 * keyLookWarnings collects the non-empty ones.
 */
#include "MailAddress.h"

#include "PrintableText.h"

namespace quire {

QString addressProblem(const QString &text)
{
    if (text.isEmpty())
        return QStringLiteral("it is empty");
    for (const QChar c : text) {
        const char16_t u = c.unicode();
        // This covers C0 controls, DEL, C1 controls (0x80 to 0x9f) and the Unicode line and
        // paragraph separators. It runs before isSpace, so a newline is reported as a line break
        // and not as a blank.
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
    // A second "@" is searched for after the first one. For "a@b@c" the first is at 1 and another
    // is found at 3, so it is refused.
    if (at < 0 || text.indexOf(u'@', at + 1) >= 0)
        return QStringLiteral("it does not hold exactly one \"@\"");
    // "@x.com" has at == 0 and "a@" has at == size - 1, so both are refused.
    if (at == 0 || at == text.size() - 1)
        return QStringLiteral("it has nothing before or after its \"@\"");
    return {};
}

QString lookAlikeWarning(const QString &key)
{
    // A key that NFC leaves unchanged gets no warning. For example, "e" followed by U+0301
    // composes to U+00E9, the text differs, and the warning shows both forms.
    const QString composed = key.normalized(QString::NormalizationForm_C);
    if (composed == key)
        return {};
    return QStringLiteral("\"%1\" looks like another key: it is \"%2\" written in other "
                          "characters (Unicode NFC)")
        .arg(printableText(key), printableText(composed));
}

QString invisibleCharacterWarning(const QString &key)
{
    QStringList invisible;
    for (qsizetype i = 0; i < key.size(); ++i) {
        char32_t c = key[i].unicode();
        // A surrogate pair is joined into one code point so that supplementary Cf characters are
        // tested whole. A lone surrogate is tested as its own unit.
        if (key[i].isHighSurrogate() && i + 1 < key.size() && key[i + 1].isLowSurrogate()) {
            c = QChar::surrogateToUcs4(key[i], key[i + 1]);
            ++i;
        }
        if (QChar::category(c) == QChar::Other_Format) {
            // For example, 0xad gives "U+00AD" because of the zero padding to four digits, and
            // 0x200b gives "U+200B".
            const QString code = QStringLiteral("U+%1").arg(uint(c), 4, 16, QLatin1Char('0')).toUpper();
            if (!invisible.contains(code))
                invisible.append(code);
        }
    }
    if (invisible.isEmpty())
        return {};
    return QStringLiteral("\"%1\" holds an invisible character (%2)")
        .arg(printableText(key), invisible.join(QStringLiteral(", ")));
}

QStringList keyLookWarnings(const QString &key)
{
    QStringList warnings;
    // The look-alike warning comes first, then the invisible-character warning.
    for (const QString &warning : {lookAlikeWarning(key), invisibleCharacterWarning(key)}) {
        if (!warning.isEmpty())
            warnings.append(warning);
    }
    return warnings;
}

} // namespace quire
