/*
 * Wraps the SQLite C API. Database owns the connection handle, Statement prepares, binds and steps
 * one statement on it, and Transaction brackets work between BEGIN and COMMIT or ROLLBACK. Every
 * result other than OK is thrown as a SqliteError carrying the code and SQLite's message.
 * Statement and Transaction keep a reference to their Database, so neither may outlive that
 * object.
 */
#include "Sqlite.h"

#include <sqlite3.h>

namespace quire::sqlite {

Database::~Database()
{
    close();
}

// Any earlier connection is closed first. A read-only open never adds CREATE, so a missing file
// fails to open instead of being made.
void Database::open(const QString &path, bool create, bool readOnly)
{
    close();
    int flags = readOnly ? SQLITE_OPEN_READONLY : SQLITE_OPEN_READWRITE;
    if (create && !readOnly)
        flags |= SQLITE_OPEN_CREATE;
    // The connection is used by one thread at a time; SQLite's own mutexes are not needed.
    flags |= SQLITE_OPEN_NOMUTEX;
    // A symbolic link at the name is not followed: the journal is written where it is named,
    // never into a file a link points at.
    flags |= SQLITE_OPEN_NOFOLLOW;
    sqlite3 *db = nullptr;
    const int rc = sqlite3_open_v2(path.toUtf8().constData(), &db, flags, nullptr);
    if (rc != SQLITE_OK) {
        // sqlite3_open_v2 can hand back a handle even when it fails; its message is read before
        // the handle is closed.
        const QString text = db ? QString::fromUtf8(sqlite3_errmsg(db))
                                : QString::fromUtf8(sqlite3_errstr(rc));
        sqlite3_close(db);
        throw SqliteError(rc, text);
    }
    // With extended codes, a thrown error carries the finer cause, such as the kind of I/O error,
    // not only the primary code.
    sqlite3_extended_result_codes(db, 1);
    m_db = db;
    // Another process may hold the database for a moment (a reader of the history).
    sqlite3_busy_timeout(m_db, 5000);
}

void Database::close()
{
    if (m_db) {
        // The _v2 close defers the real close while statements are still unfinalized, instead of
        // failing with SQLITE_BUSY.
        sqlite3_close_v2(m_db);
        m_db = nullptr;
    }
}

void Database::fail(int code) const
{
    // Without a connection, only SQLite's generic text for the code is left.
    const QString text = m_db ? QString::fromUtf8(sqlite3_errmsg(m_db))
                              : QString::fromUtf8(sqlite3_errstr(code));
    throw SqliteError(code, text);
}

void Database::exec(const QString &sql)
{
    char *message = nullptr;
    // No callback is given, so any rows are discarded. On error SQLite allocates `message`, which
    // must be released with sqlite3_free.
    const int rc = sqlite3_exec(m_db, sql.toUtf8().constData(), nullptr, nullptr, &message);
    if (rc != SQLITE_OK) {
        const QString text = message ? QString::fromUtf8(message) : QString::fromUtf8(sqlite3_errstr(rc));
        sqlite3_free(message);
        throw SqliteError(rc, text);
    }
}

qint64 Database::scalar(const QString &sql)
{
    Statement statement(*this, sql);
    return statement.next() ? statement.integer(0) : 0;
}

qint64 Database::lastInsertId() const
{
    return sqlite3_last_insert_rowid(m_db);
}

Statement::Statement(Database &db, const QString &sql)
    : m_db(db)
{
    const QByteArray text = sql.toUtf8();
    // The tail pointer is null, so only the first statement in `sql` is compiled and any text
    // after it is ignored.
    const int rc = sqlite3_prepare_v2(db.handle(), text.constData(), static_cast<int>(text.size()),
                                      &m_stmt, nullptr);
    // The constructor throws here, so the destructor never runs for a statement that failed to
    // prepare.
    if (rc != SQLITE_OK)
        db.fail(rc);
}

Statement::~Statement()
{
    sqlite3_finalize(m_stmt);
}

Statement &Statement::bind(int index, const QString &value)
{
    if (value.isNull())
        return bindNull(index);
    const QByteArray text = value.toUtf8();
    const int rc = sqlite3_bind_text(m_stmt, index, text.constData(), static_cast<int>(text.size()),
                                     SQLITE_TRANSIENT);
    if (rc != SQLITE_OK)
        m_db.fail(rc);
    return *this;
}

Statement &Statement::bind(int index, qint64 value)
{
    const int rc = sqlite3_bind_int64(m_stmt, index, value);
    if (rc != SQLITE_OK)
        m_db.fail(rc);
    return *this;
}

Statement &Statement::bindNull(int index)
{
    const int rc = sqlite3_bind_null(m_stmt, index);
    if (rc != SQLITE_OK)
        m_db.fail(rc);
    return *this;
}

bool Statement::next()
{
    const int rc = sqlite3_step(m_stmt);
    if (rc == SQLITE_ROW)
        return true;
    if (rc == SQLITE_DONE)
        return false;
    // The statement is put back at its start before the throw, so a caller that catches the error
    // can step it again.
    sqlite3_reset(m_stmt);
    m_db.fail(rc);
}

void Statement::run()
{
    while (next()) {
    }
}

void Statement::reset()
{
    sqlite3_reset(m_stmt);
    // Bindings are cleared too, so a parameter that is not bound again reads as NULL instead of
    // keeping the last value.
    sqlite3_clear_bindings(m_stmt);
}

QString Statement::text(int column) const
{
    const auto *data = reinterpret_cast<const char *>(sqlite3_column_text(m_stmt, column));
    if (!data)
        return QString();
    // The byte count is taken after the text pointer, in the order SQLite asks for.
    return QString::fromUtf8(data, sqlite3_column_bytes(m_stmt, column));
}

qint64 Statement::integer(int column) const
{
    return sqlite3_column_int64(m_stmt, column);
}

bool Statement::isNull(int column) const
{
    return sqlite3_column_type(m_stmt, column) == SQLITE_NULL;
}

Transaction::Transaction(Database &db, bool immediate)
    : m_db(db)
{
    // IMMEDIATE takes the write lock at BEGIN, so a busy database fails here, after the busy
    // timeout, rather than at the first write inside the transaction.
    m_db.exec(immediate ? QStringLiteral("BEGIN IMMEDIATE") : QStringLiteral("BEGIN"));
}

Transaction::~Transaction()
{
    if (!m_done) {
        try {
            m_db.exec(QStringLiteral("ROLLBACK"));
        } catch (const SqliteError &) {
            // The transaction was already ended by SQLite itself (a full disk, an I/O error).
        }
    }
}

void Transaction::commit()
{
    m_db.exec(QStringLiteral("COMMIT"));
    // Set only after COMMIT succeeds. A failed COMMIT throws first, and the destructor then tries
    // ROLLBACK.
    m_done = true;
}

} // namespace quire::sqlite
