// The delivery journal on real database files: its states and times, what a crash leaves and
// how the next start reads it, the mailing lock, the files it refuses, and the CSV report.

#include "DeliveryCsv.h"
#include "Journal.h"
#include "JournalLock.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QTest>
#include <QTimeZone>

#include <sqlite3.h>

using namespace quire;

namespace {

QByteArray fileBytes(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

void writeBytes(const QString &path, const QByteArray &bytes)
{
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write(bytes);
}

// A pragma or count read through SQLite itself, beside the journal's own connection.
qint64 rawScalar(const QString &path, const char *sql)
{
    sqlite3 *db = nullptr;
    sqlite3_open_v2(path.toUtf8().constData(), &db, SQLITE_OPEN_READONLY, nullptr);
    sqlite3_stmt *statement = nullptr;
    qint64 value = -1;
    if (sqlite3_prepare_v2(db, sql, -1, &statement, nullptr) == SQLITE_OK
        && sqlite3_step(statement) == SQLITE_ROW)
        value = sqlite3_column_int64(statement, 0);
    sqlite3_finalize(statement);
    sqlite3_close(db);
    return value;
}

JournalRun smtpRun(const QString &sha, const QString &path = QStringLiteral("/reports/pay.pdf"))
{
    JournalRun run;
    run.reportPath = path;
    run.reportSha256 = sha;
    run.pageCount = 12;
    run.mode = QStringLiteral("automatic");
    run.frontEnd = QStringLiteral("command line");
    run.mailPath = QStringLiteral("SMTP");
    run.server = QStringLiteral("mail.example.com:587");
    run.sender = QStringLiteral("payroll@example.com");
    return run;
}

QList<JournalDelivery> planned(const QStringList &keys)
{
    QList<JournalDelivery> list;
    qint64 page = 1;
    for (const QString &key : keys) {
        JournalDelivery d;
        d.key = key;
        d.pages = {page, page + 1};
        page += 2;
        list.append(d);
    }
    return list;
}

const QString kShaA = QString(64, u'a');
const QString kShaB = QString(64, u'b');

} // namespace

class JournalTest : public QObject
{
    Q_OBJECT

private slots:
    void init()
    {
        m_dir = std::make_unique<QTemporaryDir>();
        QVERIFY(m_dir->isValid());
        m_path = m_dir->filePath(QStringLiteral("journal.sqlite"));
    }

    void journalOfTheFirstVersionIsBroughtUpToDate()
    {
        // A journal as the first version wrote it, with one delivery sent.
        sqlite3 *db = nullptr;
        QCOMPARE(sqlite3_open(m_path.toUtf8().constData(), &db), SQLITE_OK);
        const char *firstVersion = R"sql(
CREATE TABLE runs (id INTEGER PRIMARY KEY, started_at TEXT NOT NULL, ended_at TEXT,
    report_path TEXT NOT NULL, report_sha256 TEXT NOT NULL, page_count INTEGER NOT NULL,
    mode TEXT NOT NULL, front_end TEXT NOT NULL, mail_path TEXT NOT NULL, server TEXT NOT NULL,
    sender TEXT NOT NULL, ending TEXT);
CREATE TABLE deliveries (id INTEGER PRIMARY KEY, run_id INTEGER NOT NULL REFERENCES runs (id),
    report_sha256 TEXT NOT NULL, key TEXT NOT NULL, pages TEXT NOT NULL, file TEXT,
    file_sha256 TEXT, message_id TEXT, state TEXT NOT NULL, error TEXT,
    attempts INTEGER NOT NULL DEFAULT 0, earlier_id INTEGER REFERENCES deliveries (id),
    planned_at TEXT, sending_at TEXT, sent_at TEXT, failed_at TEXT, unknown_at TEXT,
    deferred_at TEXT, skipped_at TEXT);
INSERT INTO runs VALUES (1, '2026-01-05T08:00:00.000Z', '2026-01-05T08:01:00.000Z', '/reports/pay.pdf',
    'aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa', 12, 'automatic',
    'windows', 'SMTP', 'mail.example.com:587', 'payroll@example.com', 'completed');
INSERT INTO deliveries (id, run_id, report_sha256, key, pages, message_id, state, attempts,
    planned_at, sending_at, sent_at) VALUES (1, 1,
    'aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa', 'ann@example.com', '1,2',
    'm1@example.com', 'sent', 1, '2026-01-05T08:00:01.000Z', '2026-01-05T08:00:02.000Z',
    '2026-01-05T08:00:03.000Z');
PRAGMA application_id=1364347978;
PRAGMA user_version=1;
)sql";
        QCOMPARE(sqlite3_exec(db, firstVersion, nullptr, nullptr, nullptr), SQLITE_OK);
        sqlite3_close(db);

        // Reading alone changes nothing: a mailing run brings it up to date.
        QString error;
        {
            Journal reader;
            QVERIFY(!reader.open(m_path, Journal::Access::Read, &error));
            QVERIFY2(error.contains(QStringLiteral("older version")), qPrintable(error));
            QCOMPARE(rawScalar(m_path, "PRAGMA user_version"), 1);
        }
        Journal journal;
        QVERIFY2(journal.open(m_path, Journal::Access::Write, &error), qPrintable(error));
        QCOMPARE(rawScalar(m_path, "PRAGMA user_version"), Journal::kSchemaVersion);
        JournalDelivery kept;
        QVERIFY(journal.delivery(1, kept, &error));
        QCOMPARE(kept.key, QStringLiteral("ann@example.com"));
        QCOMPARE(kept.state, DeliveryState::Sent);
        QVERIFY(kept.copy.isEmpty());
        EarlierDelivery earlier;
        QVERIFY(journal.earlier(kShaA, QStringLiteral("ann@example.com"), 0, earlier, &error));
        QCOMPARE(earlier.kind, EarlierDelivery::Kind::Sent);
        QCOMPARE(earlier.messageId, QStringLiteral("m1@example.com"));
        QVERIFY(journal.setCopy(1, QStringLiteral("copied"), &error));
        QVERIFY(journal.delivery(1, kept, &error));
        QCOMPARE(kept.copy, QStringLiteral("copied"));
    }

    void testRunsNeverCountAsSent()
    {
        Journal journal;
        QString error;
        QVERIFY(journal.open(m_path, Journal::Access::Write, &error));
        JournalRun test = smtpRun(kShaA);
        test.mode = QStringLiteral("test");
        QVERIFY(journal.beginRun(test, &error));
        QList<JournalDelivery> tested = planned({QStringLiteral("ann@example.com")});
        QVERIFY(journal.planDeliveries(test.id, kShaA, tested, &error));
        QVERIFY(journal.markSending(tested[0].id, &error));
        QVERIFY(journal.markState(tested[0].id, DeliveryState::Sent, QString(), &error, 1));
        QVERIFY(journal.endRun(test.id, RunEnding::Completed, &error));

        // The test's delivery is no delivery to the recipient.
        EarlierDelivery earlier;
        QVERIFY(journal.earlier(kShaA, QStringLiteral("ann@example.com"), 0, earlier, &error));
        QCOMPARE(earlier.kind, EarlierDelivery::Kind::None);
        QList<ReportRecipientState> states;
        QVERIFY(journal.reportStates(kShaA, states, &error));
        QVERIFY(states.isEmpty());

        JournalRun real = smtpRun(kShaA);
        QVERIFY(journal.beginRun(real, &error));
        QList<JournalDelivery> sent = planned({QStringLiteral("ann@example.com")});
        QVERIFY(journal.planDeliveries(real.id, kShaA, sent, &error));
        QVERIFY(journal.markSending(sent[0].id, &error));
        QVERIFY(journal.markState(sent[0].id, DeliveryState::Sent, QString(), &error, 1));
        QVERIFY(journal.earlier(kShaA, QStringLiteral("ann@example.com"), 0, earlier, &error));
        QCOMPARE(earlier.kind, EarlierDelivery::Kind::Sent);
        QCOMPARE(earlier.deliveryId, sent[0].id);
        QVERIFY(journal.reportStates(kShaA, states, &error));
        QCOMPARE(states.size(), 1);
        QCOMPARE(states[0].last.id, sent[0].id);
    }

    void newJournalIsWalFullAndVersioned()
    {
        Journal journal;
        QString error;
        QVERIFY2(journal.open(m_path, Journal::Access::Write, &error), qPrintable(error));
        QCOMPARE(rawScalar(m_path, "PRAGMA user_version"), Journal::kSchemaVersion);
        QCOMPARE(rawScalar(m_path, "PRAGMA application_id"), Journal::kApplicationId);
        sqlite3 *db = nullptr;
        sqlite3_open(m_path.toUtf8().constData(), &db);
        sqlite3_stmt *statement = nullptr;
        sqlite3_prepare_v2(db, "PRAGMA journal_mode", -1, &statement, nullptr);
        QCOMPARE(sqlite3_step(statement), SQLITE_ROW);
        QCOMPARE(QByteArray(reinterpret_cast<const char *>(sqlite3_column_text(statement, 0))),
                 QByteArray("wal"));
        sqlite3_finalize(statement);
        sqlite3_close(db);
    }

    // A run through every state: each state's time and text read back as written, pages
    // from 1, attempts counted at each hand-over.
    void deliveryStatesAndTimes()
    {
        Journal journal;
        QString error;
        QVERIFY(journal.open(m_path, Journal::Access::Write, &error));
        JournalRun run = smtpRun(kShaA);
        QVERIFY2(journal.beginRun(run, &error), qPrintable(error));
        QList<JournalDelivery> list = planned({QStringLiteral("a@x.org"), QStringLiteral("b@x.org"),
                                               QStringLiteral("c@x.org"), QStringLiteral("d@x.org")});
        QVERIFY(journal.planDeliveries(run.id, kShaA, list, &error));

        const qint64 a = list[0].id, b = list[1].id, c = list[2].id, d = list[3].id;
        QVERIFY(journal.setOutput(a, QStringLiteral("/w/a@xorg.pdf"), QString(64, u'f'), &error));
        QVERIFY(journal.setMessageId(a, QStringLiteral("id-a@example.com"), &error));
        QVERIFY(journal.markSending(a, &error));
        QVERIFY(journal.markState(a, DeliveryState::Sent, QString(), &error));
        QVERIFY(journal.markSending(b, &error));
        QVERIFY(journal.markSending(b, &error));
        QVERIFY(journal.markState(b, DeliveryState::Failed,
                                  QStringLiteral("550 5.1.1 <b@x.org>: Recipient address rejected"), &error));
        QVERIFY(journal.markState(c, DeliveryState::Deferred, QString(), &error, 0));
        QVERIFY(journal.markState(d, DeliveryState::Skipped, QString(), &error));
        QVERIFY(journal.endRun(run.id, RunEnding::Stopped, &error));

        QList<JournalDelivery> read;
        QVERIFY(journal.deliveries(run.id, read, &error));
        QCOMPARE(read.size(), 4);
        QCOMPARE(read[0].key, QStringLiteral("a@x.org"));
        QCOMPARE(read[0].pages, (QList<qint64>{1, 2}));
        QCOMPARE(read[0].file, QStringLiteral("/w/a@xorg.pdf"));
        QCOMPARE(read[0].fileSha256, QString(64, u'f'));
        QCOMPARE(read[0].messageId, QStringLiteral("id-a@example.com"));
        QCOMPARE(read[0].state, DeliveryState::Sent);
        QCOMPARE(read[0].attempts, 1);
        QVERIFY(read[0].planned.isValid() && read[0].sending.isValid() && read[0].sent.isValid());
        QVERIFY(read[0].planned <= read[0].sending && read[0].sending <= read[0].sent);
        QCOMPARE(read[0].sent.timeSpec(), Qt::UTC);
        QCOMPARE(read[1].state, DeliveryState::Failed);
        QCOMPARE(read[1].attempts, 2);
        QCOMPARE(read[1].error, QStringLiteral("550 5.1.1 <b@x.org>: Recipient address rejected"));
        QVERIFY(!read[1].sent.isValid());
        QCOMPARE(read[2].label(), QStringLiteral("deferred"));
        QCOMPARE(read[3].label(), QStringLiteral("skipped"));

        JournalRun back;
        QVERIFY(journal.run(run.id, back, &error));
        QCOMPARE(back.ending, RunEnding::Stopped);
        QCOMPARE(back.sender, QStringLiteral("payroll@example.com"));
        QCOMPARE(back.server, QStringLiteral("mail.example.com:587"));
        QCOMPARE(back.pageCount, 12);
        QVERIFY(back.ended.isValid());
    }

    // Held writes, as a mailing run keeps them: one commit per message, at its hand-over. A
    // crash before that commit leaves the last message `sending` (read as unknown, never as
    // not sent), and the hand-over's commit carries the previous recipient's final state.
    void heldWritesCommitAtTheHandOver()
    {
        QTemporaryDir images;
        int taken = 0;
        const auto crashImage = [&] {
            const QString path = images.filePath(QStringLiteral("image%1.sqlite").arg(++taken));
            for (const QString &suffix : {QString(), QStringLiteral("-wal")})
                if (QFile::exists(m_path + suffix))
                    QFile::copy(m_path + suffix, path + suffix);
            return path;
        };
        const auto statesAfterRecovery = [](const QString &path) {
            Journal journal;
            QString error;
            QList<JournalRun> runs;
            QList<JournalDelivery> rows;
            QStringList states;
            if (journal.open(path, Journal::Access::Write, &error) && journal.recoverInterrupted(&error)
                && journal.runs(runs, &error) && journal.deliveries(runs.first().id, rows, &error))
                for (const JournalDelivery &row : std::as_const(rows))
                    states << row.label() + u'/' + row.messageId;
            return states;
        };

        Journal journal;
        QString error;
        QVERIFY(journal.open(m_path, Journal::Access::Write, &error));
        JournalRun run = smtpRun(kShaA);
        QVERIFY(journal.beginRun(run, &error));
        QList<JournalDelivery> list = planned({QStringLiteral("a@x.org"), QStringLiteral("b@x.org")});
        QVERIFY(journal.planDeliveries(run.id, kShaA, list, &error));
        journal.holdWrites(true);

        QVERIFY(journal.setMessageId(list[0].id, QStringLiteral("a-id"), &error));
        QVERIFY(journal.markSending(list[0].id, &error));
        const QString handedOver = crashImage();
        QVERIFY(journal.markState(list[0].id, DeliveryState::Sent, QString(), &error));
        const QString sentHeld = crashImage();
        QVERIFY(journal.setMessageId(list[1].id, QStringLiteral("b-id"), &error));
        QVERIFY(journal.markSending(list[1].id, &error));
        const QString nextHandedOver = crashImage();
        QVERIFY(journal.markState(list[1].id, DeliveryState::Failed, QStringLiteral("550 no"), &error));
        QCOMPARE(rawScalar(m_path, "SELECT count(*) FROM deliveries WHERE state = 'failed'"), 0);
        QVERIFY(journal.flush(&error));
        QCOMPARE(rawScalar(m_path, "SELECT count(*) FROM deliveries WHERE state = 'failed'"), 1);

        QCOMPARE(statesAfterRecovery(handedOver), (QStringList{"unknown/a-id", "planned/"}));
        QCOMPARE(statesAfterRecovery(sentHeld), (QStringList{"unknown/a-id", "planned/"}));
        QCOMPARE(statesAfterRecovery(nextHandedOver), (QStringList{"sent/a-id", "unknown/b-id"}));
    }

    // What a crash leaves: the database and its write-ahead log as they were on disk while
    // a message was being handed over. The next start reads the sending row as unknown with
    // its Message-ID, the run as crashed, and does not mail the key again.
    void crashImageIsReadAtNextStart()
    {
        QTemporaryDir crashDir;
        const QString crashPath = crashDir.filePath(QStringLiteral("journal.sqlite"));
        {
            Journal journal;
            QString error;
            QVERIFY(journal.open(m_path, Journal::Access::Write, &error));
            JournalRun run = smtpRun(kShaA);
            QVERIFY(journal.beginRun(run, &error));
            QList<JournalDelivery> list = planned({QStringLiteral("a@x.org"), QStringLiteral("b@x.org"),
                                                   QStringLiteral("c@x.org")});
            QVERIFY(journal.planDeliveries(run.id, kShaA, list, &error));
            QVERIFY(journal.setMessageId(list[0].id, QStringLiteral("first@example.com"), &error));
            QVERIFY(journal.markSending(list[0].id, &error));
            QVERIFY(journal.markState(list[0].id, DeliveryState::Sent, QString(), &error));
            QVERIFY(journal.setMessageId(list[1].id, QStringLiteral("second@example.com"), &error));
            QVERIFY(journal.markSending(list[1].id, &error));
            // The process dies here: copy what is on disk, the log included.
            for (const QString &suffix : {QString(), QStringLiteral("-wal")})
                QVERIFY(QFile::copy(m_path + suffix, crashPath + suffix));
            QVERIFY(QFileInfo(crashPath + QStringLiteral("-wal")).size() > 0);
        }

        Journal reader;
        QString error;
        QVERIFY2(reader.open(crashPath, Journal::Access::Read, &error), qPrintable(error));
        QList<JournalRun> runs;
        QVERIFY(reader.runs(runs, &error));
        QCOMPARE(runs.size(), 1);
        QCOMPARE(runs[0].ending, RunEnding::Crashed);
        EarlierDelivery earlier;
        QVERIFY(reader.earlier(kShaA, QStringLiteral("b@x.org"), 0, earlier, &error));
        QCOMPARE(earlier.kind, EarlierDelivery::Kind::Unknown);
        QCOMPARE(earlier.messageId, QStringLiteral("second@example.com"));
        reader.close();

        Journal next;
        QVERIFY(next.open(crashPath, Journal::Access::Write, &error));
        int changed = 0;
        QVERIFY(next.recoverInterrupted(&error, &changed));
        QCOMPARE(changed, 1);
        QList<JournalDelivery> read;
        QVERIFY(next.deliveries(runs[0].id, read, &error));
        QCOMPARE(read[0].state, DeliveryState::Sent);
        QCOMPARE(read[1].state, DeliveryState::Unknown);
        QCOMPARE(read[1].attempts, 1);
        QVERIFY(read[1].unknown.isValid());
        QVERIFY(!read[1].error.isEmpty());
        QCOMPARE(read[2].state, DeliveryState::Planned);
        QVERIFY(next.runs(runs, &error));
        QCOMPARE(runs[0].ending, RunEnding::Crashed);

        // Asked again in a new run: a sent, b unknown (its Message-ID kept), c never tried.
        JournalRun again = smtpRun(kShaA);
        QVERIFY(next.beginRun(again, &error));
        const QList<QPair<QString, EarlierDelivery::Kind>> expected {
            {QStringLiteral("a@x.org"), EarlierDelivery::Kind::Sent},
            {QStringLiteral("b@x.org"), EarlierDelivery::Kind::Unknown},
            {QStringLiteral("c@x.org"), EarlierDelivery::Kind::None}};
        for (const auto &[key, kind] : expected) {
            QVERIFY(next.earlier(kShaA, key, again.id, earlier, &error));
            QCOMPARE(earlier.kind, kind);
        }
        QVERIFY(next.earlier(kShaA, QStringLiteral("b@x.org"), again.id, earlier, &error));
        QCOMPARE(earlier.messageId, QStringLiteral("second@example.com"));
    }

    // Sent in any earlier run wins over unknown, with the last date; the run asking is left
    // out; another report with the same key is another delivery.
    void earlierDeliveryOfTheSameReport()
    {
        Journal journal;
        QString error;
        QVERIFY(journal.open(m_path, Journal::Access::Write, &error));
        const QString key = QStringLiteral("k@x.org");
        auto runWith = [&](const QString &sha, DeliveryState state) {
            JournalRun run = smtpRun(sha);
            journal.beginRun(run, &error);
            QList<JournalDelivery> list = planned({key});
            journal.planDeliveries(run.id, sha, list, &error);
            journal.setMessageId(list[0].id, QStringLiteral("m%1").arg(run.id), &error);
            if (state == DeliveryState::Sent || state == DeliveryState::Unknown)
                journal.markSending(list[0].id, &error);
            journal.markState(list[0].id, state, QString(), &error);
            journal.endRun(run.id, RunEnding::Completed, &error);
            return run.id;
        };
        runWith(kShaA, DeliveryState::Unknown);
        const qint64 sentRun = runWith(kShaA, DeliveryState::Sent);
        runWith(kShaA, DeliveryState::Failed);
        const qint64 otherReport = runWith(kShaB, DeliveryState::Deferred);

        EarlierDelivery earlier;
        QVERIFY(journal.earlier(kShaA, key, 0, earlier, &error));
        QCOMPARE(earlier.kind, EarlierDelivery::Kind::Sent);
        QCOMPARE(earlier.messageId, QStringLiteral("m%1").arg(sentRun));
        QVERIFY(earlier.when.isValid());
        QVERIFY(journal.earlier(kShaA, key, sentRun, earlier, &error));
        QCOMPARE(earlier.kind, EarlierDelivery::Kind::Unknown);
        QVERIFY(journal.earlier(kShaB, key, 0, earlier, &error));
        QCOMPARE(earlier.kind, EarlierDelivery::Kind::None);

        QList<ReportRecipientState> states;
        QVERIFY(journal.reportStates(kShaA, states, &error));
        QCOMPARE(states.size(), 1);
        QCOMPARE(states[0].last.state, DeliveryState::Failed);
        QCOMPARE(states[0].delivered.kind, EarlierDelivery::Kind::Sent);

        // The other content of the same path left its recipient deferred: unfinished.
        QList<JournalRun> unfinished;
        QVERIFY(journal.unfinishedRunsOfPath(QStringLiteral("/reports/pay.pdf"), kShaA, unfinished, &error));
        QCOMPARE(unfinished.size(), 1);
        QCOMPARE(unfinished[0].id, otherReport);
        QVERIFY(journal.unfinishedRunsOfPath(QStringLiteral("/reports/pay.pdf"), kShaB, unfinished, &error));
        QVERIFY(unfinished.isEmpty()); // kShaA's unknown was sent later
    }

    // The sending limit per day counts what was handed over in the window, for the same
    // sender and server only.
    void handedOverCountsBySenderAndServer()
    {
        Journal journal;
        QString error;
        QVERIFY(journal.open(m_path, Journal::Access::Write, &error));
        JournalRun run = smtpRun(kShaA);
        QVERIFY(journal.beginRun(run, &error));
        JournalRun other = smtpRun(kShaA);
        other.sender = QStringLiteral("billing@example.com");
        QVERIFY(journal.beginRun(other, &error));
        QList<JournalDelivery> list = planned({QStringLiteral("1"), QStringLiteral("2"), QStringLiteral("3")});
        QVERIFY(journal.planDeliveries(run.id, kShaA, list, &error));
        QList<JournalDelivery> otherList = planned({QStringLiteral("1")});
        QVERIFY(journal.planDeliveries(other.id, kShaA, otherList, &error));
        const QDateTime before = QDateTime::currentDateTimeUtc().addSecs(-1);
        journal.markSending(list[0].id, &error);
        journal.markSending(list[1].id, &error);
        journal.markSending(otherList[0].id, &error);
        qint64 count = -1;
        QVERIFY(journal.handedOverSince(run.sender, run.server, before, count, &error));
        QCOMPARE(count, 2);
        QVERIFY(journal.handedOverSince(run.sender, run.server,
                                        QDateTime::currentDateTimeUtc().addSecs(5), count, &error));
        QCOMPARE(count, 0);
        QVERIFY(journal.handedOverSince(run.sender, QStringLiteral("other:25"), before, count, &error));
        QCOMPARE(count, 0);
    }

    // One mailing run at a time: the lock is refused while held, reported held to others,
    // and a run without an end reads as running while held and crashed once it is gone.
    void mailingLock()
    {
        const QString lockPath = JournalLock::lockPathFor(m_path);
        JournalLock first;
        QString error;
        QCOMPARE(first.acquire(lockPath, &error), JournalLock::Result::Acquired);
        JournalLock second;
        QCOMPARE(second.acquire(lockPath, &error), JournalLock::Result::HeldElsewhere);
        QVERIFY(!second.held());
        QVERIFY(JournalLock::heldByAnother(lockPath));

        Journal journal;
        QVERIFY(journal.open(m_path, Journal::Access::Write, &error));
        JournalRun run = smtpRun(kShaA);
        QVERIFY(journal.beginRun(run, &error));
        QList<JournalRun> runs;
        QVERIFY(journal.runs(runs, &error));
        QCOMPARE(runs[0].ending, RunEnding::Open);

        first.release();
        QVERIFY(!JournalLock::heldByAnother(lockPath));
        QVERIFY(journal.runs(runs, &error));
        QCOMPARE(runs[0].ending, RunEnding::Crashed);
        QCOMPARE(second.acquire(lockPath, &error), JournalLock::Result::Acquired);

        QTemporaryDir dir;
        writeBytes(dir.filePath(QStringLiteral("file")), "x");
        QCOMPARE(second.acquire(dir.filePath(QStringLiteral("file/journal.sqlite.lock")), &error),
                 JournalLock::Result::Failed);
        QVERIFY2(error.contains(dir.filePath(QStringLiteral("file/journal.sqlite.lock"))), qPrintable(error));
    }

    // The journal and its lock are never reached through a symbolic link: a link at either
    // name is refused with the file named, and what it points at is neither made nor changed.
    void symbolicLinksRefused_data()
    {
        QTest::addColumn<QString>("linked");
        QTest::addColumn<bool>("targetExists");
        QTest::addColumn<int>("access");
        QTest::newRow("journal to a journal, written") << "journal.sqlite" << true << int(Journal::Access::Write);
        QTest::newRow("journal to a journal, read") << "journal.sqlite" << true << int(Journal::Access::Read);
        QTest::newRow("journal to nothing, written") << "journal.sqlite" << false << int(Journal::Access::Write);
        QTest::newRow("lock to a file") << "journal.sqlite.lock" << true << -1;
        QTest::newRow("lock to nothing") << "journal.sqlite.lock" << false << -1;
    }
    void symbolicLinksRefused()
    {
        QFETCH(QString, linked);
        QFETCH(bool, targetExists);
        QFETCH(int, access);
        QTemporaryDir elsewhere;
        const QString target = elsewhere.filePath(QStringLiteral("target"));
        QByteArray before;
        if (targetExists) {
            if (access >= 0) {
                Journal real;
                QString error;
                QVERIFY2(real.open(target, Journal::Access::Write, &error), qPrintable(error));
                JournalRun run = smtpRun(kShaA);
                QVERIFY(real.beginRun(run, &error));
                real.close();
            } else {
                writeBytes(target, "keep me");
            }
            QFile file(target);
            QVERIFY(file.open(QIODevice::ReadOnly));
            before = file.readAll();
        }
        const QString link = m_dir->filePath(linked);
        QVERIFY(QFile::link(target, link));

        QString error;
        if (access >= 0) {
            Journal journal;
            QVERIFY(!journal.open(m_path, static_cast<Journal::Access>(access), &error));
        } else {
            JournalLock lock;
            QCOMPARE(lock.acquire(link, &error), JournalLock::Result::Failed);
            QVERIFY(!JournalLock::heldByAnother(link));
        }
        QVERIFY2(error.contains(QDir::toNativeSeparators(link)), qPrintable(error));
        QVERIFY2(error.contains(QStringLiteral("symbolic link")), qPrintable(error));
        QCOMPARE(QFileInfo::exists(target), targetExists);
        if (targetExists) {
            QFile file(target);
            QVERIFY(file.open(QIODevice::ReadOnly));
            QCOMPARE(file.readAll(), before);
        }
        QVERIFY(!QFileInfo::exists(target + QStringLiteral("-wal")));
    }

    // Files that are not this program's journal, damaged ones and newer ones are refused with
    // a message naming the file and the cause, and are left byte for byte as they were.
    void refusedFiles_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<QString>("cause");
        QTest::newRow("text file") << "text" << "not a database";
        QTest::newRow("other database") << "other" << "not a delivery journal";
        QTest::newRow("newer journal") << "newer" << "newer version";
        QTest::newRow("damaged journal") << "damaged" << "malformed";
    }
    void refusedFiles()
    {
        QFETCH(QString, kind);
        QFETCH(QString, cause);
        if (kind == QLatin1String("text")) {
            writeBytes(m_path, QByteArray("key,pages\r\n").repeated(400));
        } else if (kind == QLatin1String("other")) {
            sqlite3 *db = nullptr;
            sqlite3_open(m_path.toUtf8().constData(), &db);
            sqlite3_exec(db, "CREATE TABLE contacts (name TEXT)", nullptr, nullptr, nullptr);
            sqlite3_close(db);
        } else {
            {
                Journal journal;
                QString error;
                QVERIFY(journal.open(m_path, Journal::Access::Write, &error));
                JournalRun run = smtpRun(kShaA);
                QVERIFY(journal.beginRun(run, &error));
                QList<JournalDelivery> list = planned(QStringList(200, QStringLiteral("k")));
                QVERIFY(journal.planDeliveries(run.id, kShaA, list, &error));
            }
            sqlite3 *db = nullptr;
            sqlite3_open(m_path.toUtf8().constData(), &db);
            sqlite3_exec(db, "PRAGMA wal_checkpoint(TRUNCATE); PRAGMA journal_mode=DELETE", nullptr, nullptr,
                         nullptr);
            if (kind == QLatin1String("newer"))
                sqlite3_exec(db, "PRAGMA user_version=7", nullptr, nullptr, nullptr);
            sqlite3_close(db);
            if (kind == QLatin1String("damaged")) {
                QByteArray bytes = fileBytes(m_path);
                QVERIFY(bytes.size() > 4096 * 3);
                // The pages after the schema page: the tables' b-trees.
                for (qsizetype i = 4096 + 100; i < bytes.size(); i += 7)
                    bytes[i] = char(0xA5);
                writeBytes(m_path, bytes);
            }
        }
        const QByteArray before = fileBytes(m_path);

        for (const Journal::Access access : {Journal::Access::Write, Journal::Access::Read}) {
            Journal journal;
            QString error;
            QVERIFY(!journal.open(m_path, access, &error));
            QVERIFY2(error.contains(QDir::toNativeSeparators(m_path)), qPrintable(error));
            QVERIFY2(error.contains(cause, Qt::CaseInsensitive), qPrintable(error));
        }
        QCOMPARE(fileBytes(m_path), before);
        QVERIFY(!QFile::exists(m_path + QStringLiteral("-wal")) || kind == QLatin1String("damaged"));
    }

    // Reading never makes a journal where there is none, and a folder the journal cannot be
    // made in is named in the message.
    void readingWritesNothingAndWritingNamesTheCause()
    {
        Journal reader;
        QString error;
        QVERIFY(reader.open(m_path, Journal::Access::Read, &error));
        QVERIFY(!reader.exists());
        QList<JournalRun> runs;
        QVERIFY(reader.runs(runs, &error));
        QVERIFY(runs.isEmpty());
        QVERIFY(!QFile::exists(m_path));

        writeBytes(m_dir->filePath(QStringLiteral("folder")), "a file, not a folder");
        const QString impossible = m_dir->filePath(QStringLiteral("folder/journal.sqlite"));
        Journal writer;
        QVERIFY(!writer.open(impossible, Journal::Access::Write, &error));
        QVERIFY2(error.contains(impossible) && error.contains(QStringLiteral("cannot be opened")),
                 qPrintable(error));

        // An empty file (a first start that died at once) becomes a journal.
        writeBytes(m_path, QByteArray());
        QVERIFY2(writer.open(m_path, Journal::Access::Write, &error), qPrintable(error));
        QCOMPARE(rawScalar(m_path, "PRAGMA user_version"), Journal::kSchemaVersion);
    }

    void csvCells_data()
    {
        QTest::addColumn<QString>("value");
        QTest::addColumn<QString>("written");
        QTest::newRow("plain") << "a@x.org" << "a@x.org";
        QTest::newRow("empty") << "" << "";
        QTest::newRow("formula") << "=HYPERLINK(\"http://x\")" << "\"'=HYPERLINK(\"\"http://x\"\")\"";
        QTest::newRow("plus") << "+1" << "'+1";
        QTest::newRow("minus") << "-2+3" << "'-2+3";
        QTest::newRow("at") << "@SUM(A1)" << "'@SUM(A1)";
        QTest::newRow("comma") << "1,2,3" << "\"1,2,3\"";
        QTest::newRow("line break") << "451 busy\r\ntry later" << "\"451 busy\r\ntry later\"";
        QTest::newRow("inner sign") << "a=b" << "a=b";
        QTest::newRow("escape and bell") << "a\x1b]0;owned\x07@x.org" << "a\\u{001B}]0;owned\\u{0007}@x.org";
        QTest::newRow("clear screen in an error") << "451 \x1b[2Jbusy" << "451 \\u{001B}[2Jbusy";
        QTest::newRow("lone carriage return") << "ok\rEVIL" << "ok\\u{000D}EVIL";
        QTest::newRow("tab and DEL") << "a\tb\x7f" << "a\\u{0009}b\\u{007F}";
        QTest::newRow("turned around") << QString::fromUtf8("a\u202Egro.x@b") << "a\\u{202E}gro.x@b";
        QTest::newRow("escape then formula") << "\x1b=1+1" << "\\u{001B}=1+1";
    }
    void csvCells()
    {
        QFETCH(QString, value);
        QFETCH(QString, written);
        QCOMPARE(csvCell(value), written);
    }

    void csvReport()
    {
        JournalDelivery sent;
        sent.key = QStringLiteral("=cmd|' /C calc'!A0");
        sent.pages = {1, 3};
        sent.file = QStringLiteral("/w/a.pdf");
        sent.state = DeliveryState::Sent;
        sent.attempts = 1;
        sent.planned = QDateTime(QDate(2026, 3, 1), QTime(9, 0, 0, 250), Qt::UTC);
        sent.sent = QDateTime(QDate(2026, 3, 1), QTime(10, 30, 5), QTimeZone(3600));
        sent.messageId = QStringLiteral("abc@example.com");
        JournalDelivery again;
        again.key = QStringLiteral("b@x.org");
        again.pages = {2};
        again.state = DeliveryState::Skipped;
        again.earlierState = DeliveryState::Sent;
        again.earlierSent = QDateTime(QDate(2026, 2, 1), QTime(8, 0), Qt::UTC);
        again.earlierMessageId = QStringLiteral("old@example.com");
        JournalDelivery refused;
        refused.key = QStringLiteral("c@x.org");
        refused.state = DeliveryState::Failed;
        refused.attempts = 3;
        refused.error = QStringLiteral("451 4.3.0 \"busy\", try again");

        QCOMPARE(QString::fromUtf8(deliveryCsv({sent, again, refused})),
                 QStringLiteral("key,pages,file,state,attempts,error,planned,sent,message_id\r\n"
                                "'=cmd|' /C calc'!A0,\"1,3\",/w/a.pdf,sent,1,,2026-03-01T09:00:00Z,"
                                "2026-03-01T09:30:05Z,abc@example.com\r\n"
                                "b@x.org,2,,already-sent,0,,,2026-02-01T08:00:00Z,old@example.com\r\n"
                                "c@x.org,,,failed,3,\"451 4.3.0 \"\"busy\"\", try again\",,,\r\n"));
    }

    void messageIds()
    {
        const QString id = newMessageId(QStringLiteral("Pay Roll <payroll@Example.COM>"));
        QVERIFY2(id.endsWith(QStringLiteral("@example.com")), qPrintable(id));
        QVERIFY(!id.contains(u'<') && !id.contains(u'>') && !id.contains(u' '));
        QVERIFY(newMessageId(QStringLiteral("payroll@example.com")) != newMessageId(QStringLiteral("payroll@example.com")));
        QVERIFY(!newMessageId(QString()).endsWith(u'@'));
    }

private:
    std::unique_ptr<QTemporaryDir> m_dir;
    QString m_path;
};

QTEST_GUILESS_MAIN(JournalTest)
#include "journal_test.moc"
