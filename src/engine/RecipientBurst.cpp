#include "RecipientBurst.h"

#include "Delivery.h"
#include "MailingRun.h"
#include "OutputsAhead.h"
#include "PrintableText.h"
#include "RegularFile.h"
#include "RunProtection.h"
#include "TagScan.h"
#include "TemporaryFiles.h"
#include "WorkingFolder.h"

#include <QDir>
#include <QFileInfo>

#include <algorithm>
#include <cerrno>
#include <exception>
#include <optional>
#include <vector>

namespace quire {

namespace {

// The reading of the tag recorded at word j of page p, as the burst compares it: nothing when
// word j is not the tag keyword (a page without a tag is entered with the value 1 and must not
// be taken for the address that its next words might hold). Kept in the cache, so the engine
// is asked once per page whatever the number of recipients.
const std::optional<QString> &tagReading(TagReadingCache &cache, DocumentScript &script,
                                         qint64 page, qint64 j)
{
    if (const std::optional<QString> *kept = cache.find(page, j))
        return *kept;
    std::optional<QString> reading;
    if (isTagKeyword(script.getPageNthWord(page, j, false)))
        reading = trimBlanks(*ReadTagAddress(script, page, j, TagScanKind::Run));
    cache.store(page, j, std::move(reading));
    return *cache.find(page, j);
}

// Calls the mail path that the request's mail path code names, with the key as address and
// name, the subject and the body; with any other code nothing is sent and nothing said. What
// the path asks to show of a failure is told once it is back.
void sendToMailPath(RunContext &run, const QString &key, QString fileName)
{
    const QString &code = run.request.mailPath;
    QString address = key;
    QString name = address;
    QString subject = run.request.subject;
    QString body = run.request.body;
    // A test run's message goes to the test address alone, its subject naming the recipient
    // it was made for.
    if (const MailingRun *mailing = run.state.mailingRun; mailing && mailing->isTest()) {
        subject = testSubject(address, subject);
        address = mailing->testAddress();
        name = address;
    }
    Delivery &delivery = run.delivery;
    if (!delivery.sendsMail())
        return;
    if (!isMailPathCode(code))
        return;
    const auto tellShown = [&] {
        if (const std::optional<RunNotice> &shown = delivery.lastOutcome().notice)
            run.events.notice(*shown);
    };
    run.events.mailing(true);
    try {
        if (code == QLatin1String("OL"))
            delivery.SendMail(address, name, subject, body, fileName);
        else if (code == QLatin1String("OE"))
            delivery.SendOEMail(address, name, subject, body, fileName);
        else if (code == QLatin1String("SMTP"))
            delivery.SendSMTPMail(address, name, subject, body, fileName);
        else
            delivery.sendThroughService(code, address, subject, body, fileName);
    } catch (...) {
        run.events.mailing(false);
        tellShown();
        throw;
    }
    run.events.mailing(false);
    tellShown();
}

} // namespace

QList<qint64> selectPages(RunState &desk, const std::shared_ptr<DocumentScript> &script,
                          const QString &key)
{
    if (!script)
        return {};
    desk.tagReadings.useScript(script);
    if (const QHash<QString, QList<qint64>> *made = desk.tagReadings.selections(desk.pageTagKeys, desk.pageTagItems))
        return made->value(key);
    // One pass for every key: each page goes to the key its tag reads as.
    QHash<QString, QList<qint64>> byKey;
    const qint64 pages = script->numPages();
    const qint64 positions = std::min<qint64>(desk.pageTagKeys.size(), desk.pageTagItems.size());
    const qint64 *pageAt = desk.pageTagKeys.constData();
    const qint64 *wordAt = desk.pageTagItems.constData();
    for (qint64 i = 0; i < pages && i < positions; ++i) {
        const qint64 page = pageAt[i];
        if (page < 0 || page >= pages)
            continue;
        const std::optional<QString> &reading
            = tagReading(desk.tagReadings, *script, page, wordAt[i]);
        if (reading)
            byKey[*reading].append(page);
    }
    QList<qint64> selected = byKey.value(key);
    desk.tagReadings.storeSelections(desk.pageTagKeys, desk.pageTagItems, std::move(byKey));
    return selected;
}

QString deliveryErrorMessage(const QString &key, const QString &description)
{
    return deliveryErrorHead() + deliveryErrorLines(key, description);
}

QString deliveryErrorHead()
{
    return QStringLiteral("Quireline Mail Error:") + CR
        + QStringLiteral("Please check if your Mail Client is running") + CR + CR;
}

QString deliveryErrorLines(const QString &key, const QString &description)
{
    return QStringLiteral("Quireline will be unable to send an email for this email: ")
        + printableText(key) + CR + printableText(description);
}

QString runProblemsMessage(const QList<RecipientProblem> &problems)
{
    constexpr qsizetype kListed = 20;
    QStringList entries;
    for (qsizetype i = 0; i < problems.size() && i < kListed; ++i)
        entries.append(problems[i].text);
    QString text = deliveryErrorHead() + entries.join(CR);
    if (problems.size() > kListed)
        text += CR + QStringLiteral("and %1 more; see the Delivery Report").arg(problems.size() - kListed);
    return text;
}

void noteProblem(RunContext &run, const RecipientProblem &problem)
{
    run.state.runProblems.append(problem);
    run.events.problem(problem);
}

const PlannedOutput *BurstRun::output(const QString &key) const
{
    const auto it = m_outputIndex.constFind(key);
    return it == m_outputIndex.cend() ? nullptr : &m_outputs[it.value()];
}

BurstRun::BurstRun(const QString &coverPath, const QStringList &keys)
    : m_cover(std::make_unique<QTemporaryFile>(
          QFileInfo(coverPath).dir().filePath(temporaryFileName(QStringLiteral("XXXXXX")))))
    , m_outputs(planOutputNames(keys))
    , m_outputIndex(plannedOutputIndex(m_outputs))
{
    const auto fail = [&coverPath](const QString &reason) {
        return EngineError(QStringLiteral("The cover page %1 cannot be opened: %2")
                               .arg(coverPath, reason)
                               .toStdString());
    };
    // Read only as a regular file of a sane size: a FIFO or a link to a device at that name
    // would block the run or fill its memory.
    QByteArray bytes;
    QString unreadable;
    if (readRegularFile(coverPath, &bytes, &unreadable, kCoverPageLimit) != FileRead::Ok)
        throw fail(unreadable);
    if (!m_cover->open())
        throw fail(m_cover->errorString());
    errno = 0;
    if (m_cover->write(bytes) != bytes.size() || !m_cover->flush())
        throw fail(writeFailure(*m_cover, errno));
    m_cover->close();
    // Without the cover page every page would land one place off, and "No Header" would
    // remove a page of the recipient's own.
    PdfDocument check;
    QString reason;
    if (!check.openDocument(coverCopy(), &reason))
        throw fail(reason);
    m_coverAsIs = check.readAsIs();
}

bool openCoverCopy(PdfDocument &work, const QString &coverCopy, bool asIs, QString *reason)
{
    return asIs ? work.openCheckedFile(coverCopy, reason) : work.openDocument(coverCopy, reason);
}

bool BurstRun::openCover(PdfDocument &work, QString *reason) const
{
    return openCoverCopy(work, coverCopy(), m_coverAsIs, reason);
}

QList<qint64> untaggedPages(RunState &desk, const std::shared_ptr<DocumentScript> &script)
{
    QList<qint64> untagged;
    if (!script)
        return untagged;
    desk.tagReadings.useScript(script);
    const qint64 pages = script->numPages();
    const qint64 positions = std::min<qint64>(desk.pageTagKeys.size(), desk.pageTagItems.size());
    std::vector<bool> tagged(static_cast<std::size_t>(std::max<qint64>(pages, 0)), false);
    for (qint64 i = 0; i < pages && i < positions; ++i) {
        const qint64 page = desk.pageTagKeys[i];
        if (page >= 0 && page < pages
            && tagReading(desk.tagReadings, *script, page, desk.pageTagItems[i]).has_value())
            tagged[static_cast<std::size_t>(page)] = true;
    }
    for (qint64 page = 0; page < pages; ++page) {
        if (!tagged[static_cast<std::size_t>(page)])
            untagged.append(page);
    }
    return untagged;
}

QString recipientFileErrorMessage(const QString &key, const QString &description)
{
    return QStringLiteral("Quireline could not make the file for this email: ") + key + CR
        + description + CR + QStringLiteral("The run goes on with the next recipient.");
}

QString diskFullMessage(const QString &key, const QString &description)
{
    return QStringLiteral("Quireline could not make the file for this email: ") + key + CR
        + description + CR
        + QStringLiteral("The disk is full: the run writes and mails nothing more. The "
                         "recipients after this one were not sent; run the report again when "
                         "there is room to send them.");
}

void BurstRecipient(RunContext &context, const QString &key, const BurstRun &run, OutputsAhead *ahead)
{
    RunState &desk = context.state;
    RunEvents &events = context.events;

    // The file written ahead, when there is one: then the cover page is not opened here.
    std::optional<OutputsAhead::Result> written;
    if (ahead && ahead->holds(key)) {
        written = ahead->take(key);
        if (!written->prepared)
            written.reset();
        else if (written->thrown && written->pagesTried == 0)
            std::rethrow_exception(written->thrown); // the cover page could not be opened
    }

    std::shared_ptr<PdfDocument> work;
    if (!written) {
        work = std::make_shared<PdfDocument>();
        desk.workDocument = work;
        QString reason;
        if (!run.openCover(*work, &reason)) {
            desk.workDocument.reset();
            throw EngineError(QStringLiteral("The cover page cannot be opened: %1").arg(reason).toStdString());
        }
    }

    const std::shared_ptr<DocumentScript> script
        = desk.sourceDocument ? desk.sourceDocument->scriptObject() : nullptr;
    if (script) {
        events.status(searchingCaption(), false);
        const QList<qint64> selected = selectPages(desk, script, key);
        const PlannedOutput *planned = run.output(key);
        const std::optional<FileLock> lock = fileLockFor(desk, key);

        // Takes the file written ahead, with the captions its making shows; the reason when
        // this recipient gets none.
        qint64 count = 0;
        const auto takeFile = [&]() -> QString {
            for (qint64 i = 0; i < written->pagesTried; ++i) {
                ++count;
                events.status(QStringLiteral("# %1 found in page %2").arg(count).arg(selected.value(i) + 1),
                              false);
                if (i < written->pagesInserted)
                    events.status(searchingCaption(), true);
            }
            if (written->thrown)
                std::rethrow_exception(written->thrown);
            return written->failure;
        };

        // Assembles and saves the file; the reason when this recipient gets none.
        const auto makeFile = [&](const QString &outputPath) -> QString {
            if (written)
                return takeFile();
            try {
                for (const qint64 page : selected) {
                    ++count;
                    events.status(QStringLiteral("# %1 found in page %2").arg(count).arg(page + 1), false);
                    work->insertPages(work->pageCount() - 1, *desk.sourceDocument, page, 1, 0);
                    events.status(searchingCaption(), true);
                }
                if (count == 0 || outputPath.isEmpty())
                    return QString();
                if (!context.request.coverPage)
                    work->deletePages(0, 0);
                QString saveError;
                if (!work->saveDocument(33, outputPath, &saveError, lock ? &lock->password : nullptr))
                    return saveError; // never mail what was not saved
            } catch (const PageTextError &) {
                throw;
            } catch (const EngineError &error) {
                return QString::fromUtf8(error.what());
            }
            return QString();
        };

        QString failure;
        QString outputPath;
        if (!selected.isEmpty() && (!planned || planned->refused())) {
            failure = planned ? planned->refusal : QStringLiteral("No file name was fixed for it.");
            count = selected.size();
        } else if (!selected.isEmpty() && lock && !lock->refusal.isEmpty()) {
            failure = lock->refusal; // never written unlocked, never mailed
            count = selected.size();
        } else if (!selected.isEmpty()) {
            // The job's own path when the file was written ahead: one string for both.
            outputPath = written ? written->outputPath : workingFile(planned->fileName);
            failure = makeFile(outputPath);
        }

        // Closing the work document and the last caption; after delivery has started their
        // errors too go to the delivery error box.
        const auto finish = [&] {
            if (work)
                work->closeDocument();
            events.status(count == 0 ? QStringLiteral("Not found in the document")
                                     : QStringLiteral("Total found: %1").arg(count),
                          false);
        };

        BurstReport report {key, selected, QString(), QString()};
        MailingRun *mailing = desk.printMode ? nullptr : desk.mailingRun;
        if (count == 0) {
            events.burstDone(report);
            if (mailing)
                mailing->noFile(key, QString());
            finish();
        } else if (!failure.isEmpty()) {
            // This recipient's failure is its own: told once, and the run goes on.
            report.error = failure;
            events.burstDone(report);
            if (mailing)
                mailing->noFile(key, failure);
            finish();
            if (tellsOfFullDisk(failure)) {
                // Every later file would fail the same way: the run stops here, as Stop does,
                // and the recipients after this one are deferred to the next run. A mailing
                // run tells it once at its end (the journal, on the same disk, may fail too).
                if (mailing && mailing->mails()) {
                    mailing->diskFull(diskFullMessage(key, failure));
                } else {
                    desk.runStop.requestStop();
                    events.notice({diskFullMessage(key, failure), NoticeSeverity::Warning, {}});
                }
            } else if (desk.continueAfterErrors) {
                noteProblem(context, {key, failure, recipientFileErrorMessage(key, failure)});
            } else {
                events.notice({recipientFileErrorMessage(key, failure), NoticeSeverity::Warning, {}});
            }
        } else {
            report.filePath = outputPath;
            events.burstDone(report);

            if (key != printKey() && !desk.printMode) {
                // The journal may hold it back: sent by an earlier run of the report, or the
                // run's mail stopped (a limit, an outage, a stop).
                if (mailing && !mailing->beforeSending(key, outputPath)) {
                    finish();
                } else {
                    try {
                        sendToMailPath(context, key, planned->fileName);
                        if (mailing)
                            mailing->afterSending(QString());
                        finish();
                    } catch (const std::exception &error) {
                        // The saved file stays; the work document, caption and flags are left
                        // as they are, and the run goes on with its next recipient. A sending
                        // limit is told once for the run instead. "Stop Sending" beside OK
                        // stops the run as the window's Stop does.
                        const QString description = QString::fromUtf8(error.what());
                        if (!mailing || mailing->afterSending(description)) {
                            // Noted and passed over, unless it stopped the run's mail.
                            if (desk.continueAfterErrors && !(mailing && mailing->mailStopped())) {
                                noteProblem(context, {key, description, deliveryErrorLines(key, description)});
                                return;
                            }
                            if (events.stopAfterFailure({deliveryErrorMessage(key, description),
                                                         NoticeSeverity::Information, {}}))
                                desk.runStop.requestStop();
                        }
                        return;
                    }
                }
            } else {
                if (mailing)
                    mailing->notMailed(key, QStringLiteral("The print set is not mailed."));
                finish();
            }
        }
    }

    desk.workDocument.reset();
    desk.printMode = false;
}

} // namespace quire
