#pragma once

// The delivery journal: an SQLite database "journal.sqlite" in the working folder that
// records every mailing run and what became of each of its recipients, so that no recipient
// of a report is mailed twice by accident, a stopped or crashed run can be finished by
// running the report again, and the user can see who got what.
//
// A delivery is identified by the report's SHA-256 and the recipient key. Its states:
//   planned  -> sending (committed before the message's data is handed over)
//            -> sent | failed | unknown | deferred | skipped
// The database runs in WAL mode with synchronous=FULL: a state the journal has reported
// written survives a crash of the program or the machine. Passwords, tokens and message
// bodies are never written to it.
//
// Every call returns false (or an empty result) with `error` naming the file and the cause
// when the database cannot be read or written.

#include "Sqlite.h"

#include <QDateTime>
#include <QHash>
#include <QList>
#include <QString>

#include <functional>
#include <optional>

namespace quire {

enum class DeliveryState { Planned, Sending, Sent, Failed, Unknown, Deferred, Skipped };

// "planned", "sending", "sent", "failed", "unknown", "deferred", "skipped".
QString deliveryStateName(DeliveryState state);
std::optional<DeliveryState> deliveryStateFromName(const QString &name);

// How a run ended. Open: it has not ended and its lock is held (it is mailing now).
// Crashed: it has not ended and no run holds the lock any more.
enum class RunEnding { Open, Completed, Stopped, Crashed };
QString runEndingName(RunEnding ending); // "running", "completed", "stopped", "crashed"

struct JournalRun
{
    qint64 id = 0;
    QDateTime started; // UTC
    QDateTime ended;   // UTC; invalid while the run has no end
    QString reportPath;
    QString reportSha256; // lower-case hex
    qint64 pageCount = 0;
    // "automatic", "manual", "print", or "test": a test run's messages went to the test address
    // only, and its deliveries never count as sent for the report's recipients.
    QString mode;
    QString frontEnd; // "windows", "command line"
    QString mailPath; // the mail path code ("OL", "OE", "SMTP")
    QString server;   // the SMTP server setting (empty for the sendmail paths)
    QString sender;   // the sender setting (empty when none is set)
    RunEnding ending = RunEnding::Open;
};

struct JournalDelivery
{
    qint64 id = 0;
    qint64 runId = 0;
    QString reportSha256;
    QString key;
    QList<qint64> pages; // the report's pages the recipient got, counted from 1, in order
    QString file;        // the output file's path
    QString fileSha256;  // of the output file as it was mailed
    QString messageId;   // without angle brackets
    DeliveryState state = DeliveryState::Planned;
    QString error;       // the last error, in the server's words where it gave any
    int attempts = 0;    // tries of the message, as the mail path counts them (at least one per hand-over)

    // When the delivery last entered each state (UTC); invalid for states it never had.
    QDateTime planned, sending, sent, failed, unknown, deferred, skipped;

    // For a delivery skipped because an earlier run of the report had sent it (or left it
    // unknown): that earlier delivery, its state, when it was sent and its Message-ID.
    qint64 earlierId = 0;
    std::optional<DeliveryState> earlierState;
    QDateTime earlierSent;
    QString earlierMessageId;

    // The copy kept in the IMAP folder after the message was sent: "copied", the reason it
    // could not be kept, or empty where no copy was asked for.
    QString copy;

    QDateTime timeOf(DeliveryState s) const;
    // How reports name the delivery: its state, except that a delivery skipped for an
    // earlier run's delivery is "already-sent" (earlier sent) or "unknown" (earlier unknown).
    QString label() const;
};

// What earlier runs of a report left for one key: Sent when any of them sent it (the last
// time given), otherwise Unknown when one handed it over without an answer.
struct EarlierDelivery
{
    enum class Kind { None, Sent, Unknown };
    Kind kind = Kind::None;
    qint64 deliveryId = 0;
    QDateTime when;    // sent, or handed over (unknown)
    QString messageId; // of that delivery
};

// One recipient's standing for a report over all its runs: the newest delivery of the key
// and what earlier runs left (see EarlierDelivery).
struct ReportRecipientState
{
    JournalDelivery last;
    EarlierDelivery delivered;
};

// What became of a run's recipients, told in its run list: how many were sent, and how many
// were left not delivered (failed, unknown, deferred, or never finished). The print set is
// not counted.
struct RunTally
{
    int sent = 0;
    int notDelivered = 0;
};

class Journal
{
public:
    // The schema version this program writes (PRAGMA user_version).
    static constexpr int kSchemaVersion = 2;
    // Marks the file as this program's journal (PRAGMA application_id).
    static constexpr int kApplicationId = 0x51524c4a;

    enum class Access {
        Write, // creates a missing journal and brings an older schema up to date
        Read,  // writes nothing; a missing file reads as an empty journal
    };

    Journal();
    ~Journal();
    Journal(const Journal &) = delete;
    Journal &operator=(const Journal &) = delete;

    // "journal.sqlite" in the working folder.
    static QString defaultPath();

    // Opens the journal. Refuses (nothing changed) a file that is not a journal, is damaged,
    // or was written by a newer version of the program.
    bool open(const QString &path, Access access, QString *error);
    void close();
    bool isOpen() const { return m_db.isOpen(); }
    bool exists() const { return m_exists; } // a Read journal whose file is missing: false
    // Whether the last call that failed did so because the disk (or the quota) was full.
    bool diskFull() const { return m_diskFull; }
    QString path() const { return m_path; }

    // For the holder of the mailing lock, before its run: deliveries left `sending` by runs
    // that ended without closing become `unknown` (the data may have reached the server),
    // and runs without an end are marked crashed. `changed`: the deliveries made unknown.
    bool recoverInterrupted(QString *error, int *changed = nullptr);

    // Records a new run (started now); sets run.id and run.started.
    bool beginRun(JournalRun &run, QString *error);
    bool endRun(qint64 runId, RunEnding ending, QString *error);

    // Records the recipients of a run as planned, in one transaction; sets each id, runId,
    // reportSha256 and planned time.
    bool planDeliveries(qint64 runId, const QString &reportSha256,
                        QList<JournalDelivery> &deliveries, QString *error);
    bool setPages(qint64 deliveryId, const QList<qint64> &pages, QString *error);
    bool setOutput(qint64 deliveryId, const QString &file, const QString &fileSha256,
                   QString *error);
    bool setMessageId(qint64 deliveryId, const QString &messageId, QString *error);
    // The message's data is about to be handed over: state sending, one more attempt (the
    // final state sets the mail path's own count), committed to disk before this returns true.
    bool markSending(qint64 deliveryId, QString *error);
    // A final or deferred state with its error text (empty for none). `attempts` < 0 keeps
    // the recorded count.
    bool markState(qint64 deliveryId, DeliveryState state, const QString &errorText,
                   QString *error, int attempts = -1);
    // The state of the message's copy in the IMAP folder ("copied" or why not).
    bool setCopy(qint64 deliveryId, const QString &copyState, QString *error);
    // Skipped because of an earlier run's delivery (see JournalDelivery::earlierId).
    bool markSkippedFor(qint64 deliveryId, const EarlierDelivery &earlier, QString *error);

    // Held writes, for the holder of the mailing lock: from now on the writes of a run gather
    // in one transaction that markSending commits (one sync to disk per message: the `sending`
    // row, with the previous recipient's final state, its file and Message-ID), or flush().
    // A final state not yet flushed when the program dies leaves its delivery `sending`, which
    // the next run reads as unknown: never as not sent.
    void holdWrites(bool hold);
    // Commits the held writes. False (and nothing held any more) when they could not be written.
    bool flush(QString *error);

    // Runs, newest first; with a report hash, that report's runs only.
    bool runs(QList<JournalRun> &out, QString *error, const QString &reportSha256 = QString());
    bool run(qint64 runId, JournalRun &out, QString *error);
    // Every run's tally, by run id.
    bool runTallies(QHash<qint64, RunTally> &out, QString *error);
    // The deliveries of a run, in the order they were planned.
    bool deliveries(qint64 runId, QList<JournalDelivery> &out, QString *error);
    // The same, each row handed to `visit` as it is read (a long run's rows not all held).
    bool eachDelivery(qint64 runId, const std::function<void(const JournalDelivery &)> &visit, QString *error);
    bool delivery(qint64 deliveryId, JournalDelivery &out, QString *error);
    // What runs other than excludingRun (and other than test runs) left for the key of the report.
    bool earlier(const QString &reportSha256, const QString &key, qint64 excludingRun,
                 EarlierDelivery &out, QString *error);
    // Every key of the report with its newest delivery and what was delivered, in the order
    // the keys were first planned.
    bool reportStates(const QString &reportSha256, QList<ReportRecipientState> &out,
                      QString *error);
    // Messages handed over since `since` by runs with this sender and server (the sending
    // limit per day counts them).
    bool handedOverSince(const QString &sender, const QString &server, const QDateTime &since,
                         qint64 &count, QString *error);
    // Runs of the report path with other content that left recipients not delivered
    // (planned, deferred or unknown).
    bool unfinishedRunsOfPath(const QString &reportPath, const QString &exceptSha256,
                              QList<JournalRun> &out, QString *error);

private:
    void createOrMigrate();
    RunEnding endingOf(const QString &stored, bool ended) const;
    bool failed(const sqlite::SqliteError &cause, const QString &doing, QString *error) const;
    JournalDelivery readDelivery(const sqlite::Statement &row) const;
    JournalRun readRun(const sqlite::Statement &row) const;
    void beginHeld();
    void abandonHeld();

    sqlite::Database m_db;
    QString m_path;
    mutable bool m_diskFull = false; // the last failure: the disk (or the quota) was full
    bool m_exists = false;
    bool m_readOnly = false;
    bool m_hold = false;
};

// Current time as the journal writes it: UTC, ISO 8601 with milliseconds.
QString journalTime(const QDateTime &time);
QDateTime journalTimeFrom(const QString &text);

// The SHA-256 of a file's bytes as lower-case hex; false with `error` when it cannot be read.
bool fileSha256(const QString &path, QString &hash, QString *error);

// A new Message-ID (without angle brackets) for mail from `senderAddress`: a random unique
// part and the sender's domain (the host's name when there is no sender).
QString newMessageId(const QString &senderAddress);

} // namespace quire
