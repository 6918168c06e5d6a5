#pragma once

// A thin owner of an SQLite connection and its prepared statements. Every failure throws
// SqliteError with SQLite's own words; the journal turns them into messages naming its file.

#include <QByteArray>
#include <QString>

#include <stdexcept>

struct sqlite3;
struct sqlite3_stmt;

namespace quire::sqlite {

class SqliteError : public std::runtime_error
{
public:
    SqliteError(int code, const QString &text)
        : std::runtime_error(text.toStdString()), m_code(code)
    {
    }
    int code() const { return m_code; }
    QString text() const { return QString::fromStdString(what()); }

private:
    int m_code;
};

class Database
{
public:
    Database() = default;
    ~Database();
    Database(const Database &) = delete;
    Database &operator=(const Database &) = delete;

    // Opens path; `create` makes the file when it is missing, `readOnly` never writes.
    void open(const QString &path, bool create, bool readOnly);
    void close();
    bool isOpen() const { return m_db != nullptr; }
    sqlite3 *handle() const { return m_db; }

    // Runs statements without results (several may be separated by ";").
    void exec(const QString &sql);
    // The first column of the first row of a query, as an integer (0 when there is no row).
    qint64 scalar(const QString &sql);
    qint64 lastInsertId() const;
    [[noreturn]] void fail(int code) const;

private:
    sqlite3 *m_db = nullptr;
};

class Statement
{
public:
    Statement(Database &db, const QString &sql);
    ~Statement();
    Statement(const Statement &) = delete;
    Statement &operator=(const Statement &) = delete;

    // Parameters count from 1. A null QString binds NULL.
    Statement &bind(int index, const QString &value);
    Statement &bind(int index, qint64 value);
    Statement &bind(int index, int value) { return bind(index, static_cast<qint64>(value)); }
    Statement &bindNull(int index);
    // Steps once: true while a row is there.
    bool next();
    // Runs a statement without results to its end.
    void run();
    void reset();

    // Columns count from 0. NULL reads as a null QString or 0.
    QString text(int column) const;
    qint64 integer(int column) const;
    bool isNull(int column) const;

private:
    Database &m_db;
    sqlite3_stmt *m_stmt = nullptr;
};

// A transaction that rolls back unless committed.
class Transaction
{
public:
    explicit Transaction(Database &db, bool immediate = true);
    ~Transaction();
    Transaction(const Transaction &) = delete;
    Transaction &operator=(const Transaction &) = delete;
    void commit();

private:
    Database &m_db;
    bool m_done = false;
};

} // namespace quire::sqlite
