/*
 * Builds the review shown before a mailing. It reads each page's first tag to find the recipients
 * and their pages, looks up what the delivery journal says about each key for a report with the
 * same content, and collects warnings about keys, pages and earlier runs. buildReviewPlan makes
 * the recipients and per-key warnings in one pass, then compares the keys with each other and with
 * the journal's known keys. markMissingPasswords adds password warnings afterwards, and
 * warningGroups sorts all warnings into headed groups in the fixed order of kWarningKinds.
 */
#include "ReviewPlan.h"

#include "Blanks.h"
#include "MailAddress.h"
#include "PrintableText.h"
#include "RecipientBurstNames.h"
#include "TagScan.h"

#include <QFileInfo>
#include <QLocale>
#include <QSet>

#include <algorithm>

namespace quire::ui {

QString ReviewRecipient::journalText() const
{
    // A kind not listed falls out of the switch to "new", as None does; a sent date is shown in
    // local time, to the minute.
    switch (earlier) {
    case EarlierDelivery::Kind::Sent:
        return QStringLiteral("already sent on %1")
            .arg(earlierWhen.toLocalTime().toString(QStringLiteral("yyyy-MM-dd HH:mm")));
    case EarlierDelivery::Kind::Unknown:
        return QStringLiteral("unknown");
    case EarlierDelivery::Kind::None:
        break;
    }
    return QStringLiteral("new");
}

int ReviewPlan::tickedForMail() const
{
    // Print-set recipients are never mailed, so a ticked print set does not count.
    return static_cast<int>(std::count_if(recipients.cbegin(), recipients.cend(), [](const ReviewRecipient &r) {
        return r.ticked && !r.printSet;
    }));
}

QString pageListText(const QList<qint64> &pages)
{
    QStringList parts;
    // Pages are zero-based and shown one-based; each run of consecutive numbers becomes a range,
    // so {0, 1, 2, 4} gives "1-3, 5" and an empty list gives an empty text. Only ascending
    // neighbours merge.
    for (qsizetype i = 0; i < pages.size();) {
        qsizetype j = i;
        while (j + 1 < pages.size() && pages[j + 1] == pages[j] + 1)
            ++j;
        parts.append(j > i ? QStringLiteral("%1-%2").arg(pages[i] + 1).arg(pages[j] + 1)
                           : QString::number(pages[i] + 1));
        i = j + 1;
    }
    return parts.join(QStringLiteral(", "));
}

bool oneCharacterApart(const QString &a, const QString &b)
{
    const qsizetype la = a.size();
    const qsizetype lb = b.size();
    // Equal texts, and lengths more than one apart, are never one character apart; the comparison
    // is case-sensitive.
    if (std::abs(la - lb) > 1 || a == b)
        return false;
    qsizetype i = 0;
    // i stops at the first differing position, the only place where the single edit can be.
    while (i < la && i < lb && a[i] == b[i])
        ++i;
    // Same length means one replaced character, so the tails after i must match: "anna" and "anne"
    // differ at 3 and both tails are empty, giving true. Otherwise the longer text's character at
    // i is skipped, as with "ann" against "anna".
    if (la == lb)
        return QStringView(a).mid(i + 1) == QStringView(b).mid(i + 1);
    // One is the other with one character more at position i.
    return la > lb ? QStringView(a).mid(i + 1) == QStringView(b).mid(i)
                   : QStringView(a).mid(i) == QStringView(b).mid(i + 1);
}

// True when the first difference lies on a digit of the longer text that has a digit beside it.
// "user12" and "user13" differ at 5, with '1' before it, so true. "user1" and "user2" differ at a
// lone digit, so false, and they still count as near duplicates.
bool numberedSeries(const QString &a, const QString &b)
{
    const QString &longer = a.size() >= b.size() ? a : b;
    const QString &shorter = a.size() >= b.size() ? b : a;
    qsizetype i = 0;
    while (i < shorter.size() && longer[i] == shorter[i])
        ++i;
    // Reaching the end of the longer text means the texts are equal; a non-digit there means the
    // difference is not in a number.
    if (i >= longer.size() || !longer[i].isDigit())
        return false;
    // With equal lengths the difference is a replacement, so both characters must be digits: "a1b"
    // against "axb" is not a series.
    if (longer.size() == shorter.size() && !shorter[i].isDigit())
        return false;
    // A digit next to another digit of the key: inside a number.
    const auto digitAt = [](const QString &text, qsizetype at) { return at >= 0 && at < text.size() && text[at].isDigit(); };
    return digitAt(longer, i - 1) || digitAt(longer, i + 1);
}

namespace {

// How a kind's line counts: its rows, the keys its rows name, or the pages they name.
enum class CountOf { Rows, Keys, Pages };

// One row of the warning table: the kind, what its heading counts, and the singular and plural
// heading text.
struct WarningKindRow
{
    WarningKind kind;
    CountOf countOf;
    const char *one;  // the heading after the count, for one
    const char *many; // ... for more than one
};

// The kinds, most serious first.
constexpr WarningKindRow kWarningKinds[] = {
    {WarningKind::OtherContent, CountOf::Rows, "earlier run of this file with other content left recipients not sent",
     "earlier runs of this file with other content left recipients not sent"},
    {WarningKind::ManyTags, CountOf::Rows, "page carries more than one tag", "pages carry more than one tag"},
    {WarningKind::NotPlain, CountOf::Keys, "key is not one plain address", "keys are not one plain address"},
    {WarningKind::LooksLikeAnother, CountOf::Keys, "key looks like another key (Unicode NFC)",
     "keys look like another key (Unicode NFC)"},
    {WarningKind::Invisible, CountOf::Keys, "key holds an invisible character",
     "keys hold an invisible character"},
    {WarningKind::NoPassword, CountOf::Keys, "key has no password in the recipients file: not written, not mailed",
     "keys have no password in the recipients file: not written, not mailed"},
    {WarningKind::NoFile, CountOf::Keys, "key gets no file", "keys get no file"},
    {WarningKind::Unknown, CountOf::Keys, "recipient may or may not have received its mail",
     "recipients may or may not have received their mail"},
    {WarningKind::LetterCase, CountOf::Keys, "key differs only in letter case", "keys differ only in letter case"},
    {WarningKind::NearDuplicate, CountOf::Keys, "key differs from another by one character",
     "keys differ from another by one character"},
    {WarningKind::CloseToKnown, CountOf::Keys, "new key is close to one mailed before",
     "new keys are close to one mailed before"},
    {WarningKind::NeverSeen, CountOf::Keys, "key never seen in the journal", "keys never seen in the journal"},
    {WarningKind::NoPage, CountOf::Keys, "key is tagged on no page", "keys are tagged on no page"},
    {WarningKind::Untagged, CountOf::Pages, "page without a tag goes to nobody", "pages without a tag go to nobody"},
    {WarningKind::PrintSet, CountOf::Pages, "page forms the print set (print.pdf, never mailed)",
     "pages form the print set (print.pdf, never mailed)"},
};

QString countText(qsizetype count)
{
    // The English locale gives the same grouping whatever the system locale, for example 1234 as
    // "1,234".
    return QLocale(QLocale::English).toString(static_cast<qlonglong>(count));
}

// What readTags gathers in one pass over the pages; all page numbers in it are zero-based.
struct Reading
{
    QStringList keys;                      // in order of first appearance
    QHash<QString, QList<qint64>> pagesOf; // key -> its pages
    // Page to the index of its first tag word, for tagged pages only.
    QHash<qint64, qint64> tagWord;
    QList<qint64> untagged;
    QList<std::pair<qint64, int>> manyTags; // page, number of tag keywords on it
};

// Every page's first tag as the run reads it (the burst selects by the same reading).
Reading readTags(DocumentScript &script)
{
    Reading reading;
    const qint64 pages = script.numPages();
    for (qint64 p = 0; p < pages; ++p) {
        const qint64 words = script.getPageNumWords(p);
        qint64 first = -1;
        int tags = 0;
        // Every word is scanned so that all tag keywords are counted, but only the first one's
        // position picks the key.
        for (qint64 w = 0; w < words; ++w) {
            if (!isTagKeyword(script.getPageNthWord(p, w, false)))
                continue;
            if (first < 0)
                first = w;
            ++tags;
        }
        if (first < 0) {
            reading.untagged.append(p);
            continue;
        }
        // The address read at the first tag, passed through trimBlanks, is the page's key; a key
        // met again only adds its page.
        const QString key = trimBlanks(*ReadTagAddress(script, p, first, TagScanKind::Run));
        if (!reading.pagesOf.contains(key))
            reading.keys.append(key);
        reading.pagesOf[key].append(p);
        reading.tagWord.insert(p, first);
        // A page with several tags still goes to the first, and is noted for a ManyTags warning.
        if (tags > 1)
            reading.manyTags.append({p, tags});
    }
    return reading;
}

// Every key any run of the journal planned.
QSet<QString> keysInJournal(Journal &journal, QString *error)
{
    QSet<QString> known;
    QList<JournalRun> runs;
    // On failure the keys gathered so far are returned with error set; the caller judges success
    // by error, not by the set.
    if (!journal.runs(runs, error))
        return known;
    for (const JournalRun &run : std::as_const(runs)) {
        QList<JournalDelivery> deliveries;
        if (!journal.deliveries(run.id, deliveries, error))
            return known;
        for (const JournalDelivery &d : std::as_const(deliveries))
            known.insert(d.key);
    }
    return known;
}

} // namespace

QList<WarningGroup> warningGroups(const ReviewPlan &plan)
{
    QList<WarningGroup> groups;
    // Walks the table, not the warnings, so groups come out in the table's order whatever order
    // the warnings were added in.
    for (const WarningKindRow &kind : kWarningKinds) {
        WarningGroup group {kind.kind, QString(), {}};
        QSet<QString> keys;
        QSet<qint64> pages;
        for (const ReviewWarning &warning : plan.warnings) {
            if (warning.kind != kind.kind)
                continue;
            group.rows.append(warning);
            for (const QString &key : warning.keys)
                keys.insert(key);
            for (const qint64 page : warning.pages)
                pages.insert(page);
        }
        // For Keys, a warning that names two keys, as a letter-case pair does, adds both.
        qsizetype count = kind.countOf == CountOf::Rows ? group.rows.size()
            : kind.countOf == CountOf::Keys             ? keys.size()
                                                        : pages.size();
        // Past the listing limit buildReviewPlan adds no near-duplicate rows, so this group keeps
        // only a count heading and no rows.
        if (kind.kind == WarningKind::NearDuplicate && plan.nearDuplicatePairs > kNearDuplicatesListed) {
            groups.append({kind.kind,
                           QStringLiteral("%1 pairs of keys differ by one character: too many to list")
                               .arg(countText(plan.nearDuplicatePairs)),
                           {}});
            continue;
        }
        // Any other kind with no warnings makes no group.
        if (group.rows.isEmpty())
            continue;
        // For example, two LetterCase rows naming three distinct keys give "3 keys differ only in
        // letter case".
        group.heading = countText(count) + u' ' + QLatin1String(count == 1 ? kind.one : kind.many);
        groups.append(group);
    }
    return groups;
}

ReviewPlan buildReviewPlan(PdfDocument &document, const QStringList &keys, const QString &journalPath)
{
    ReviewPlan plan;
    plan.documentPath = document.path();
    plan.readingPath = document.readingPath();
    const std::shared_ptr<DocumentScript> script = document.scriptObject();
    // Without a script the plan keeps only its paths: no pages, recipients or warnings.
    if (!script)
        return plan;
    plan.pageCount = script->numPages();
    Reading reading = readTags(*script);
    plan.tagWord = reading.tagWord;
    // Keys passed in replace the ones read from the tags, in the caller's order; pages still come
    // from the tags.
    const QStringList shown = keys.isEmpty() ? reading.keys : keys;

    // The journal's standing of each key for this very report (by content).
    QHash<QString, EarlierDelivery> earlier;
    QSet<QString> known;
    bool journalRead = false;
    {
        Journal journal;
        QString sha;
        QString error;
        // Earlier states are looked up by the file's content hash, not by its path.
        if (fileSha256(plan.documentPath, sha, &error) && journal.open(journalPath, Journal::Access::Read, &error)) {
            QList<ReportRecipientState> states;
            if (journal.reportStates(sha, states, &error)) {
                for (const ReportRecipientState &state : std::as_const(states))
                    earlier.insert(state.last.key, state.delivered);
                known = keysInJournal(journal, &error);
                QList<JournalRun> unfinished;
                // Only the first unfinished run of this path with other content is named, however
                // many there are.
                if (journal.unfinishedRunsOfPath(plan.documentPath, sha, unfinished, &error) && !unfinished.isEmpty())
                    plan.warnings.append({QStringLiteral("An earlier run of this file with other content (run %1 of %2) "
                                                         "left recipients not sent; this run does not send them.")
                                              .arg(unfinished.first().id)
                                              .arg(unfinished.first().started.toLocalTime().toString(
                                                  QStringLiteral("yyyy-MM-dd HH:mm"))),
                                          {}, {}});
                // Any error, even one from keysInJournal after the states were read, counts the
                // journal as unread.
                journalRead = error.isEmpty();
            }
        }
        if (!journalRead)
            plan.journalError = error;
    }

    const QList<PlannedOutput> names = planOutputNames(shown);
    QStringList neverSeen;
    const auto warn = [&plan](WarningKind kind, const QString &text, const QStringList &warnedKeys,
                              const QList<qint64> &pages) { plan.warnings.append({text, warnedKeys, pages, kind}); };
    for (const QString &key : shown) {
        ReviewRecipient r;
        r.key = key;
        r.pages = reading.pagesOf.value(key);
        r.printSet = key == printKey();
        // A key with no planned output gets an empty file name.
        const PlannedOutput *planned = findPlannedOutput(names, key);
        r.fileName = planned ? planned->fileName : QString();
        if (const auto found = earlier.constFind(key); found != earlier.cend()) {
            r.earlier = found->kind;
            r.earlierWhen = found->when;
        }
        // Sent or left unknown by an earlier run: sent again only when the user ticks it.
        r.ticked = r.earlier == EarlierDelivery::Kind::None;
        // With the journal unread, earlier may still hold states, so every recipient outside the
        // print set is ticked regardless.
        if (!journalRead && !r.printSet)
            r.ticked = true;
        plan.recipients.append(r);

        if (r.printSet) {
            warn(WarningKind::PrintSet,
                 QStringLiteral("Pages %1 form a print set: saved as print.pdf, never mailed.").arg(pageListText(r.pages)),
                 {key}, r.pages);
            continue;
        }
        if (!isPlainAddress(key))
            warn(WarningKind::NotPlain,
                 QStringLiteral("\"%1\" is not one plain address (%2): it will be refused.")
                     .arg(printableText(key), addressProblem(key)),
                 {key}, r.pages);
        if (const QString warning = lookAlikeWarning(key); !warning.isEmpty())
            warn(WarningKind::LooksLikeAnother, warning + u'.', {key}, r.pages);
        if (const QString warning = invisibleCharacterWarning(key); !warning.isEmpty())
            warn(WarningKind::Invisible, warning + u'.', {key}, r.pages);
        if (planned && planned->refused())
            warn(WarningKind::NoFile, QStringLiteral("\"%1\" gets no file: %2").arg(printableText(key), planned->refusal),
                 {key}, r.pages);
        if (r.pages.isEmpty())
            warn(WarningKind::NoPage,
                 QStringLiteral("\"%1\" is tagged on no page: it gets no file and no mail.").arg(printableText(key)),
                 {key}, {});
        if (r.earlier == EarlierDelivery::Kind::Unknown)
            warn(WarningKind::Unknown,
                 QStringLiteral("\"%1\" may or may not have received its mail (the server did not answer).")
                     .arg(printableText(key)),
                 {key}, r.pages);
        // Only a journal that was read can show that a key is new; when it is unread, no key is
        // flagged as never seen.
        if (journalRead && !known.contains(key))
            neverSeen.append(key);
    }

    // Keys that look like another one: letter case only (found by their lower case), or one
    // character apart other than in a number (listed up to a limit, then only counted).
    QStringList compared;
    // The first key seen for each lower-case form; each later key of that form is warned about
    // once, paired with this one.
    QHash<QString, QString> firstOfLower;
    QList<std::pair<QString, QString>> nearPairs;
    for (const QString &key : shown) {
        if (key == printKey())
            continue;
        const QString lower = key.toLower();
        if (const auto same = firstOfLower.constFind(lower); same != firstOfLower.cend())
            warn(WarningKind::LetterCase,
                 QStringLiteral("\"%1\" differs from \"%2\" only in letter case.")
                     .arg(printableText(key), printableText(*same)),
                 {key, *same}, {});
        else
            firstOfLower.insert(lower, key);
        for (const QString &other : std::as_const(compared)) {
            // Pairs equal but for letter case are left to the letter-case check, and numbered
            // series are expected, so neither counts.
            if (oneCharacterApart(key, other) && key.compare(other, Qt::CaseInsensitive) != 0
                && !numberedSeries(key, other)) {
                // Every pair is counted, but at most one more than the limit is kept.
                ++plan.nearDuplicatePairs;
                if (nearPairs.size() <= kNearDuplicatesListed)
                    nearPairs.append({key, other});
            }
        }
        compared.append(key);
    }
    // Over the limit none are listed; warningGroups then shows the count alone.
    if (plan.nearDuplicatePairs <= kNearDuplicatesListed) {
        for (const auto &[key, other] : std::as_const(nearPairs))
            warn(WarningKind::NearDuplicate,
                 QStringLiteral("\"%1\" differs from \"%2\" by one character.")
                     .arg(printableText(key), printableText(other)),
                 {key, other}, {});
    }
    // ... or like a key the journal knows from earlier runs (a typo of a known recipient).
    for (const QString &key : std::as_const(neverSeen)) {
        for (const QString &other : std::as_const(known)) {
            // Here case-insensitive equality also counts as close; each key gets at most one
            // warning, naming whichever close known key the set yields first.
            if (key.compare(other, Qt::CaseInsensitive) == 0
                || (oneCharacterApart(key, other) && !numberedSeries(key, other))) {
                warn(WarningKind::CloseToKnown,
                     QStringLiteral("\"%1\" is new, and close to \"%2\" mailed before.")
                         .arg(printableText(key), printableText(other)),
                     {key}, {});
                break;
            }
        }
    }
    // Every never-seen key gets this warning too, whether or not it was close to a known key.
    for (const QString &key : std::as_const(neverSeen))
        warn(WarningKind::NeverSeen, QStringLiteral("\"%1\" was never seen in the journal before.").arg(printableText(key)),
             {key}, {});

    // One warning covers all untagged pages together.
    if (!reading.untagged.isEmpty())
        warn(WarningKind::Untagged, QStringLiteral("Pages without a tag go to nobody: %1.").arg(pageListText(reading.untagged)),
             {}, reading.untagged);
    for (const auto &[page, tags] : std::as_const(reading.manyTags)) {
        QStringList owner;
        for (const ReviewRecipient &r : std::as_const(plan.recipients))
            if (r.pages.contains(page))
                owner.append(r.key);
        warn(WarningKind::ManyTags,
             QStringLiteral("Page %1 has %2 \"quire:\" tags: it goes to the first only (%3).")
                 .arg(page + 1)
                 .arg(tags)
                 .arg(printableText(owner.value(0))),
             owner, {page});
    }
    return plan;
}

void markMissingPasswords(ReviewPlan &plan, const RecipientPasswords &passwords)
{
    const QString fileName = QFileInfo(passwords.path()).fileName();
    for (ReviewRecipient &r : plan.recipients) {
        // Only recipients that would get a file are checked: not the print set, not a key with no
        // page, not one with an empty file name.
        if (r.printSet || r.pages.isEmpty() || r.fileName.isEmpty() || passwords.passwordFor(r.key))
            continue;
        r.noPassword = true;
        // The warning names only the file's name, not its folder; each call appends again, so
        // calling twice on one plan doubles these warnings.
        plan.warnings.append({QStringLiteral("No password for %1 in %2: its file will not be written "
                                             "and it will not be mailed.")
                                  .arg(printableText(r.key), fileName),
                              {r.key}, r.pages, WarningKind::NoPassword});
    }
}

} // namespace quire::ui
