#include "MailingRun.h"

#include "Blanks.h"
#include "RecipientBurstNames.h"

#include <QFileInfo>
#include <QRandomGenerator>

#include <algorithm>

namespace quire {

namespace {

QString shownDate(const QDateTime &time)
{
    return time.toLocalTime().toString(QStringLiteral("yyyy-MM-dd HH:mm"));
}

} // namespace

QString sendingLimitMessage(int notSent)
{
    return QStringLiteral("The mail server's sending limit was reached: %1 recipients were not "
                          "sent. Run the report again later to send them.")
        .arg(notSent);
}

QString slowDownStopMessage(int notSent)
{
    return QStringLiteral("The mail server asked to slow down time after time and took no message: "
                          "%1 recipients were not sent. Run the report again later to send them.")
        .arg(notSent);
}

QString otherRecipientsMessage(int notSent)
{
    return QStringLiteral("%1 other recipients were not sent. Run the report again to send them.")
        .arg(notSent);
}

QString alreadySentNotice(int count, const QDateTime &last, const QString &mailPath)
{
    return QStringLiteral("%1 recipients of this report were already sent, the last on %2 %3. "
                          "They are not sent again (Review Recipients sends one again on purpose).")
        .arg(count)
        .arg(shownDate(last), mailPath);
}

QString unknownResendQuestion(int count)
{
    return QStringLiteral("%1 recipients may or may not have received their mail (the server did "
                          "not answer). Send them again?")
        .arg(count);
}

QString everyRecipientSentMessage()
{
    return QStringLiteral("Every recipient of this report has already been sent.");
}

QString anotherRunMessage()
{
    return QStringLiteral("Another Quireline run is sending mail from this working folder.");
}

QString testRunMessage(int sent, const QString &address)
{
    return QStringLiteral("Test run: %1 messages sent to %2; no recipient was mailed.").arg(sent).arg(address);
}

QString copiesNotKeptMessage(int count, const QString &folder, const QString &reason)
{
    return QStringLiteral("%1 copies could not be kept in %2: %3").arg(count).arg(folder, reason);
}

QString testSubject(const QString &key, const QString &subject)
{
    return QStringLiteral("[Test for %1] ").arg(key) + trimBlanks(subject);
}

MailingRun::MailingRun(RunContext &run)
    : m_context(run)
{
}

MailingRun::~MailingRun()
{
    finish(true);
    m_context.delivery.setHandOverHook(nullptr);
    m_context.delivery.setNextMessageId(QString());
}

void MailingRun::setTest(const QString &address, int sample)
{
    m_testAddress = address;
    m_testSample = std::max(0, sample);
}

void MailingRun::chooseSample(const QList<Recipient> &recipients)
{
    QStringList keys;
    for (const Recipient &r : recipients) {
        if (r.key != printKey() && !r.pages.isEmpty())
            keys.append(r.key);
    }
    if (m_testSample <= 0 || m_testSample >= keys.size()) {
        m_sample = QSet<QString>(keys.begin(), keys.end());
        return;
    }
    // The first and the last, for the ends of the report, and the rest drawn at random from
    // those between.
    m_sample.insert(keys.first());
    if (m_testSample > 1)
        m_sample.insert(keys.last());
    QStringList between = keys.mid(1, keys.size() - 2);
    QRandomGenerator *random = QRandomGenerator::global();
    while (m_sample.size() < m_testSample && !between.isEmpty())
        m_sample.insert(between.takeAt(random->bounded(static_cast<int>(between.size()))));
}

bool MailingRun::start(const QString &reportPath, qint64 pageCount, const QString &mode,
                       const QList<Recipient> &recipients)
{
    RunState &desk = m_context.state;
    Delivery &delivery = m_context.delivery;
    const QString code = m_context.request.mailPath;
    m_mails = isMailPathCode(code) && delivery.sendsMail();
    const MailRoute route = m_mails ? delivery.mailRoute(code) : MailRoute();
    m_perMinute = m_context.request.delivery.messagesPerMinute.value_or(route.messagesPerMinute);
    m_perDay = route.messagesPerDay;
    m_interval = m_perMinute > 0 ? std::chrono::milliseconds(std::chrono::minutes(1)) / m_perMinute
                                 : std::chrono::milliseconds(0);
    desk.lastRunId = 0;
    desk.lastRunCounts.reset();
    desk.runStop.reset(); // a stop asked for in an earlier run is not this run's

    const auto refuse = [this](const QString &why) {
        m_context.events.notice({why + CR + QStringLiteral("No mail was sent."), NoticeSeverity::Warning, {}});
        return false;
    };

    QString error;
    QString sha;
    if (!fileSha256(reportPath, sha, &error))
        return m_mails ? refuse(QStringLiteral("The report ") + error) : true;

    const QString path = Journal::defaultPath();
    if (m_mails) {
        switch (m_lock.acquire(JournalLock::lockPathFor(path), &error)) {
        case JournalLock::Result::HeldElsewhere:
            m_context.events.notice({anotherRunMessage(), NoticeSeverity::Warning, {}});
            return false;
        case JournalLock::Result::Failed:
            return refuse(error);
        case JournalLock::Result::Acquired:
            break;
        }
        if (!m_journal.open(path, Journal::Access::Write, &error)
            || !m_journal.recoverInterrupted(&error))
            return refuse(error);
    } else if (!m_journal.open(path, Journal::Access::Write, &error)) {
        return true; // a run that mails nothing goes on without its journal
    }

    m_run.reportPath = QFileInfo(reportPath).absoluteFilePath();
    m_run.reportSha256 = sha;
    m_run.pageCount = pageCount;
    m_run.mode = isTest() ? QStringLiteral("test") : mode;
    if (isTest())
        chooseSample(recipients);
    m_run.frontEnd = m_context.request.delivery.frontEnd;
    m_run.mailPath = code;
    m_run.server = route.server;
    m_run.sender = route.sender;
    QList<JournalDelivery> planned;
    for (const Recipient &r : recipients) {
        JournalDelivery d;
        d.key = r.key;
        for (const qint64 page : r.pages)
            d.pages.append(page + 1);
        planned.append(d);
    }
    if (!m_journal.beginRun(m_run, &error)
        || !m_journal.planDeliveries(m_run.id, sha, planned, &error)
        || (m_mails && m_perDay > 0
            && !m_journal.handedOverSince(m_run.sender, m_run.server,
                                          QDateTime::currentDateTimeUtc().addDays(-1),
                                          m_handedOverToday, &error))) {
        if (m_mails)
            return refuse(error);
        m_journal.close();
        return true;
    }
    for (const JournalDelivery &d : planned) {
        Entry entry;
        entry.id = d.id;
        // A test mails the test address whatever earlier runs did.
        if (m_mails && !isTest() && !m_journal.earlier(sha, d.key, m_run.id, entry.earlier, &error))
            return refuse(error);
        m_order.append(d.key);
        m_entries.insert(d.key, entry);
    }
    m_recording = true;
    // One sync to disk per message: what is written about a recipient joins the commit of
    // the next hand-over, unless something waits before it (settle()). A run that mails
    // nothing has no hand-over: its rows are committed in batches (see beforeSending) and at
    // the end.
    m_journal.holdWrites(true);
    desk.lastRunId = m_run.id;
    return true;
}

void MailingRun::settle()
{
    QString error;
    if (m_recording && !m_journal.flush(&error))
        journalFailed(error);
}

MailingRun::Entry *MailingRun::entryFor(const QString &key)
{
    const auto it = m_entries.find(key);
    return it == m_entries.end() ? nullptr : &it.value();
}

void MailingRun::journalFailed(const QString &error)
{
    if (m_stop == Stop::Disk)
        return; // the full disk has been told of; the journal finds the same
    if (m_stop != Stop::Journal) {
        m_stopError = error;
        m_notTried = error;
    }
    m_stop = Stop::Journal;
    // A full disk takes every later file too: the run writes nothing more either.
    if (m_journal.diskFull())
        m_context.state.runStop.requestStop();
}

void MailingRun::stopMail(Stop reason, const QString &why)
{
    if (m_stop != Stop::None)
        return;
    m_stop = reason;
    m_notTried = QStringLiteral("not tried: ") + why;
}

void MailingRun::slowDown(const SendOutcome &outcome)
{
    // The server asked to slow down: half the rate for the rest of the run, or, without a rate,
    // one message per the wait the server was given.
    if (outcome.throttles == 0)
        return;
    m_interval = m_interval.count() > 0 ? m_interval * 2 : outcome.throttleWait;
}

void MailingRun::defer(Entry &entry, const QString &why)
{
    entry.done = true;
    ++m_deferred;
    QString error;
    if (m_recording && !m_journal.markState(entry.id, DeliveryState::Deferred, why, &error, 0))
        journalFailed(error);
}

QString MailingRun::mailPathOf(qint64 deliveryId)
{
    JournalDelivery delivery;
    JournalRun run;
    QString error;
    if (!m_journal.delivery(deliveryId, delivery, &error) || !m_journal.run(delivery.runId, run, &error))
        return QString();
    if (run.mailPath == QLatin1String("SMTP"))
        return QStringLiteral("through the SMTP server %1").arg(run.server);
    if (run.mailPath == QLatin1String("Graph"))
        return QStringLiteral("through Microsoft Graph (%1)").arg(run.server);
    if (run.mailPath == QLatin1String("Gmail"))
        return QStringLiteral("through the Gmail API (%1)").arg(run.server);
    return QStringLiteral("through the system mail command");
}

void MailingRun::askAboutEarlierDeliveries()
{
    if (m_askedAboutEarlier)
        return;
    m_askedAboutEarlier = true;
    int sent = 0;
    int unknown = 0;
    const Entry *lastSent = nullptr;
    for (const QString &key : std::as_const(m_order)) {
        const Entry &entry = m_entries[key];
        if (entry.done || key == printKey())
            continue;
        if (entry.earlier.kind == EarlierDelivery::Kind::Sent) {
            ++sent;
            if (!lastSent || entry.earlier.when > lastSent->earlier.when)
                lastSent = &entry;
        } else if (entry.earlier.kind == EarlierDelivery::Kind::Unknown) {
            ++unknown;
        }
    }
    if (sent == 0 && unknown == 0)
        return;
    settle();
    // Every recipient sent before: the run's end says so in one line instead.
    const bool everyoneSent = unknown == 0 && sent == m_entries.size() - (m_entries.contains(printKey()) ? 1 : 0);
    if (sent > 0 && !everyoneSent)
        m_context.events.notice({alreadySentNotice(sent, lastSent->earlier.when, mailPathOf(lastSent->earlier.deliveryId)),
                             NoticeSeverity::Information, {}});
    if (unknown > 0)
        m_resendUnknown = m_context.events.resendUnknown(unknownResendQuestion(unknown));
}

bool MailingRun::waitForSlot()
{
    if (m_interval.count() <= 0)
        return true;
    using namespace std::chrono;
    const auto interval = m_interval;
    if (m_nextSlot) {
        const auto now = steady_clock::now();
        if (*m_nextSlot > now) {
            const auto wait = duration_cast<milliseconds>(*m_nextSlot - now) + milliseconds(1);
            if (!m_context.state.runStop.wait(wait))
                return false;
        }
    }
    m_nextSlot = steady_clock::now() + interval;
    return true;
}

bool MailingRun::beforeSending(const QString &key, const QString &outputPath)
{
    m_current = nullptr;
    Entry *entry = m_recording ? entryFor(key) : nullptr;
    if (!entry)
        return !m_mails || !m_recording;

    QString error;
    QString fileHash;
    if (fileSha256(outputPath, fileHash, &error)
        && !m_journal.setOutput(entry->id, outputPath, fileHash, &error) && m_mails)
        journalFailed(error);

    if (!m_mails) {
        entry->done = true;
        m_journal.markState(entry->id, DeliveryState::Skipped, QString(), &error);
        // A mailing run started meanwhile from this folder waits for the journal at most
        // as long as one batch takes.
        if (++m_unmailed % kUnmailedBatch == 0)
            settle();
        return true; // the delivery itself sends nothing and says so
    }
    if (isTest() && !m_sample.contains(key)) {
        entry->done = true;
        if (!m_journal.markState(entry->id, DeliveryState::Skipped,
                                 QStringLiteral("Not in the test's sample."), &error))
            journalFailed(error);
        return false;
    }
    ++m_mailable;

    RunState &desk = m_context.state;
    if (m_stop == Stop::None && desk.runStop.stopRequested())
        stopMail(Stop::User, QStringLiteral("the run was stopped"));
    if (m_stop != Stop::None) {
        defer(*entry, m_notTried);
        return false;
    }

    const EarlierDelivery &earlier = entry->earlier;
    if (earlier.kind != EarlierDelivery::Kind::None) {
        // The windows ask about the unknown ones; recipients sent before go again only when
        // ticked in the review or asked for with --resend.
        const ResendChoice choice = m_context.request.delivery.resend;
        if (choice == ResendChoice::Ask && !m_reviewed)
            askAboutEarlierDeliveries();
        const bool again = m_reviewed || choice == ResendChoice::Every
            || (choice == ResendChoice::Ask && earlier.kind == EarlierDelivery::Kind::Unknown
                && m_resendUnknown);
        if (!again) {
            entry->done = true;
            if (earlier.kind == EarlierDelivery::Kind::Sent)
                ++m_alreadySent;
            if (!m_journal.markSkippedFor(entry->id, earlier, &error))
                journalFailed(error);
            return false;
        }
    }

    if (m_perDay > 0 && m_handedOverToday >= m_perDay) {
        stopMail(Stop::Limit, QStringLiteral("the daily limit was reached"));
        defer(*entry, QStringLiteral("The sending limit of %1 messages a day was reached.").arg(m_perDay));
        return false;
    }
    if (!waitForSlot()) {
        stopMail(Stop::User, QStringLiteral("the run was stopped"));
        defer(*entry, m_notTried);
        return false;
    }

    // A resend of a message that may have gone keeps its Message-ID, so that both carry the
    // same; a deliberate resend of a sent one is a new message.
    const QString messageId = earlier.kind == EarlierDelivery::Kind::Unknown && !earlier.messageId.isEmpty()
        ? earlier.messageId
        : newMessageId(m_run.sender);
    if (!m_journal.setMessageId(entry->id, messageId, &error)) {
        journalFailed(error);
        defer(*entry, error);
        return false;
    }
    Delivery &delivery = m_context.delivery;
    delivery.setNextMessageId(messageId);
    delivery.setHandOverHook(this);
    delivery.setRunStop(&desk.runStop);
    delivery.setKeepsCopies(!isTest());
    m_current = entry;
    return true;
}

void MailingRun::handingOver()
{
    if (!m_current)
        return;
    QString error;
    if (!m_journal.markSending(m_current->id, &error)) {
        journalFailed(error);
        throw DeliveryError(error.toStdString());
    }
    ++m_handedOverToday;
    // Pacing counts from the moment the data goes: however long the envelope took, no two
    // messages reach the server closer together than the rate allows.
    if (m_interval.count() > 0)
        m_nextSlot = std::chrono::steady_clock::now() + m_interval;
}

bool MailingRun::afterSending(const QString &thrownError)
{
    Delivery &delivery = m_context.delivery;
    delivery.setHandOverHook(nullptr);
    delivery.setNextMessageId(QString());
    Entry *entry = m_current;
    m_current = nullptr;
    if (!entry) {
        if (!thrownError.isEmpty())
            settle(); // the rows held so far are written before its box
        return true;
    }
    entry->done = true;

    const SendOutcome outcome = delivery.lastOutcome();
    if (m_stop == Stop::Journal) {
        // Its hand-over could not be recorded, so its data was kept back.
        ++m_deferred;
        return false;
    }
    DeliveryState state = DeliveryState::Failed;
    switch (outcome.state) {
    case SendState::Sent:
        state = thrownError.isEmpty() ? DeliveryState::Sent : DeliveryState::Failed;
        break;
    case SendState::Failed:
        state = DeliveryState::Failed;
        break;
    case SendState::Unknown:
        state = DeliveryState::Unknown;
        break;
    case SendState::Deferred:
        state = DeliveryState::Deferred;
        break;
    }
    const QString text = outcome.error.isEmpty() ? thrownError : outcome.error;
    QString error;
    if (!m_journal.markState(entry->id, state, text, &error, outcome.attempts))
        journalFailed(error);
    if (state == DeliveryState::Sent) {
        noteCopy(*entry, outcome);
        if (isTest())
            ++m_testsSent;
    }
    // A message sent at full speed is committed with the next hand-over; anything else (a
    // failure and its box, a wait for the pace, a stop) is written down now.
    slowDown(outcome);
    if (state != DeliveryState::Sent || m_interval.count() > 0 || outcome.stop != MailStop::None
        || m_context.state.runStop.stopRequested())
        settle();

    switch (outcome.stop) {
    case MailStop::Quota:
    case MailStop::Throttled:
        stopMail(outcome.stop == MailStop::Quota ? Stop::Limit : Stop::Throttled,
                 outcome.stopReason.isEmpty() ? QStringLiteral("the server's sending limit was reached")
                                              : outcome.stopReason);
        if (state == DeliveryState::Deferred)
            ++m_deferred;
        return false; // the limit's message comes once, at the end
    case MailStop::Unreachable:
    case MailStop::SignInAgain:
        stopMail(Stop::Outage, outcome.stopReason.isEmpty()
                                   ? QStringLiteral("the server could not be reached")
                                   : outcome.stopReason);
        break;
    case MailStop::None:
        if (state == DeliveryState::Deferred && m_context.state.runStop.stopRequested())
            stopMail(Stop::User, QStringLiteral("the run was stopped"));
        break;
    }
    return true;
}

void MailingRun::noteCopy(const Entry &entry, const SendOutcome &outcome)
{
    if (outcome.copy.isEmpty())
        return;
    QString error;
    if (!m_journal.setCopy(entry.id, outcome.copy, &error))
        journalFailed(error);
    if (outcome.copy == QLatin1String("copied"))
        return;
    // The message went: its copy's failure is told once at the end and never repeats it.
    if (m_copiesNotKept++ == 0) {
        m_copyFolder = outcome.copyFolder;
        m_copyError = outcome.copy;
    }
}

void MailingRun::noFile(const QString &key, const QString &reason)
{
    Entry *entry = m_recording ? entryFor(key) : nullptr;
    if (!entry)
        return;
    entry->done = true;
    QString error;
    const DeliveryState state = reason.isEmpty() ? DeliveryState::Skipped : DeliveryState::Failed;
    const QString text = reason.isEmpty() ? QStringLiteral("No page carries this key.") : reason;
    if (!m_journal.markState(entry->id, state, text, &error) && m_mails)
        journalFailed(error);
    if (!reason.isEmpty())
        settle(); // its box comes next
}

void MailingRun::diskFull(const QString &message)
{
    // The first stop is the one told (a journal that found the disk full first has said so).
    if (m_stop == Stop::None) {
        m_stop = Stop::Disk;
        m_stopError = message;
        m_notTried = QStringLiteral("not tried: the disk is full");
    }
    m_context.state.runStop.requestStop();
}

void MailingRun::notMailed(const QString &key, const QString &why)
{
    Entry *entry = m_recording ? entryFor(key) : nullptr;
    if (!entry)
        return;
    entry->done = true;
    QString error;
    if (!m_journal.markState(entry->id, DeliveryState::Skipped, why, &error) && m_mails)
        journalFailed(error);
}

void MailingRun::reviewed(const QSet<QString> &leftOut)
{
    m_reviewed = true;
    for (const QString &key : leftOut) {
        Entry *entry = m_recording ? entryFor(key) : nullptr;
        if (!entry || entry->earlier.kind == EarlierDelivery::Kind::None) {
            notMailed(key, QStringLiteral("Left out in the review."));
            continue;
        }
        // Left out as an earlier run sent it (or handed it over): recorded as that delivery.
        entry->done = true;
        QString error;
        if (!m_journal.markSkippedFor(entry->id, entry->earlier, &error))
            journalFailed(error);
    }
}

void MailingRun::finish(bool stopped)
{
    const auto warn = [this](const QString &text) {
        m_context.events.notice({text, NoticeSeverity::Warning, {}});
    };
    if (m_finished)
        return;
    m_finished = true;
    // A stop asked for between two recipients leaves the rest of the run deferred.
    if (m_stop == Stop::None && (stopped || m_context.state.runStop.stopRequested()))
        stopMail(Stop::User, QStringLiteral("the run was stopped"));
    if (m_recording) {
        QString error;
        for (const QString &key : std::as_const(m_order)) {
            Entry &entry = m_entries[key];
            if (entry.done)
                continue;
            // Not reached: deferred to the next run, except the print set, which is never mailed.
            if (key == printKey()) {
                m_journal.markState(entry.id, DeliveryState::Skipped,
                                    QStringLiteral("The print set is not mailed."), &error);
            } else {
                m_journal.markState(entry.id, DeliveryState::Deferred, m_notTried, &error, 0);
                ++m_deferred;
            }
        }
        const bool userStop = stopped || m_stop == Stop::User;
        m_journal.endRun(m_run.id, userStop ? RunEnding::Stopped : RunEnding::Completed, &error);
        settle();
        if (m_mails)
            countDeliveries(userStop);
    }
    if (m_mails && !stopped) {
        switch (m_stop) {
        case Stop::Limit:
            warn(sendingLimitMessage(m_deferred));
            break;
        case Stop::Throttled:
            warn(slowDownStopMessage(m_deferred));
            break;
        case Stop::Outage:
            if (m_deferred > 0)
                warn(otherRecipientsMessage(m_deferred));
            break;
        case Stop::Journal:
            warn(m_stopError + CR + otherRecipientsMessage(m_deferred));
            break;
        case Stop::Disk:
            warn(m_stopError);
            break;
        case Stop::User:
            break;
        case Stop::None:
            if (m_mailable > 0 && m_alreadySent == m_mailable)
                m_context.events.notice({everyRecipientSentMessage(), NoticeSeverity::Information, {}});
            break;
        }
    }
    if (m_mails && m_copiesNotKept > 0)
        warn(copiesNotKeptMessage(m_copiesNotKept, m_copyFolder, m_copyError));
    if (m_mails && isTest())
        m_context.events.status(testRunMessage(m_testsSent, m_testAddress), false);
    m_journal.close();
    m_lock.release();
}

void MailingRun::countDeliveries(bool userStop)
{
    QList<JournalDelivery> rows;
    QString error;
    if (!m_journal.deliveries(m_run.id, rows, &error))
        return;
    RunCounts counts;
    counts.stopped = userStop;
    if (isTest())
        counts.testAddress = m_testAddress;
    for (const JournalDelivery &row : std::as_const(rows)) {
        if (row.key == printKey())
            continue;
        const QString label = row.label();
        if (label == QLatin1String("sent"))
            ++counts.sent;
        else if (label == QLatin1String("already-sent"))
            ++counts.alreadySent;
        else if (label == QLatin1String("failed"))
            ++counts.failed;
        else if (label == QLatin1String("unknown"))
            ++counts.unknown;
        else if (label == QLatin1String("skipped"))
            ++counts.skipped;
        else
            ++counts.deferred; // planned or sending rows cannot be left at the end; deferred is what they are
    }
    m_counts = counts;
    m_context.state.lastRunCounts = counts;
}

} // namespace quire
