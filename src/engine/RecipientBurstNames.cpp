#include "RecipientBurstNames.h"

#include "Blanks.h"

#include <QCryptographicHash>
#include <QSet>

namespace quire {

namespace {

constexpr qsizetype kLongestBaseName = 200; // bytes
constexpr qsizetype kCutBaseName = 180;     // bytes

bool unsafeInFileName(char32_t c)
{
    if (c == U'/' || c == U'\\')
        return true;
    switch (QChar::category(c)) {
    case QChar::Other_Control:
    case QChar::Other_Format:    // invisible, can turn a name around (U+202E)
    case QChar::Other_Surrogate: // half a character: no file name can hold it
        return true;
    default:
        break;
    }
#ifdef Q_OS_WIN
    if (c < 0x80 && QByteArrayView("<>:\"|?*").contains(char(c)))
        return true;
#endif
    return false;
}

// The length of the character starting at `i` (1, or 2 for a surrogate pair) and its code.
qsizetype characterAt(const QString &text, qsizetype i, char32_t *code)
{
    const QChar c = text[i];
    if (c.isHighSurrogate() && i + 1 < text.size() && text[i + 1].isLowSurrogate()) {
        *code = QChar::surrogateToUcs4(c, text[i + 1]);
        return 2;
    }
    *code = c.unicode();
    return 1;
}

qsizetype utf8Length(char32_t code)
{
    return code < 0x80 ? 1 : code < 0x800 ? 2 : code < 0x10000 ? 3 : 4;
}

qsizetype characterCount(const QString &text)
{
    qsizetype count = 0;
    char32_t code = 0;
    for (qsizetype i = 0; i < text.size(); i += characterAt(text, i, &code))
        ++count;
    return count;
}

// The base name cut to at most kCutBaseName bytes at a character boundary, with "~" and the
// start of the key's SHA-256 that keeps two long keys with the same beginning apart.
QString shortenedBaseName(const QString &base, const QString &key)
{
    qsizetype bytes = 0;
    qsizetype end = 0;
    char32_t code = 0;
    while (end < base.size()) {
        const qsizetype width = characterAt(base, end, &code);
        if (bytes + utf8Length(code) > kCutBaseName)
            break;
        bytes += utf8Length(code);
        end += width;
    }
    const QByteArray digest = QCryptographicHash::hash(key.toUtf8(), QCryptographicHash::Sha256);
    return base.first(end) + u'~' + QString::fromLatin1(digest.toHex().first(8));
}

QString withSuffix(const QString &base, int number)
{
    return number == 1 ? base + QStringLiteral(".pdf")
                       : QStringLiteral("%1 (%2).pdf").arg(base).arg(number);
}

} // namespace

QString outputBaseName(const QString &key)
{
    QString name = trimBlanks(key);
    const qsizetype dot = name.indexOf(u'.');
    if (dot >= 0)
        name.remove(dot, 1);
    QString safe;
    safe.reserve(name.size());
    char32_t code = 0;
    for (qsizetype i = 0; i < name.size();) {
        const qsizetype width = characterAt(name, i, &code);
        if (unsafeInFileName(code))
            safe += u'_';
        else
            safe += QStringView(name).sliced(i, width);
        i += width;
    }
    return safe;
}

// Letter case ignored, as some file systems do; other Unicode forms look the same to whoever
// opens the folder.
QString comparedName(const QString &name)
{
    return name.normalized(QString::NormalizationForm_C)
        .toCaseFolded()
        .normalized(QString::NormalizationForm_C);
}

QList<PlannedOutput> planOutputNames(const QStringList &keys)
{
    // Names compare as the file systems that ignore letter case would see them.
    QSet<QString> given {QStringLiteral("header.pdf"), QStringLiteral("sample-report.pdf")};
    const QString printName = QStringLiteral("print.pdf");
    // The print set's own name is kept for it even when it comes later in the run.
    given.insert(printName);

    QList<PlannedOutput> plan;
    QSet<QString> planned;
    for (const QString &key : keys) {
        if (planned.contains(key))
            continue;
        planned.insert(key);
        PlannedOutput output;
        output.key = key;
        if (key == printKey()) {
            output.fileName = printName;
        } else if (characterCount(key) > kLongestKey) {
            output.refusal = QStringLiteral("The address is longer than %1 characters; no file is made for it.")
                                 .arg(kLongestKey);
        } else {
            QString base = outputBaseName(key);
            if (base.toUtf8().size() > kLongestBaseName)
                base = shortenedBaseName(base, key);
            int number = 1;
            while (given.contains(comparedName(withSuffix(base, number))))
                ++number;
            output.fileName = withSuffix(base, number);
            given.insert(comparedName(output.fileName));
        }
        plan.append(output);
    }
    return plan;
}

const PlannedOutput *findPlannedOutput(const QList<PlannedOutput> &plan, const QString &key)
{
    for (const PlannedOutput &output : plan) {
        if (output.key == key)
            return &output;
    }
    return nullptr;
}

QHash<QString, qsizetype> plannedOutputIndex(const QList<PlannedOutput> &plan)
{
    QHash<QString, qsizetype> index;
    index.reserve(plan.size());
    for (qsizetype i = 0; i < plan.size(); ++i)
        if (!index.contains(plan[i].key))
            index.insert(plan[i].key, i);
    return index;
}

} // namespace quire
