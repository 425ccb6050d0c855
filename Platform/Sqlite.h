#pragma once

#include "Platform/Errors.h"

#include <QByteArray>
#include <QString>

#include <memory>
#include <optional>
#include <stdexcept>

// The SQLite C types stay out of this header: the wrapper holds them behind forward
// declarations and unique_ptrs with deleters defined in Sqlite.cpp.
struct sqlite3;
struct sqlite3_stmt;

namespace qv::sql {

// A failed SQLite call: the library's result code and its message.
class SqliteError : public qv::ServiceError {
public:
    SqliteError(int code, const QString &message, int systemError = 0);
    int code() const { return m_code; }
    // The errno of the system call that failed below SQLite, or 0.
    int systemError() const { return m_systemError; }
    // The disk (or the user's quota) had no room for what was written.
    bool isNoSpace() const;
    QString message() const { return QString::fromUtf8(what()); }
    // The file exists but is not a database (or is encrypted / damaged at its header).
    bool isNotADatabase() const;

private:
    int m_code;
    int m_systemError = 0;
};

struct ConnectionDeleter {
    void operator()(sqlite3 *db) const;
};
struct StatementDeleter {
    void operator()(sqlite3_stmt *statement) const;
};

enum class ColumnType { integer, real, text, blob, null };

class Connection;

// One prepared statement. Move-only; belongs to the connection (and thread) that made it.
// Bind indices start at 1, column indices at 0, as in the C API.
class Statement {
public:
    Statement() = default;
    Statement(Statement &&) noexcept = default;
    Statement &operator=(Statement &&) noexcept = default;

    Statement &bindNull(int index);
    Statement &bind(int index, qint64 value);
    Statement &bind(int index, double value);
    Statement &bind(int index, const QString &value);
    Statement &bind(int index, const QByteArray &blob);
    // Absent values are bound as NULL.
    Statement &bind(int index, const std::optional<qint64> &value);
    Statement &bind(int index, const std::optional<double> &value);
    Statement &bind(int index, const std::optional<QString> &value);
    Statement &bind(int index, const std::optional<QByteArray> &blob);

    // Advances; true while a row is available. Throws on an error.
    bool step();
    // Runs a statement that returns no rows to its end.
    void run();
    // Ready to run again; keeps the bindings unless clearBindings() is called.
    void reset();
    void clearBindings();

    int columnCount() const;
    ColumnType columnType(int column) const;
    bool isNull(int column) const { return columnType(column) == ColumnType::null; }
    qint64 columnInt64(int column) const;
    double columnDouble(int column) const;
    QString columnText(int column) const;
    QByteArray columnBlob(int column) const;
    // Absent when the column holds NULL.
    std::optional<QString> optionalText(int column) const;
    std::optional<QByteArray> optionalBlob(int column) const;

    bool isValid() const { return bool(m_statement); }

private:
    friend class Connection;
    Statement(sqlite3 *db, sqlite3_stmt *statement);
    void check(int rc) const;

    sqlite3 *m_db = nullptr;
    std::unique_ptr<sqlite3_stmt, StatementDeleter> m_statement;
};

enum class OpenMode {
    readOnly,        // the file must exist; nothing is ever written
    // The file must exist and nobody writes it while it is open (its folder cannot be
    // written): read without locks and without the shared-memory file a log needs.
    readOnlyUnchanging,
    readWrite,       // the file must exist
    readWriteCreate, // created on first write when missing
};

// One connection. Not shared between threads: it belongs to the thread that uses it.
class Connection {
public:
    Connection() = default;
    Connection(Connection &&) noexcept = default;
    Connection &operator=(Connection &&) noexcept = default;

    static Connection open(const QString &path, OpenMode mode);

    bool isOpen() const { return bool(m_db); }
    // The main database was opened for reading only (asked for, or the file is write-protected).
    bool isReadOnly() const;
    void close() { m_db.reset(); }

    // Runs one or more statements without results.
    void execute(const QString &sql);
    Statement prepare(const QString &sql);
    // The first column of the first row of a query, as an integer (0 when there is no row).
    qint64 queryInt64(const QString &sql);

    qint64 lastInsertRowId() const;
    bool inTransaction() const;

private:
    std::unique_ptr<sqlite3, ConnectionDeleter> m_db;
};

// BEGIN IMMEDIATE on creation; rolled back on destruction unless commit() succeeded.
class Transaction {
public:
    explicit Transaction(Connection &connection);
    ~Transaction();
    Transaction(const Transaction &) = delete;
    Transaction &operator=(const Transaction &) = delete;

    void commit();

private:
    Connection &m_connection;
    bool m_open = true;
};

} // namespace qv::sql
