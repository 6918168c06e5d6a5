/*
 * Keeps the delivery journal in an SQLite file: runs and their deliveries, with each delivery
 * moving through named states and each state stamping its own time column. open checks that the
 * file is a journal of a readable version and whole before anything is written, then sets it up or
 * migrates it. beginRun and planDeliveries create rows, the set and mark methods record progress,
 * and the read methods rebuild runs and deliveries from rows by column index. Writes may be
 * gathered in one held transaction that flush or markSending commits. Every SQLite error becomes
 * false with a message through failed, which also records whether the disk was full.
 */
#include "Journal.h"

#include "JournalLock.h"
#include "WorkingFolder.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSysInfo>
#include <QUuid>

#include <openssl/evp.h>
#include <sqlite3.h>

#include <array>
#include <memory>
#include <vector>

namespace quire {

using sqlite::SqliteError;
using sqlite::Statement;
using sqlite::Transaction;

namespace {

// The index is the DeliveryState value. This order must match the enum and kStateTimeColumns, and
// deliveryStateFromName loops over exactly these seven names.
const char *const kStateNames[] = {"planned", "sending", "sent", "failed",
                                   "unknown", "deferred", "skipped"};

// The column holding the time of each state, in the order of DeliveryState.
const char *const kStateTimeColumns[] = {"planned_at", "sending_at", "sent_at", "failed_at",
                                         "unknown_at", "deferred_at", "skipped_at"};

QString stateTimeColumn(DeliveryState state)
{
    // markState pastes this name into SQL text, so the column always comes from this fixed table
    // and never from a caller's string.
    return QString::fromLatin1(kStateTimeColumns[static_cast<int>(state)]);
}

// Schema steps: step n brings a journal of version n to version n + 1. A journal is never
// changed except by these steps, each in its own transaction with its version.
const char *const kMigrations[] = {
    // 0 -> 1: runs and their deliveries.
    R"sql(
CREATE TABLE runs (
    id            INTEGER PRIMARY KEY,
    started_at    TEXT NOT NULL,
    ended_at      TEXT,
    report_path   TEXT NOT NULL,
    report_sha256 TEXT NOT NULL,
    page_count    INTEGER NOT NULL,
    mode          TEXT NOT NULL,
    front_end     TEXT NOT NULL,
    mail_path     TEXT NOT NULL,
    server        TEXT NOT NULL,
    sender        TEXT NOT NULL,
    ending        TEXT
);
CREATE INDEX runs_report ON runs (report_sha256);
CREATE INDEX runs_path ON runs (report_path);
CREATE TABLE deliveries (
    id            INTEGER PRIMARY KEY,
    run_id        INTEGER NOT NULL REFERENCES runs (id),
    report_sha256 TEXT NOT NULL,
    key           TEXT NOT NULL,
    pages         TEXT NOT NULL,
    file          TEXT,
    file_sha256   TEXT,
    message_id    TEXT,
    state         TEXT NOT NULL,
    error         TEXT,
    attempts      INTEGER NOT NULL DEFAULT 0,
    earlier_id    INTEGER REFERENCES deliveries (id),
    planned_at    TEXT,
    sending_at    TEXT,
    sent_at       TEXT,
    failed_at     TEXT,
    unknown_at    TEXT,
    deferred_at   TEXT,
    skipped_at    TEXT
);
CREATE INDEX deliveries_report_key ON deliveries (report_sha256, key);
CREATE INDEX deliveries_run ON deliveries (run_id);
CREATE INDEX deliveries_sending ON deliveries (sending_at);
)sql",
    // 1 -> 2: the copy of a sent message kept in the IMAP folder: "copied", or why not.
    R"sql(
ALTER TABLE deliveries ADD COLUMN copy_state TEXT;
)sql",
};
// The static_assert ties the step count to kSchemaVersion: adding a step without raising the
// version, or the reverse, fails to compile.
constexpr int kMigrationCount = sizeof(kMigrations) / sizeof(kMigrations[0]);
static_assert(kMigrationCount == Journal::kSchemaVersion);

QString pagesText(const QList<qint64> &pages)
{
    QStringList parts;
    for (const qint64 page : pages)
        parts.append(QString::number(page));
    // Never a null text: a key without pages has the empty list, not an unknown one.
    return parts.isEmpty() ? QStringLiteral("") : parts.join(u',');
}

QList<qint64> pagesFrom(const QString &text)
{
    QList<qint64> pages;
    // SkipEmptyParts turns the empty text back into an empty list. A part that is not a number
    // reads as 0. "3,4" gives [3, 4].
    for (const QString &part : text.split(u',', Qt::SkipEmptyParts))
        pages.append(part.toLongLong());
    return pages;
}

QString nowText()
{
    return journalTime(QDateTime::currentDateTimeUtc());
}

// Each delivery is joined to the delivery it was skipped for, e, so readDelivery gets the earlier
// state, sent time and message id as columns 19 to 21. readDelivery reads by index, so this order
// is its contract. The text ends after FROM so that callers append WHERE and ORDER BY.
const QString kDeliveryColumns = QStringLiteral(
    "d.id, d.run_id, d.report_sha256, d.key, d.pages, d.file, d.file_sha256, d.message_id, "
    "d.state, d.error, d.attempts, d.planned_at, d.sending_at, d.sent_at, d.failed_at, "
    "d.unknown_at, d.deferred_at, d.skipped_at, d.earlier_id, e.state, e.sent_at, e.message_id, "
    "d.copy_state "
    "FROM deliveries d LEFT JOIN deliveries e ON e.id = d.earlier_id ");

// The columns are read by index in readRun, so this order must match it. Callers append their own
// WHERE and ORDER BY.
const QString kRunColumns = QStringLiteral(
    "id, started_at, ended_at, report_path, report_sha256, page_count, mode, front_end, "
    "mail_path, server, sender, ending FROM runs ");

} // namespace

QString deliveryStateName(DeliveryState state)
{
    return QString::fromLatin1(kStateNames[static_cast<int>(state)]);
}

std::optional<DeliveryState> deliveryStateFromName(const QString &name)
{
    // An unknown name gives nullopt, which readDelivery turns into Planned.
    for (int i = 0; i < 7; ++i) {
        if (name == QLatin1String(kStateNames[i]))
            return static_cast<DeliveryState>(i);
    }
    return std::nullopt;
}

QString runEndingName(RunEnding ending)
{
    switch (ending) {
    case RunEnding::Open:
        return QStringLiteral("running");
    case RunEnding::Completed:
        return QStringLiteral("completed");
    case RunEnding::Stopped:
        return QStringLiteral("stopped");
    case RunEnding::Crashed:
        return QStringLiteral("crashed");
    }
    return QString();
}

QDateTime JournalDelivery::timeOf(DeliveryState s) const
{
    switch (s) {
    case DeliveryState::Planned:
        return planned;
    case DeliveryState::Sending:
        return sending;
    case DeliveryState::Sent:
        return sent;
    case DeliveryState::Failed:
        return failed;
    case DeliveryState::Unknown:
        return unknown;
    case DeliveryState::Deferred:
        return deferred;
    case DeliveryState::Skipped:
        return skipped;
    }
    return QDateTime();
}

QString JournalDelivery::label() const
{
    // A skip for an earlier sent delivery shows as already-sent, and one for an earlier unknown
    // delivery as unknown. Any other skip, or one with no earlier row, shows as skipped.
    if (state == DeliveryState::Skipped && earlierState) {
        if (*earlierState == DeliveryState::Sent)
            return QStringLiteral("already-sent");
        if (*earlierState == DeliveryState::Unknown)
            return QStringLiteral("unknown");
    }
    return deliveryStateName(state);
}

QString journalTime(const QDateTime &time)
{
    // The text is UTC with milliseconds in one fixed format, so text order follows time order.
    // handedOverSince relies on this when it compares sending_at as text.
    return time.toUTC().toString(Qt::ISODateWithMs);
}

QDateTime journalTimeFrom(const QString &text)
{
    // An empty text, which is what a NULL column reads as, gives an invalid time, so unset state
    // times stay invalid.
    if (text.isEmpty())
        return QDateTime();
    QDateTime time = QDateTime::fromString(text, Qt::ISODateWithMs);
    return time.toUTC();
}

bool fileSha256(const QString &path, QString &hash, QString *error)
{
    // OpenSSL's SHA-256 (it uses the processor's SHA instructions where there are any): every
    // output of a run is hashed on the run's own thread.
    QFile file(path);
    const auto fail = [&](const QString &why) {
        if (error)
            *error = QStringLiteral("%1 cannot be read: %2").arg(path, why);
        return false;
    };
    // Unbuffered skips Qt's own read buffer, since the file is read in large blocks anyway.
    if (!file.open(QIODevice::ReadOnly | QIODevice::Unbuffered))
        return fail(file.errorString());
    const std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> context(EVP_MD_CTX_new(), &EVP_MD_CTX_free);
    if (!context || EVP_DigestInit_ex(context.get(), EVP_sha256(), nullptr) != 1)
        return fail(QStringLiteral("SHA-256 is not available."));
    // The file is hashed in 64 KiB blocks, so memory stays bounded whatever the file's size. A
    // negative read count fails the whole hash, and zero ends it.
    std::vector<char> block(64 * 1024);
    for (;;) {
        const qint64 got = file.read(block.data(), static_cast<qint64>(block.size()));
        if (got < 0)
            return fail(file.errorString());
        if (got == 0)
            break;
        EVP_DigestUpdate(context.get(), block.data(), static_cast<size_t>(got));
    }
    std::array<unsigned char, EVP_MAX_MD_SIZE> digest {};
    unsigned int length = 0;
    if (EVP_DigestFinal_ex(context.get(), digest.data(), &length) != 1)
        return fail(QStringLiteral("SHA-256 is not available."));
    // The digest becomes lowercase hex: 32 bytes give 64 characters.
    hash = QString::fromLatin1(
        QByteArray(reinterpret_cast<const char *>(digest.data()), static_cast<qsizetype>(length)).toHex());
    return true;
}

QString newMessageId(const QString &senderAddress)
{
    QString domain;
    const qsizetype at = senderAddress.lastIndexOf(u'@');
    if (at >= 0)
        domain = senderAddress.mid(at + 1).trimmed();
    if (domain.isEmpty())
        domain = QSysInfo::machineHostName();
    // Only what a Message-ID's right-hand side may hold.
    QString clean;
    // Only ASCII letters and digits, dots and hyphens are kept, so "müller.de" gives "mller.de".
    // If nothing is left, "localhost" is used.
    for (const QChar c : domain) {
        if (c.isLetterOrNumber() && c.unicode() < 128)
            clean.append(c);
        else if (c == u'.' || c == u'-')
            clean.append(c);
    }
    if (clean.isEmpty())
        clean = QStringLiteral("localhost");
    // A fresh random UUID on the left makes every id distinct, and the domain is lowercased.
    return QUuid::createUuid().toString(QUuid::WithoutBraces) + u'@' + clean.toLower();
}

Journal::Journal() = default;

Journal::~Journal() = default;

QString Journal::defaultPath()
{
    return QDir(workingFolder()).filePath(QStringLiteral("journal.sqlite"));
}

bool Journal::failed(const SqliteError &cause, const QString &doing, QString *error) const
{
    // Only the low byte, the primary result code, is compared, so extended full-disk codes count
    // too. Every failure overwrites m_diskFull, so it describes the latest failure only.
    m_diskFull = (cause.code() & 0xff) == SQLITE_FULL;
    if (error)
        *error = QStringLiteral("The delivery journal %1 cannot be %2: %3")
                     .arg(QDir::toNativeSeparators(m_path), doing, cause.text());
    return false;
}

bool Journal::open(const QString &path, Access access, QString *error)
{
    // Closing first commits any held writes of the file opened before and clears the hold.
    close();
    m_path = path;
    m_readOnly = access == Access::Read;
    m_exists = QFileInfo::exists(path);
    try {
        // A symbolic link is refused before SQLite touches the file. The failure goes through the
        // same catch as database errors, so the message has the same form.
        if (QFileInfo(path).isSymLink())
            throw SqliteError(SQLITE_CANTOPEN,
                              QStringLiteral("it is a symbolic link, which is not followed"));
        // Reading a missing journal is not an error. m_db stays closed and m_exists false, so the
        // read methods return empty results.
        if (m_readOnly && !m_exists)
            return true;
        m_db.open(path, !m_readOnly, m_readOnly);
        // Reading anything at all tells whether the file is a database.
        const qint64 applicationId = m_db.scalar(QStringLiteral("PRAGMA application_id"));
        const qint64 version = m_db.scalar(QStringLiteral("PRAGMA user_version"));
        const qint64 objects = m_db.scalar(QStringLiteral("SELECT count(*) FROM sqlite_schema"));
        // A file is accepted when its application id matches, or when id, version and object count
        // are all zero: a new empty database that migration will claim. A foreign database with id
        // 0 but tables of its own has objects != 0 and is refused.
        if (applicationId != kApplicationId && (applicationId != 0 || version != 0 || objects != 0))
            throw SqliteError(SQLITE_NOTADB,
                              QStringLiteral("the file is an SQLite database, but not a delivery journal"));
        // This version check comes before any write or migration, so a newer journal is never
        // touched.
        if (version > kSchemaVersion)
            throw SqliteError(SQLITE_ERROR,
                              QStringLiteral("it was written by a newer version of Quireline "
                                             "(journal version %1; this version reads up to %2). "
                                             "It is left as it is.")
                                  .arg(version)
                                  .arg(kSchemaVersion));
        if (objects != 0) {
            // A damaged file may open and still fail on its tables. Nothing is written to a
            // journal before it has read as whole.
            m_db.scalar(QStringLiteral("SELECT count(*) FROM runs"));
            m_db.scalar(QStringLiteral("SELECT count(*) FROM deliveries"));
            if (!m_readOnly) {
                // Only a writer pays for quick_check. Its first row is "ok" for a sound file,
                // otherwise it names the first problem, which goes into the message.
                sqlite::Statement check(m_db, QStringLiteral("PRAGMA quick_check"));
                if (check.next() && check.text(0) != QLatin1String("ok"))
                    throw SqliteError(SQLITE_CORRUPT,
                                      QStringLiteral("database disk image is malformed (%1)")
                                          .arg(check.text(0)));
            }
        }
        if (!m_readOnly) {
            // WAL with FULL synchronous makes each commit durable when it returns. foreign_keys
            // turns on the checks on run_id and earlier_id, which SQLite otherwise leaves
            // unchecked.
            m_db.exec(QStringLiteral("PRAGMA journal_mode=WAL"));
            m_db.exec(QStringLiteral("PRAGMA synchronous=FULL"));
            m_db.exec(QStringLiteral("PRAGMA foreign_keys=ON"));
            if (version < kSchemaVersion)
                createOrMigrate();
        } else if (version < kSchemaVersion) {
            if (version == 0) {
                // An empty file left by an interrupted first start: nothing recorded yet.
                m_db.close();
                m_exists = false;
                return true;
            }
            throw SqliteError(SQLITE_ERROR,
                              QStringLiteral("it was written by an older version (journal "
                                             "version %1); a mailing run brings it up to date")
                                  .arg(version));
        }
        // From here on m_exists means an open journal at the current schema version.
        m_exists = true;
        return true;
    } catch (const SqliteError &cause) {
        m_db.close();
        return failed(cause, QStringLiteral("opened"), error);
    }
}

void Journal::close()
{
    if (m_db.isOpen()) {
        QString ignored;
        flush(&ignored); // what cannot be written now stays as the last commit left it
    }
    // The hold never carries over to the next open.
    m_hold = false;
    m_db.close();
}

void Journal::holdWrites(bool hold)
{
    m_hold = hold;
}

void Journal::beginHeld()
{
    // A held transaction opens lazily, on the first write after holdWrites(true), and later writes
    // join it. IMMEDIATE takes the write lock when the transaction begins rather than at its first
    // write.
    if (m_hold && sqlite3_get_autocommit(m_db.handle()))
        m_db.exec(QStringLiteral("BEGIN IMMEDIATE"));
}

void Journal::abandonHeld()
{
    // Autocommit being off means a transaction is open; only then is there something to roll back.
    if (m_db.isOpen() && !sqlite3_get_autocommit(m_db.handle())) {
        try {
            m_db.exec(QStringLiteral("ROLLBACK"));
        } catch (const SqliteError &) {
            // SQLite ended the transaction itself (a full disk, an I/O error).
        }
    }
}

bool Journal::flush(QString *error)
{
    // With no open database, or outside any transaction, there is nothing to commit, and this
    // counts as success.
    if (!m_db.isOpen() || sqlite3_get_autocommit(m_db.handle()))
        return true;
    try {
        m_db.exec(QStringLiteral("COMMIT"));
        return true;
    } catch (const SqliteError &cause) {
        // After a failed COMMIT the open transaction is rolled back, so the connection is back in
        // autocommit and the held writes are lost.
        abandonHeld();
        return failed(cause, QStringLiteral("written"), error);
    }
}

void Journal::createOrMigrate()
{
    // Each step sets application_id and user_version in the same transaction as its schema change,
    // so an interrupted step leaves the previous version and runs again on the next open. A
    // version-1 file runs only the second step, which adds copy_state, and ends at version 2.
    const qint64 from = m_db.scalar(QStringLiteral("PRAGMA user_version"));
    for (qint64 step = from; step < kSchemaVersion; ++step) {
        Transaction transaction(m_db);
        m_db.exec(QString::fromUtf8(kMigrations[step]));
        m_db.exec(QStringLiteral("PRAGMA application_id=%1").arg(kApplicationId));
        m_db.exec(QStringLiteral("PRAGMA user_version=%1").arg(step + 1));
        transaction.commit();
    }
}

bool Journal::recoverInterrupted(QString *error, int *changed)
{
    try {
        Transaction transaction(m_db);
        const QString now = nowText();
        // Deliveries still in "sending" were being handed over when their process ended. They
        // become "unknown", not failed, because the message may have gone out.
        Statement sending(m_db, QStringLiteral(
            "UPDATE deliveries SET state = 'unknown', unknown_at = ?1, error = ?2 "
            "WHERE state = 'sending'"));
        sending.bind(1, now)
            .bind(2, QStringLiteral("The program ended while the message was being handed over; "
                                    "it may have been delivered."))
            .run();
        // The count is taken before the runs update, whose changes would replace it.
        const int count = sqlite3_changes(m_db.handle());
        Statement runs(m_db, QStringLiteral(
            "UPDATE runs SET ending = 'crashed' WHERE ended_at IS NULL AND ending IS NULL"));
        runs.run();
        transaction.commit();
        if (changed)
            *changed = count;
        return true;
    } catch (const SqliteError &cause) {
        return failed(cause, QStringLiteral("written"), error);
    }
}

bool Journal::beginRun(JournalRun &run, QString *error)
{
    try {
        // The start time is written to the row and also kept in `run`. No ending is stored yet, so
        // until endRun readers learn the run's state from the lock through endingOf.
        run.started = QDateTime::currentDateTimeUtc();
        Statement insert(m_db, QStringLiteral(
            "INSERT INTO runs (started_at, report_path, report_sha256, page_count, mode, "
            "front_end, mail_path, server, sender) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9)"));
        insert.bind(1, journalTime(run.started))
            .bind(2, run.reportPath)
            .bind(3, run.reportSha256)
            .bind(4, run.pageCount)
            .bind(5, run.mode)
            .bind(6, run.frontEnd)
            .bind(7, run.mailPath.isNull() ? QStringLiteral("") : run.mailPath)
            .bind(8, run.server.isNull() ? QStringLiteral("") : run.server)
            .bind(9, run.sender.isNull() ? QStringLiteral("") : run.sender)
            .run();
        run.id = m_db.lastInsertId();
        run.ending = RunEnding::Open;
        return true;
    } catch (const SqliteError &cause) {
        return failed(cause, QStringLiteral("written"), error);
    }
}

bool Journal::endRun(qint64 runId, RunEnding ending, QString *error)
{
    try {
        // Inside a held transaction the end is only written to disk when flush or the next
        // markSending commits.
        beginHeld();
        Statement update(m_db,
                         QStringLiteral("UPDATE runs SET ended_at = ?1, ending = ?2 WHERE id = ?3"));
        update.bind(1, nowText()).bind(2, runEndingName(ending)).bind(3, runId).run();
        return true;
    } catch (const SqliteError &cause) {
        return failed(cause, QStringLiteral("written"), error);
    }
}

bool Journal::planDeliveries(qint64 runId, const QString &reportSha256,
                             QList<JournalDelivery> &deliveries, QString *error)
{
    try {
        // All rows of the plan go in one transaction, so either every delivery is planned or none
        // is. They all share one time stamp.
        Transaction transaction(m_db);
        const QDateTime now = QDateTime::currentDateTimeUtc();
        Statement insert(m_db, QStringLiteral(
            "INSERT INTO deliveries (run_id, report_sha256, key, pages, file, file_sha256, "
            "message_id, state, planned_at) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, 'planned', ?8)"));
        for (JournalDelivery &d : deliveries) {
            // reset lets the one prepared statement be bound again for each delivery.
            insert.reset();
            insert.bind(1, runId)
                .bind(2, reportSha256)
                .bind(3, d.key)
                .bind(4, pagesText(d.pages))
                .bind(5, d.file)
                .bind(6, d.fileSha256)
                .bind(7, d.messageId)
                .bind(8, journalTime(now))
                .run();
            // The caller's list receives the new ids and state, so later mark calls can address
            // each row.
            d.id = m_db.lastInsertId();
            d.runId = runId;
            d.reportSha256 = reportSha256;
            d.state = DeliveryState::Planned;
            d.planned = now;
        }
        transaction.commit();
        return true;
    } catch (const SqliteError &cause) {
        return failed(cause, QStringLiteral("written"), error);
    }
}

bool Journal::setPages(qint64 deliveryId, const QList<qint64> &pages, QString *error)
{
    try {
        beginHeld();
        Statement update(m_db, QStringLiteral("UPDATE deliveries SET pages = ?1 WHERE id = ?2"));
        update.bind(1, pagesText(pages)).bind(2, deliveryId).run();
        return true;
    } catch (const SqliteError &cause) {
        return failed(cause, QStringLiteral("written"), error);
    }
}

bool Journal::setOutput(qint64 deliveryId, const QString &file, const QString &fileSha256,
                        QString *error)
{
    try {
        beginHeld();
        Statement update(m_db, QStringLiteral(
            "UPDATE deliveries SET file = ?1, file_sha256 = ?2 WHERE id = ?3"));
        update.bind(1, file).bind(2, fileSha256).bind(3, deliveryId).run();
        return true;
    } catch (const SqliteError &cause) {
        return failed(cause, QStringLiteral("written"), error);
    }
}

bool Journal::setMessageId(qint64 deliveryId, const QString &messageId, QString *error)
{
    try {
        beginHeld();
        Statement update(m_db,
                         QStringLiteral("UPDATE deliveries SET message_id = ?1 WHERE id = ?2"));
        update.bind(1, messageId).bind(2, deliveryId).run();
        return true;
    } catch (const SqliteError &cause) {
        return failed(cause, QStringLiteral("written"), error);
    }
}

bool Journal::markSending(qint64 deliveryId, QString *error)
{
    try {
        beginHeld();
        Statement update(m_db, QStringLiteral(
            "UPDATE deliveries SET state = 'sending', sending_at = ?1, attempts = attempts + 1 "
            "WHERE id = ?2"));
        update.bind(1, nowText()).bind(2, deliveryId).run();
        // The "sending" state is committed at once, together with any held writes before it, so it
        // is on disk before the handover. A crash during the handover is then found by
        // recoverInterrupted.
        if (!sqlite3_get_autocommit(m_db.handle()))
            m_db.exec(QStringLiteral("COMMIT"));
        return true;
    } catch (const SqliteError &cause) {
        // On failure the held transaction is rolled back, and the earlier held writes go with it.
        abandonHeld();
        return failed(cause, QStringLiteral("written"), error);
    }
}

bool Journal::markState(qint64 deliveryId, DeliveryState state, const QString &errorText,
                        QString *error, int attempts)
{
    try {
        beginHeld();
        // Each state stamps only its own time column, so the times of earlier states stay. A
        // negative attempts value keeps the stored count and any other replaces it: -1 leaves 2 as
        // 2, while 0 sets 0.
        Statement update(m_db, QStringLiteral(
            "UPDATE deliveries SET state = ?1, %1 = ?2, error = ?3, "
            "attempts = CASE WHEN ?4 < 0 THEN attempts ELSE ?4 END WHERE id = ?5")
                                   .arg(stateTimeColumn(state)));
        update.bind(1, deliveryStateName(state))
            .bind(2, nowText())
            .bind(3, errorText.isEmpty() ? QString() : errorText)
            .bind(4, attempts)
            .bind(5, deliveryId)
            .run();
        return true;
    } catch (const SqliteError &cause) {
        return failed(cause, QStringLiteral("written"), error);
    }
}

bool Journal::setCopy(qint64 deliveryId, const QString &copyState, QString *error)
{
    try {
        beginHeld();
        // The temporary statement is prepared, bound and run within one expression.
        Statement(m_db, QStringLiteral("UPDATE deliveries SET copy_state = ?1 WHERE id = ?2"))
            .bind(1, copyState)
            .bind(2, deliveryId)
            .run();
        return true;
    } catch (const SqliteError &cause) {
        abandonHeld();
        return failed(cause, QStringLiteral("written"), error);
    }
}

bool Journal::markSkippedFor(qint64 deliveryId, const EarlierDelivery &earlier, QString *error)
{
    try {
        beginHeld();
        // The skipped row takes the earlier delivery's message id and a link in earlier_id. The
        // LEFT JOIN in kDeliveryColumns follows that link when reading.
        Statement update(m_db, QStringLiteral(
            "UPDATE deliveries SET state = 'skipped', skipped_at = ?1, earlier_id = ?2, "
            "message_id = ?3 WHERE id = ?4"));
        update.bind(1, nowText())
            .bind(2, earlier.deliveryId)
            .bind(3, earlier.messageId)
            .bind(4, deliveryId)
            .run();
        return true;
    } catch (const SqliteError &cause) {
        return failed(cause, QStringLiteral("written"), error);
    }
}

// A stored ending always wins. An end time without one counts as completed.
RunEnding Journal::endingOf(const QString &stored, bool ended) const
{
    if (stored == QLatin1String("completed"))
        return RunEnding::Completed;
    if (stored == QLatin1String("stopped"))
        return RunEnding::Stopped;
    if (stored == QLatin1String("crashed"))
        return RunEnding::Crashed;
    if (ended)
        return RunEnding::Completed;
    // No end recorded: it is still mailing while someone holds the lock.
    return JournalLock::heldByAnother(JournalLock::lockPathFor(m_path)) ? RunEnding::Open
                                                                         : RunEnding::Crashed;
}

JournalRun Journal::readRun(const Statement &row) const
{
    JournalRun run;
    run.id = row.integer(0);
    run.started = journalTimeFrom(row.text(1));
    run.ended = journalTimeFrom(row.text(2));
    run.reportPath = row.text(3);
    run.reportSha256 = row.text(4);
    run.pageCount = row.integer(5);
    run.mode = row.text(6);
    run.frontEnd = row.text(7);
    run.mailPath = row.text(8);
    run.server = row.text(9);
    run.sender = row.text(10);
    // A non-NULL ended_at, column 2, tells endingOf that the run was ended.
    run.ending = endingOf(row.text(11), !row.isNull(2));
    return run;
}

JournalDelivery Journal::readDelivery(const Statement &row) const
{
    JournalDelivery d;
    d.id = row.integer(0);
    d.runId = row.integer(1);
    d.reportSha256 = row.text(2);
    d.key = row.text(3);
    d.pages = pagesFrom(row.text(4));
    d.file = row.text(5);
    d.fileSha256 = row.text(6);
    d.messageId = row.text(7);
    // An unrecognised state name reads as Planned instead of failing the read.
    d.state = deliveryStateFromName(row.text(8)).value_or(DeliveryState::Planned);
    d.error = row.text(9);
    d.attempts = static_cast<int>(row.integer(10));
    d.planned = journalTimeFrom(row.text(11));
    d.sending = journalTimeFrom(row.text(12));
    d.sent = journalTimeFrom(row.text(13));
    d.failed = journalTimeFrom(row.text(14));
    d.unknown = journalTimeFrom(row.text(15));
    d.deferred = journalTimeFrom(row.text(16));
    d.skipped = journalTimeFrom(row.text(17));
    d.earlierId = row.integer(18);
    // earlierState stays empty when there is no joined row, and label relies on that to show a
    // plain "skipped".
    if (!row.isNull(19))
        d.earlierState = deliveryStateFromName(row.text(19));
    d.earlierSent = journalTimeFrom(row.text(20));
    d.earlierMessageId = row.text(21);
    d.copy = row.text(22);
    return d;
}

bool Journal::runs(QList<JournalRun> &out, QString *error, const QString &reportSha256)
{
    out.clear();
    if (!isOpen())
        return true;
    try {
        // The WHERE is added, and ?1 bound, only when a hash is given. Newest runs come first.
        Statement query(m_db, QStringLiteral("SELECT ") + kRunColumns
                                  + (reportSha256.isEmpty() ? QString()
                                                            : QStringLiteral("WHERE report_sha256 = ?1 "))
                                  + QStringLiteral("ORDER BY id DESC"));
        if (!reportSha256.isEmpty())
            query.bind(1, reportSha256);
        while (query.next())
            out.append(readRun(query));
        return true;
    } catch (const SqliteError &cause) {
        return failed(cause, QStringLiteral("read"), error);
    }
}

bool Journal::run(qint64 runId, JournalRun &out, QString *error)
{
    try {
        if (isOpen()) {
            Statement query(m_db, QStringLiteral("SELECT ") + kRunColumns + QStringLiteral("WHERE id = ?1"));
            query.bind(1, runId);
            // A closed journal and a missing row both give false with the same "holds no run"
            // message.
            if (query.next()) {
                out = readRun(query);
                return true;
            }
        }
        if (error)
            *error = QStringLiteral("The delivery journal %1 holds no run %2.")
                         .arg(QDir::toNativeSeparators(m_path))
                         .arg(runId);
        return false;
    } catch (const SqliteError &cause) {
        return failed(cause, QStringLiteral("read"), error);
    }
}

bool Journal::runTallies(QHash<qint64, RunTally> &out, QString *error)
{
    out.clear();
    if (!isOpen())
        return true;
    try {
        // For each run this gives the number sent and the number still open: failed, unknown,
        // deferred, unfinished, or skipped for an earlier unknown delivery. Rows whose key is
        // "print" are left out of both counts.
        Statement query(m_db, QStringLiteral(
            "SELECT d.run_id, SUM(d.state = 'sent'), "
            "SUM(d.state IN ('failed', 'unknown', 'deferred', 'planned', 'sending') "
            "    OR (d.state = 'skipped' AND e.state = 'unknown')) "
            "FROM deliveries d LEFT JOIN deliveries e ON e.id = d.earlier_id "
            "WHERE d.key <> 'print' GROUP BY d.run_id"));
        while (query.next())
            out.insert(query.integer(0), {static_cast<int>(query.integer(1)), static_cast<int>(query.integer(2))});
        return true;
    } catch (const SqliteError &cause) {
        return failed(cause, QStringLiteral("read"), error);
    }
}

bool Journal::deliveries(qint64 runId, QList<JournalDelivery> &out, QString *error)
{
    out.clear();
    // The list receives what eachDelivery visits, in id order. It stays empty for a closed
    // journal.
    return eachDelivery(runId, [&out](const JournalDelivery &delivery) { out.append(delivery); }, error);
}

bool Journal::eachDelivery(qint64 runId, const std::function<void(const JournalDelivery &)> &visit, QString *error)
{
    // A closed journal visits nothing and succeeds.
    if (!isOpen())
        return true;
    try {
        Statement query(m_db, QStringLiteral("SELECT ") + kDeliveryColumns
                                  + QStringLiteral("WHERE d.run_id = ?1 ORDER BY d.id"));
        query.bind(1, runId);
        while (query.next())
            visit(readDelivery(query));
        return true;
    } catch (const SqliteError &cause) {
        return failed(cause, QStringLiteral("read"), error);
    }
}

bool Journal::delivery(qint64 deliveryId, JournalDelivery &out, QString *error)
{
    try {
        if (isOpen()) {
            Statement query(m_db, QStringLiteral("SELECT ") + kDeliveryColumns
                                      + QStringLiteral("WHERE d.id = ?1"));
            query.bind(1, deliveryId);
            if (query.next()) {
                out = readDelivery(query);
                return true;
            }
        }
        if (error)
            *error = QStringLiteral("The delivery journal %1 holds no delivery %2.")
                         .arg(QDir::toNativeSeparators(m_path))
                         .arg(deliveryId);
        return false;
    } catch (const SqliteError &cause) {
        return failed(cause, QStringLiteral("read"), error);
    }
}

bool Journal::earlier(const QString &reportSha256, const QString &key, qint64 excludingRun,
                      EarlierDelivery &out, QString *error)
{
    out = EarlierDelivery();
    if (!isOpen())
        return true;
    try {
        // The last sent delivery, else the last one left unknown.
        Statement query(m_db, QStringLiteral(
            "SELECT id, state, sent_at, sending_at, message_id FROM deliveries "
            "WHERE report_sha256 = ?1 AND key = ?2 AND run_id <> ?3 "
            "AND state IN ('sent', 'unknown', 'sending') AND run_id NOT IN (SELECT id FROM runs WHERE mode = 'test') "
            "ORDER BY CASE state WHEN 'sent' THEN 0 ELSE 1 END, id DESC LIMIT 1"));
        query.bind(1, reportSha256).bind(2, key).bind(3, excludingRun);
        if (query.next()) {
            const bool sent = query.text(1) == QLatin1String("sent");
            out.kind = sent ? EarlierDelivery::Kind::Sent : EarlierDelivery::Kind::Unknown;
            out.deliveryId = query.integer(0);
            // `when` is the sent time for a sent delivery and the handover start for an unknown
            // one.
            out.when = journalTimeFrom(sent ? query.text(2) : query.text(3));
            out.messageId = query.text(4);
        }
        return true;
    } catch (const SqliteError &cause) {
        return failed(cause, QStringLiteral("read"), error);
    }
}

bool Journal::reportStates(const QString &reportSha256, QList<ReportRecipientState> &out,
                           QString *error)
{
    out.clear();
    if (!isOpen())
        return true;
    try {
        // This gives one row per key: the newest delivery of the report outside test runs. Rows
        // come in the order in which each key first appeared for the report.
        Statement query(m_db, QStringLiteral("SELECT ") + kDeliveryColumns
                                  + QStringLiteral(
                                      "WHERE d.id IN (SELECT max(id) FROM deliveries "
                                      "WHERE report_sha256 = ?1 AND run_id NOT IN "
                                      "(SELECT id FROM runs WHERE mode = 'test') GROUP BY key) "
                                      "ORDER BY (SELECT min(id) FROM deliveries f "
                                      "WHERE f.report_sha256 = d.report_sha256 AND f.key = d.key)"));
        query.bind(1, reportSha256);
        while (query.next()) {
            ReportRecipientState state;
            state.last = readDelivery(query);
            out.append(state);
        }
        for (ReportRecipientState &state : out) {
            // Passing 0 as excludingRun excludes no run, since SQLite gives row ids from 1. On
            // failure, earlier has already filled in the message.
            if (!earlier(reportSha256, state.last.key, 0, state.delivered, error))
                return false;
        }
        return true;
    } catch (const SqliteError &cause) {
        return failed(cause, QStringLiteral("read"), error);
    }
}

bool Journal::handedOverSince(const QString &sender, const QString &server, const QDateTime &since,
                              qint64 &count, QString *error)
{
    count = 0;
    if (!isOpen())
        return true;
    try {
        // This counts the deliveries handed over by this sender through this server since the
        // given time, across all runs including test runs. sending_at is compared as text, which
        // works because journalTime writes one fixed UTC format.
        Statement query(m_db, QStringLiteral(
            "SELECT count(*) FROM deliveries d JOIN runs r ON r.id = d.run_id "
            "WHERE r.sender = ?1 AND r.server = ?2 AND d.sending_at >= ?3"));
        query.bind(1, sender).bind(2, server).bind(3, journalTime(since));
        if (query.next())
            count = query.integer(0);
        return true;
    } catch (const SqliteError &cause) {
        return failed(cause, QStringLiteral("read"), error);
    }
}

bool Journal::unfinishedRunsOfPath(const QString &reportPath, const QString &exceptSha256,
                                   QList<JournalRun> &out, QString *error)
{
    out.clear();
    if (!isOpen())
        return true;
    try {
        // Finds non-test runs of the same report path but a different content hash that still hold
        // a planned, sending, deferred or unknown delivery whose key was never sent for that
        // report in any run. Newest runs come first.
        Statement query(m_db, QStringLiteral("SELECT ") + kRunColumns + QStringLiteral(
            "WHERE report_path = ?1 AND report_sha256 <> ?2 AND mode <> 'test' "
            "AND EXISTS (SELECT 1 FROM deliveries d "
            "WHERE d.run_id = runs.id AND d.state IN ('planned', 'sending', 'deferred', 'unknown') "
            "AND NOT EXISTS (SELECT 1 FROM deliveries s WHERE s.report_sha256 = d.report_sha256 "
            "AND s.key = d.key AND s.state = 'sent')) "
            "ORDER BY id DESC"));
        query.bind(1, reportPath).bind(2, exceptSha256);
        while (query.next())
            out.append(readRun(query));
        return true;
    } catch (const SqliteError &cause) {
        return failed(cause, QStringLiteral("read"), error);
    }
}

} // namespace quire
