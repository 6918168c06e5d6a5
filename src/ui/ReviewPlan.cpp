#include "ReviewPlan.h"

#include "Blanks.h"
#include "MailAddress.h"
#include "PrintableText.h"
#include "RecipientBurstNames.h"
#include "TagScan.h"

#include <QFileInfo>
#include <QSet>

#include <algorithm>

namespace quire::ui {

QString ReviewRecipient::journalText() const
{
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
    return static_cast<int>(std::count_if(recipients.cbegin(), recipients.cend(), [](const ReviewRecipient &r) {
        return r.ticked && !r.printSet;
    }));
}

QString pageListText(const QList<qint64> &pages)
{
    QStringList parts;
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
    if (std::abs(la - lb) > 1 || a == b)
        return false;
    qsizetype i = 0;
    while (i < la && i < lb && a[i] == b[i])
        ++i;
    if (la == lb)
        return QStringView(a).mid(i + 1) == QStringView(b).mid(i + 1);
    // One is the other with one character more at position i.
    return la > lb ? QStringView(a).mid(i + 1) == QStringView(b).mid(i)
                   : QStringView(a).mid(i) == QStringView(b).mid(i + 1);
}

namespace {

struct Reading
{
    QStringList keys;                      // in order of first appearance
    QHash<QString, QList<qint64>> pagesOf; // key -> its pages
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
        const QString key = trimBlanks(*ReadTagAddress(script, p, first, TagScanKind::Run));
        if (!reading.pagesOf.contains(key))
            reading.keys.append(key);
        reading.pagesOf[key].append(p);
        reading.tagWord.insert(p, first);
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

ReviewPlan buildReviewPlan(PdfDocument &document, const QStringList &keys, const QString &journalPath)
{
    ReviewPlan plan;
    plan.documentPath = document.path();
    plan.readingPath = document.readingPath();
    const std::shared_ptr<DocumentScript> script = document.scriptObject();
    if (!script)
        return plan;
    plan.pageCount = script->numPages();
    Reading reading = readTags(*script);
    plan.tagWord = reading.tagWord;
    const QStringList shown = keys.isEmpty() ? reading.keys : keys;

    // The journal's standing of each key for this very report (by content).
    QHash<QString, EarlierDelivery> earlier;
    QSet<QString> known;
    bool journalRead = false;
    {
        Journal journal;
        QString sha;
        QString error;
        if (fileSha256(plan.documentPath, sha, &error) && journal.open(journalPath, Journal::Access::Read, &error)) {
            QList<ReportRecipientState> states;
            if (journal.reportStates(sha, states, &error)) {
                for (const ReportRecipientState &state : std::as_const(states))
                    earlier.insert(state.last.key, state.delivered);
                known = keysInJournal(journal, &error);
                QList<JournalRun> unfinished;
                if (journal.unfinishedRunsOfPath(plan.documentPath, sha, unfinished, &error) && !unfinished.isEmpty())
                    plan.warnings.append({QStringLiteral("An earlier run of this file with other content (run %1 of %2) "
                                                         "left recipients not sent; this run does not send them.")
                                              .arg(unfinished.first().id)
                                              .arg(unfinished.first().started.toLocalTime().toString(
                                                  QStringLiteral("yyyy-MM-dd HH:mm"))),
                                          {}, {}});
                journalRead = error.isEmpty();
            }
        }
        if (!journalRead)
            plan.journalError = error;
    }

    const QList<PlannedOutput> names = planOutputNames(shown);
    QStringList neverSeen;
    for (const QString &key : shown) {
        ReviewRecipient r;
        r.key = key;
        r.pages = reading.pagesOf.value(key);
        r.printSet = key == printKey();
        const PlannedOutput *planned = findPlannedOutput(names, key);
        r.fileName = planned ? planned->fileName : QString();
        if (const auto found = earlier.constFind(key); found != earlier.cend()) {
            r.earlier = found->kind;
            r.earlierWhen = found->when;
        }
        // Sent or left unknown by an earlier run: sent again only when the user ticks it.
        r.ticked = r.earlier == EarlierDelivery::Kind::None;
        if (!journalRead && !r.printSet)
            r.ticked = true;
        plan.recipients.append(r);

        if (r.printSet) {
            plan.warnings.append({QStringLiteral("Pages %1 form a print set: saved as print.pdf, never mailed.")
                                      .arg(pageListText(r.pages)),
                                  {key}, r.pages});
            continue;
        }
        if (!isPlainAddress(key))
            plan.warnings.append({QStringLiteral("\"%1\" is not one plain address (%2): it will be refused.")
                                      .arg(printableText(key), addressProblem(key)),
                                  {key}, r.pages});
        if (planned && planned->refused())
            plan.warnings.append({QStringLiteral("\"%1\" gets no file: %2").arg(printableText(key), planned->refusal),
                                  {key}, r.pages});
        if (r.pages.isEmpty())
            plan.warnings.append({QStringLiteral("\"%1\" is tagged on no page: it gets no file and no mail.")
                                      .arg(printableText(key)),
                                  {key}, {}});
        if (journalRead && !known.contains(key))
            neverSeen.append(key);
    }

    // Keys that look like another one: letter case only, or one character apart.
    QStringList compared;
    for (const QString &key : shown) {
        if (key != QStringLiteral("print")) {
            for (const QString &other : std::as_const(compared)) {
                if (key.compare(other, Qt::CaseInsensitive) == 0)
                    plan.warnings.append({QStringLiteral("\"%1\" differs from \"%2\" only in letter case.")
                                              .arg(printableText(key), printableText(other)),
                                          {key, other}, {}});
                else if (oneCharacterApart(key, other))
                    plan.warnings.append({QStringLiteral("\"%1\" differs from \"%2\" by one character.")
                                              .arg(printableText(key), printableText(other)),
                                          {key, other}, {}});
            }
            compared.append(key);
        }
    }
    // ... or like a key the journal knows from earlier runs (a typo of a known recipient).
    for (const QString &key : std::as_const(neverSeen)) {
        for (const QString &other : std::as_const(known)) {
            if (key.compare(other, Qt::CaseInsensitive) == 0 || oneCharacterApart(key, other)) {
                plan.warnings.append({QStringLiteral("\"%1\" is new, and close to \"%2\" mailed before.")
                                          .arg(printableText(key), printableText(other)),
                                      {key}, {}});
                break;
            }
        }
    }
    if (!neverSeen.isEmpty())
        plan.warnings.append({QStringLiteral("%1 recipient(s) never seen in the journal before: %2")
                                  .arg(neverSeen.size())
                                  .arg(printableText(neverSeen.mid(0, 5).join(QStringLiteral(", "))
                                                 + (neverSeen.size() > 5 ? QStringLiteral(", ...") : QString()))),
                              neverSeen, {}});

    if (!reading.untagged.isEmpty())
        plan.warnings.append({QStringLiteral("Pages without a tag go to nobody: %1.").arg(pageListText(reading.untagged)),
                              {}, reading.untagged});
    for (const auto &[page, tags] : std::as_const(reading.manyTags)) {
        QStringList owner;
        for (const ReviewRecipient &r : std::as_const(plan.recipients))
            if (r.pages.contains(page))
                owner.append(r.key);
        plan.warnings.append({QStringLiteral("Page %1 has %2 \"quire:\" tags: it goes to the first only (%3).")
                                  .arg(page + 1)
                                  .arg(tags)
                                  .arg(printableText(owner.value(0))),
                              owner, {page}});
    }
    return plan;
}

} // namespace quire::ui
