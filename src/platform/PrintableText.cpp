/*
 * Walks the text by code point, joining surrogate halves that come as a pair, and replaces each
 * control, format or lone-surrogate code point with an escape in upper-case hex.
 */
#include "PrintableText.h"

#include <QStringView>

namespace quire {

namespace {

bool shownEscaped(char32_t codePoint)
{
    switch (QChar::category(codePoint)) {
    case QChar::Other_Control:
    case QChar::Other_Format:
    case QChar::Other_Surrogate: // a lone half of a pair: no character at all
        return true;
    default:
        return false;
    }
}

} // namespace

QString printableText(const QString &text)
{
    QString shown;
    shown.reserve(text.size());
    qsizetype i = 0;
    while (i < text.size()) {
        char32_t codePoint = text[i].unicode();
        qsizetype length = 1;
        // A high half with no low half after it stays a single unit, so shownEscaped sees a
        // surrogate and escapes it.
        if (text[i].isHighSurrogate() && i + 1 < text.size() && text[i + 1].isLowSurrogate()) {
            codePoint = QChar::surrogateToUcs4(text[i], text[i + 1]);
            length = 2;
        }
        if (shownEscaped(codePoint))
            shown += QStringLiteral("\\u{")
                     + QString::number(uint(codePoint), 16).toUpper().rightJustified(4, u'0') + u'}';
        else
            shown += QStringView(text).sliced(i, length);
        i += length;
    }
    return shown;
}

} // namespace quire
