#include "TagScan.h"

#include <QSet>

namespace quire {

namespace {

const QString kKeyword = QStringLiteral("quire:");
const QString kPrintKey = QStringLiteral("print");

bool isPrintCandidate(const QString &candidate)
{
    return candidate.left(5).toLower().contains(kPrintKey);
}

QString cutBefore(const QString &text, QChar c)
{
    const qsizetype at = text.indexOf(c);
    return at < 0 ? text : text.left(at);
}

// Appends words after the tag until a "." follows the "@" with at least two characters after
// the last "." found, or the word limit is reached. Positions count from 1, as in the rule;
// the address's k-th word is word `address` + k - 1 (word j + k when it follows the keyword).
void completeAddress(DocumentScript &script, qint64 page, qint64 address, TagScanKind kind,
                     QString &candidate)
{
    const qsizetype at = candidate.indexOf(u'@');
    if (at < 0)
        return;
    const qsizetype a = at + 1;
    qsizetype q = a;
    qint64 k = 4;
    for (;;) {
        for (qsizetype dot = candidate.indexOf(u'.', q - 1); dot >= 0;
             dot = candidate.indexOf(u'.', q - 1))
            q = dot + 2;
        if (q > a && candidate.size() >= q + 1)
            return;
        candidate += script.getPageNthWord(page, address + k - 1, false);
        if (kind == TagScanKind::Run) {
            if (k > 15)
                return;
            ++k;
        } else {
            ++k;
            if (k > 15)
                return;
        }
    }
}

} // namespace

bool isTagKeyword(const QString &word)
{
    return trimBlanks(word.toLower()) == kKeyword;
}

bool isTagKeyword(QStringView word)
{
    // Lower-casing makes no colon of another character, nor removes one: a word without a
    // colon is never the keyword.
    return word.contains(u':') && isTagKeyword(word.toString());
}

std::optional<QString> ReadTagAddress(DocumentScript &script, qint64 page, qint64 j,
                                      TagScanKind kind)
{
    const qint64 address = script.addressStart(page, j);
    QString candidate = script.getPageNthWord(page, address, false)
        + script.getPageNthWord(page, address + 1, false) + script.getPageNthWord(page, address + 2, false);

    if (kind == TagScanKind::AddressList) {
        if (isPrintCandidate(candidate))
            return std::nullopt;
        candidate = cutBefore(candidate, QChar(13));
    }

    completeAddress(script, page, address, kind, candidate);

    if (kind == TagScanKind::AddressList) {
        candidate = trimBlanks(candidate);
    } else if (isPrintCandidate(candidate)) {
        candidate = candidate.left(5).toLower();
    }
    candidate = cutBefore(candidate, u' ');
    return cutBefore(candidate, QChar(13));
}

void Build_dropdown(MainWindow &window)
{
    DeskState &desk = window.desk();
    const std::shared_ptr<DocumentScript> script
        = desk.sourceDocument ? desk.sourceDocument->scriptObject() : nullptr;
    if (!script)
        return;

    OrderedTable<QString, bool> addresses;
    const qint64 pages = script->numPages();
    for (qint64 p = 0; p < pages; ++p) {
        const qint64 words = script->getPageNumWords(p);
        for (qint64 w = 0; w < words; ++w) {
            if (!isTagKeyword(script->getPageNthWord(p, w, false)))
                continue;
            if (const std::optional<QString> key
                = ReadTagAddress(*script, p, w, TagScanKind::AddressList))
                addresses.Add(*key, true);
            break;
        }
    }

    window.clearItems(Control::emaillist);
    for (const QString &key : addresses.keys())
        window.addItem(Control::emaillist, key);
}

qint64 runScan(RunContext &run, const std::shared_ptr<DocumentScript> &script,
               OrderedTable<QString, bool> &recipientTable)
{
    RunState &state = run.state;
    if (!state.pageTags)
        state.pageTags = std::make_unique<OrderedTable<qint64, qint64>>();
    // Entries left by an earlier run may belong to another document.
    state.pageTags->RemoveAll();
    if (!script)
        return 0;
    state.tagReadings.useScript(script);

    run.events.status(searchingCaption(), false);
    qint64 tagCount = 0;
    bool wordSeen = false;
    // The readings of one key share one string: a long report's pages repeat few keys.
    QSet<QString> readings;
    const qint64 pages = script->numPages();
    for (qint64 p = 0; p < pages; ++p) {
        // A stop asked for during the scan ends it here; the run then writes nothing.
        if (state.runStop.stopRequested())
            return tagCount;
        run.events.progress(RunPhase::Scanning, p + 1, pages);
        const qint64 words = script->getPageNumWords(p);
        qint64 tagWord = -1;
        for (qint64 w = 0; w < words; ++w) {
            if (isTagKeyword(script->getPageNthWord(p, w, false))) {
                tagWord = w;
                break;
            }
            wordSeen = true;
        }

        if (tagWord < 0) {
            if (wordSeen && !state.pageTags->Exists(p))
                state.pageTags->Add(p, 1);
            continue;
        }

        const QString key = *ReadTagAddress(*script, p, tagWord, TagScanKind::Run);
        ++tagCount;
        run.events.status(QStringLiteral("# %1 found in page %2").arg(tagCount).arg(p + 1), false);
        recipientTable.Add(key, true);
        state.pageTags->Add(p, tagWord);
        state.tagReadings.store(p, tagWord, *readings.insert(trimBlanks(key)));
        run.events.status(searchingCaption(), true);
    }

    run.events.status(tagCount > 0 ? QStringLiteral("Total found: %1").arg(tagCount)
                                   : QStringLiteral("Not found in the document"),
                      false);
    return tagCount;
}

} // namespace quire
