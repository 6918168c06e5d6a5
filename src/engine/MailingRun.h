#pragma once

// A processing run's side of the delivery journal: the mailing lock, the run's row and one
// row per recipient, the never-twice rule, pacing, the sending limit per day, and the one
// message when the run's mail stops early (a quota, a server outage, a journal that cannot
// be written). The burst asks it before each message and tells it what became of it; the
// mail path tells it, through the hand-over hook, the moment the data is handed over.
//
// A run that mails cannot start without the lock and a journal it can write. A run that
// mails nothing (--no-mail) records its recipients as skipped where the journal can be
// written, and goes on without it where not.

#include "Delivery.h"
#include "Journal.h"
#include "JournalLock.h"
#include "RunContext.h"

#include <QHash>
#include <QSet>
#include <QList>
#include <QString>
#include <QStringList>

#include <chrono>
#include <optional>

namespace quire {

class MailingRun : public HandOverHook
{
public:
    // One recipient as the run plans it: its key and its pages (from 0).
    struct Recipient
    {
        QString key;
        QList<qint64> pages;
    };

    explicit MailingRun(RunContext &run);
    ~MailingRun() override;

    // Makes the run a test, before start(): every recipient's message (or `sample` of them
    // when more than 0: the first, the last and the rest chosen at random) goes to `address`
    // alone, its subject behind "[Test for key] ", with no archive copy and no copy kept in
    // the IMAP folder. The run is recorded with mode "test" and asks nothing about earlier
    // runs; its deliveries never count as sent for the report's recipients.
    void setTest(const QString &address, int sample);
    bool isTest() const { return !m_testAddress.isEmpty(); }
    QString testAddress() const { return m_testAddress; }
    MailingRun(const MailingRun &) = delete;
    MailingRun &operator=(const MailingRun &) = delete;

    // Starts the run over the report at reportPath in mode ("automatic", "manual"): takes
    // the lock and opens the journal when the run mails, records the run and its recipients.
    // False after a notice when the run must not start.
    bool start(const QString &reportPath, qint64 pageCount, const QString &mode,
               const QList<Recipient> &recipients);

    // Before the key's message: records its file, then says whether to send it. False:
    // not sent (already sent earlier, the run's mail stopped, or a stop asked for); the
    // journal has its state. True: the message's Message-ID is set on the delivery and the
    // hook installed; call sent() afterwards.
    bool beforeSending(const QString &key, const QString &outputPath);
    // After the message: its outcome (read from the delivery) or the error the path threw.
    // True when the path's error is to be shown (false for a quota, whose message comes
    // once at the end).
    bool afterSending(const QString &thrownError);
    // The key got no file (no pages, or its file could not be made).
    void noFile(const QString &key, const QString &reason);
    // The key's file is not to be mailed (the print set).
    void notMailed(const QString &key, const QString &why);
    // The disk filled up while a file was written: the run writes and mails nothing more, and
    // `message` is the one message of its end (whatever the journal finds afterwards).
    void diskFull(const QString &message);
    // Whether the run mails (its end then tells what stopped it).
    bool mails() const { return m_mails; }

    // The review answered Send: the keys in leftOut are skipped, and every other recipient is
    // sent whatever earlier runs did (ticking one the journal holds as sent is the user's
    // explicit choice), so the already-sent question is not asked.
    void reviewed(const QSet<QString> &leftOut);

    // Ends the run: recipients never reached are deferred, the run's end is recorded, and the
    // messages of an early stop or of a report already sent are shown.
    void finish(bool stopped);
    // What became of the run's recipients, from the journal (none when it recorded nothing).
    std::optional<RunCounts> counts() const { return m_counts; }

    qint64 runId() const { return m_run.id; }
    // True once something stopped the run's mail (a quota, an outage, the journal, a stop).
    bool mailStopped() const { return m_stop != Stop::None; }

    void handingOver() override;

private:
    enum class Stop { None, Limit, Throttled, Outage, Journal, Disk, User };

    void chooseSample(const QList<Recipient> &recipients);


    struct Entry
    {
        qint64 id = 0;
        EarlierDelivery earlier;
        bool done = false;
    };

    Entry *entryFor(const QString &key);
    void noteCopy(const Entry &entry, const SendOutcome &outcome);
    void journalFailed(const QString &error);
    // Stops the run's mail; `why` ends "not tried: " in the row of every recipient left.
    void stopMail(Stop reason, const QString &why);
    void slowDown(const SendOutcome &outcome);
    void defer(Entry &entry, const QString &why);
    // Once per run in the windows, before the first recipient an earlier run sent or left
    // unknown: tells how many were sent (never sent again from here) and asks about the
    // unknown ones.
    void askAboutEarlierDeliveries();
    QString mailPathOf(qint64 deliveryId);
    bool waitForSlot();
    void countDeliveries(bool userStop);
    void settle();

    RunContext &m_context;
    Journal m_journal;
    JournalLock m_lock;
    JournalRun m_run;
    bool m_mails = false;
    bool m_recording = false; // the journal takes the run's rows
    bool m_finished = false;
    QList<QString> m_order;
    QHash<QString, Entry> m_entries;
    Entry *m_current = nullptr;

    bool m_askedAboutEarlier = false;
    bool m_resendUnknown = false;
    bool m_reviewed = false;
    std::optional<RunCounts> m_counts;
    Stop m_stop = Stop::None;
    QString m_stopError;
    QString m_notTried; // the error text of the recipients the stop leaves deferred
    int m_deferred = 0;
    int m_alreadySent = 0;
    int m_mailable = 0;
    // Recipients of a run that mails nothing, whose rows are committed kUnmailedBatch at a time.
    static constexpr int kUnmailedBatch = 64;
    int m_unmailed = 0;

    int m_perMinute = 0;
    std::chrono::milliseconds m_interval{0}; // between two messages' hand-overs; 0: no pacing
    int m_perDay = 0;
    qint64 m_handedOverToday = 0;
    std::optional<std::chrono::steady_clock::time_point> m_nextSlot;

    QString m_testAddress; // a test run's only recipient; empty: a real run
    int m_testSample = 0;  // recipients a test mails; 0: every one
    QSet<QString> m_sample; // the keys a test run mails
    int m_testsSent = 0;

    int m_copiesNotKept = 0; // sent messages whose copy the IMAP folder did not take
    QString m_copyFolder;
    QString m_copyError;    // the first reason
};

// The texts of the run's mail stops and of a report already sent.
QString sendingLimitMessage(int notSent);
QString slowDownStopMessage(int notSent);
QString otherRecipientsMessage(int notSent);
QString alreadySentNotice(int count, const QDateTime &last, const QString &mailPath);
QString unknownResendQuestion(int count);
QString everyRecipientSentMessage();
QString anotherRunMessage();
// "Test run: n messages sent to address; no recipient was mailed."
QString testRunMessage(int sent, const QString &address);
// "n copies could not be kept in Sent: reason"
QString copiesNotKeptMessage(int count, const QString &folder, const QString &reason);
// The subject of a test run's message for `key`: "[Test for key] " before the subject.
QString testSubject(const QString &key, const QString &subject);

} // namespace quire
