#include "HeadlessRun.h"

#include "Delivery.h"
#include "Journal.h"
#include "MailAddress.h"
#include "MailingRun.h"
#include "ModeSwitch.h"
#include "PrintableText.h"
#include "PrintRun.h"
#include "ProcessingRun.h"
#include "RecipientBurst.h"
#include "RunProtection.h"
#include "TagScan.h"

#include <QFileInfo>
#include <QJsonArray>
#include <QTextStream>

#include <algorithm>
#include <exception>

namespace quire {

namespace {

bool mailIsMeant(const HeadlessWindow &window, RunMode mode, const QString &key)
{
    return mode != RunMode::Print && key != printKey() && window.recordingDelivery().sending();
}

int exitCodeFor(const RunResult &result, const HeadlessWindow &window, RunMode mode)
{
    if (result.recipients.isEmpty())
        return 1;
    for (const RecipientResult &r : result.recipients) {
        if (r.file.isEmpty())
            return 1;
        if (mailIsMeant(window, mode, r.key) && r.delivery != QStringLiteral("sent")
            && r.delivery != QStringLiteral("already-sent")
            && !(!result.testTo.isEmpty() && r.delivery == QStringLiteral("skipped")))
            return 1;
    }
    return 0;
}

// What the delivery journal recorded of each recipient of the run: its delivery, attempts,
// error, Message-ID and when it was sent, as the journal holds them (no error where it holds
// none). A recipient left unknown by an earlier run shows that delivery's attempts and error.
// A recipient without a file keeps what the burst said.
void addJournalStates(RunResult &result)
{
    if (result.run == 0)
        return;
    Journal journal;
    QList<JournalDelivery> deliveries;
    QString error;
    if (!journal.open(Journal::defaultPath(), Journal::Access::Read, &error)
        || !journal.deliveries(result.run, deliveries, &error)) {
        QTextStream(stderr) << QStringLiteral("quireline-burst: ") << error << Qt::endl;
        return;
    }
    for (RecipientResult &r : result.recipients) {
        const auto it = std::find_if(deliveries.cbegin(), deliveries.cend(),
                                     [&](const JournalDelivery &d) { return d.key == r.key; });
        // Left out of the mail by the run itself (no mail path, --no-mail, the print set):
        // the burst's own account stands.
        // A test run's recipients outside its sample were meant to be left out.
        if (it == deliveries.cend() || r.file.isEmpty()
            || (it->state == DeliveryState::Skipped && !it->earlierState && result.testTo.isEmpty()))
            continue;
        const JournalDelivery &d = *it;
        // A row the journal could not take the next state of: never tried, or handed over
        // without its answer recorded.
        r.delivery = d.state == DeliveryState::Planned   ? QStringLiteral("deferred")
                     : d.state == DeliveryState::Sending ? QStringLiteral("unknown")
                                                         : d.label();
        r.attempts = d.attempts;
        r.error = d.error;
        r.copy = d.copy;
        r.messageId = d.messageId.isEmpty() ? d.earlierMessageId : d.messageId;
        if (r.delivery == QLatin1String("sent"))
            r.sentAt = d.sent;
        else if (r.delivery == QLatin1String("already-sent"))
            r.sentAt = d.earlierSent;
        JournalDelivery earlier;
        if (d.earlierState == DeliveryState::Unknown && d.earlierId != 0
            && journal.delivery(d.earlierId, earlier, &error)) {
            r.attempts = earlier.attempts;
            r.error = earlier.error;
        }
    }
}

} // namespace

RunResult planRun(HeadlessWindow &window, RunMode mode, const QString &only)
{
    DeskState &desk = window.desk();
    RunResult result;
    result.document = desk.documentPath;
    try {
        const std::shared_ptr<DocumentScript> script
            = desk.sourceDocument ? desk.sourceDocument->scriptObject() : nullptr;
        if (!script) {
            result.exitCode = 2;
            result.reason = QStringLiteral("No document is open.");
            return result;
        }
        result.pages = script->numPages();
        OrderedTable<QString, bool> recipientTable;
        runScan(window, script, recipientTable);
        desk.pageTagKeys = desk.pageTags->keys();
        desk.pageTagItems = desk.pageTags->Items();

        QStringList keys;
        if (mode == RunMode::Print) {
            keys = {printKey()};
        } else if (mode == RunMode::Only) {
            keys = {only};
        } else if (recipientTable.isEmpty()) {
            result.exitCode = 2;
            result.reason = HeadlessWindow::oneLine(
                QStringLiteral("Cannot Process ") + desk.documentPath + QStringLiteral(".") + CR
                + QStringLiteral("File contains no valid quire tags."));
            return result;
        } else if (recipientTable.keys().first().isEmpty()) {
            result.reason = QStringLiteral("Please input a word");
        } else {
            keys = recipientTable.keys();
        }

        // A run that locks its files: who has no password, before anything is written.
        desk.recipientPasswords.reset();
        if (runLocksFiles(desk) && mode != RunMode::Print) {
            QString warning;
            desk.recipientPasswords = readPasswords(desk.protect, &result.reason, &warning);
            if (!desk.recipientPasswords) {
                result.exitCode = 2;
                return result;
            }
            if (!warning.isEmpty())
                result.warnings.append(warning);
        }

        result.untagged = untaggedPages(desk, script);
        // Named as the run names them: the print set's name kept for it in every run.
        const QList<PlannedOutput> names = planOutputNames(keys + QStringList{printKey()});
        for (const QString &key : keys) {
            RecipientResult r;
            r.key = key;
            r.pages = selectPages(desk, script, key);
            const PlannedOutput *planned = findPlannedOutput(names, key);
            if (!r.pages.isEmpty() && planned) {
                r.file = planned->fileName;
                r.error = planned->refusal;
            }
            if (const std::optional<FileLock> lock = fileLockFor(desk, key);
                lock && !r.file.isEmpty() && !lock->refusal.isEmpty()) {
                r.file.clear();
                r.error = lock->refusal;
            }
            if (key != printKey())
                result.warnings.append(keyLookWarnings(key));
            result.recipients.append(r);
        }
    } catch (const PageTextError &error) {
        result.exitCode = 2;
        result.reason = QStringLiteral("Cannot Process %1. The text of page %2 cannot be read reliably.")
                            .arg(desk.documentPath)
                            .arg(error.page() + 1);
        return result;
    } catch (const std::exception &error) {
        result.exitCode = 2;
        result.reason = QString::fromUtf8(error.what());
        return result;
    }

    for (RecipientResult &r : result.recipients) {
        if (r.pages.isEmpty())
            r.error = QStringLiteral("No page carries this key.");
    }
    result.exitCode = result.recipients.isEmpty() ? 1 : 0;
    for (const RecipientResult &r : result.recipients) {
        if (r.file.isEmpty())
            result.exitCode = 1;
    }
    return result;
}

RunResult runBurst(HeadlessWindow &window, RunMode mode, const QString &only)
{
    // The plan names the recipients; the run itself makes its own checks and messages, also
    // where the plan already saw that it cannot go far.
    const RunResult plan = planRun(window, mode, only);

    if (mode == RunMode::Only) {
        try {
            mnuManual_Click(window);
        } catch (const std::exception &error) {
            RunResult stopped = plan;
            stopped.recipients.clear();
            stopped.exitCode = 2;
            stopped.reason = QString::fromUtf8(error.what());
            return stopped;
        }
        window.setText(Control::emaillist, only);
    }

    window.clearBursts();
    const qsizetype boxesBefore = window.messages().size();
    window.setDefaultAnswer(MsgAnswer::Yes);
    if (mode == RunMode::Print)
        printpdf_Click(window);
    else
        FindBtn_Click(window);

    bool reachedPrompt = false;
    QString lastMessage;
    for (qsizetype i = boxesBefore; i < window.messages().size(); ++i) {
        const RecordedMessage &m = window.messages()[i];
        if ((m.style & 0xF) == MsgStyle::YesNo)
            reachedPrompt = true;
        else
            lastMessage = HeadlessWindow::oneLine(m.text);
    }

    RunResult result;
    result.document = plan.document;
    result.pages = plan.pages;
    result.untagged = plan.untagged;
    if (!reachedPrompt && window.bursts().isEmpty()) {
        result.exitCode = 2;
        result.reason = lastMessage;
        result.reasonShown = !lastMessage.isEmpty();
        if (lastMessage.isEmpty())
            result.reason = QStringLiteral("The run did not start.");
        return result;
    }

    QList<BurstRecord> bursts = window.bursts();
    const QString mailCode = window.desk().mailClientCode;
    for (const RecipientResult &planned : plan.recipients) {
        RecipientResult r;
        r.key = planned.key;
        r.pages = planned.pages;
        const auto it = std::find_if(bursts.begin(), bursts.end(),
                                     [&](const BurstRecord &b) { return b.key == planned.key; });
        if (it == bursts.end()) {
            r.error = lastMessage.isEmpty() ? QStringLiteral("Not processed.")
                                            : QStringLiteral("Not processed: ") + lastMessage;
            // The run stopped before it (a full disk): its mail is left to the next run.
            if (reachedPrompt && !r.pages.isEmpty() && mailIsMeant(window, mode, r.key))
                r.delivery = QStringLiteral("deferred");
        } else {
            r.pages = it->pages;
            if (!it->filePath.isEmpty())
                r.file = QFileInfo(it->filePath).fileName();
            if (it->filePath.isEmpty() && !it->error.isEmpty()) {
                r.error = it->error; // no file could be made
            } else if (!it->delivery.isEmpty()) {
                r.delivery = it->delivery;
                r.error = it->error;
            } else if (it->filePath.isEmpty()) {
                r.error = QStringLiteral("No page carries this key.");
            } else if (!mailIsMeant(window, mode, r.key)) {
                r.delivery = QStringLiteral("skipped");
            } else if (!isMailPathCode(mailCode)) {
                r.error = QStringLiteral("The mail path code \"%1\" names no mail path.").arg(mailCode);
            }
            // Otherwise the run did not hand it to the mail path (not tried, sent earlier):
            // the journal says what became of it.
            bursts.erase(it);
        }
        result.recipients.append(r);
    }
    result.run = window.desk().lastRunId;
    if (const std::optional<RunCounts> &counts = window.desk().lastRunCounts; counts && !counts->testAddress.isEmpty()) {
        result.testTo = counts->testAddress;
        result.testsSent = counts->sent;
    }
    addJournalStates(result);
    result.exitCode = exitCodeFor(result, window, mode);
    return result;
}

QJsonObject toJson(const RunResult &result)
{
    QJsonArray recipients;
    for (const RecipientResult &r : result.recipients) {
        QJsonArray pages;
        for (const qint64 page : r.pages)
            pages.append(page + 1);
        QJsonObject o;
        o.insert(QStringLiteral("key"), r.key);
        o.insert(QStringLiteral("pages"), pages);
        o.insert(QStringLiteral("file"), r.file.isEmpty() ? QJsonValue() : QJsonValue(r.file));
        o.insert(QStringLiteral("delivery"), r.delivery);
        o.insert(QStringLiteral("attempts"), r.attempts);
        o.insert(QStringLiteral("message_id"),
                 r.messageId.isEmpty() ? QJsonValue() : QJsonValue(r.messageId));
        o.insert(QStringLiteral("sent_at"),
                 r.sentAt.isValid() ? QJsonValue(r.sentAt.toUTC().toString(Qt::ISODate)) : QJsonValue());
        o.insert(QStringLiteral("error"), r.error.isEmpty() ? QJsonValue() : QJsonValue(r.error));
        if (!r.copy.isEmpty())
            o.insert(QStringLiteral("copy"), r.copy);
        recipients.append(o);
    }
    QJsonArray untagged;
    for (const qint64 page : result.untagged)
        untagged.append(page + 1);
    QJsonObject root;
    root.insert(QStringLiteral("document"), result.document);
    root.insert(QStringLiteral("pages"), result.pages);
    root.insert(QStringLiteral("untagged"), untagged);
    root.insert(QStringLiteral("run"), result.run == 0 ? QJsonValue() : QJsonValue(result.run));
    root.insert(QStringLiteral("recipients"), recipients);
    if (!result.warnings.isEmpty())
        root.insert(QStringLiteral("warnings"), QJsonArray::fromStringList(result.warnings));
    if (!result.testTo.isEmpty())
        root.insert(QStringLiteral("test_to"), result.testTo);
    return root;
}

QString toText(const RunResult &result)
{
    QString out;
    for (const RecipientResult &r : result.recipients) {
        QStringList pages;
        for (const qint64 page : r.pages)
            pages.append(QString::number(page + 1));
        out += printableText(r.key) + u'\t' + (pages.isEmpty() ? QStringLiteral("-") : pages.join(u','))
            + u'\t' + (r.file.isEmpty() ? QStringLiteral("-") : printableText(r.file)) + u'\t'
            + r.delivery;
        if (r.delivery == QLatin1String("already-sent") && r.sentAt.isValid())
            out += u' ' + r.sentAt.toUTC().toString(Qt::ISODate);
        if (!r.error.isEmpty())
            out += QStringLiteral(": ") + printableText(r.error);
        out += u'\n';
    }
    out += QStringLiteral("Pages without a tag (sent to nobody): %1\n").arg(result.untagged.size());
    if (!result.testTo.isEmpty())
        out += testRunMessage(result.testsSent, printableText(result.testTo)) + u'\n';
    return out;
}

} // namespace quire
