/*
 * Wraps the SQLite C API in owning handles that throw SqliteError on failure. A Connection opens a
 * database in the chosen mode and prepares Statements, which keep the raw connection pointer to
 * read error details. A Statement is bound, stepped until it reports done, then reset to run
 * again. Transaction begins an immediate transaction when built and rolls it back when destroyed
 * unless commit() succeeded. Each error carries the result code, SQLite's message and the
 * operating-system errno behind it.
 */
#include "Platform/Sqlite.h"

#include <sqlite3.h>

#include <QFile>

#include <cerrno>

namespace qv::sql {

namespace {

QString messageOf(sqlite3 *db, int rc)
{
    // Uses the connection's own message when there is one. Otherwise it falls back to the generic
    // text of the code, as when open produced no handle.
    if (db) {
        const char *text = sqlite3_errmsg(db);
        if (text && *text)
            return QString::fromUtf8(text);
    }
    return QString::fromUtf8(sqlite3_errstr(rc));
}

int systemErrorOf(sqlite3 *db)
{
    // The errno of the connection's last operating-system failure, or 0 without a connection.
    return db ? sqlite3_system_errno(db) : 0;
}

} // namespace

SqliteError::SqliteError(int code, const QString &message, int systemError)
    : qv::ServiceError(qv::ErrorKind::database, message), m_code(code), m_systemError(systemError)
{
}

bool SqliteError::isNoSpace() const
{
    // Extended codes keep the primary code in the low byte: SQLITE_IOERR_WRITE, 778, masks to 10,
    // SQLITE_IOERR. A write that failed with ENOSPC or EDQUOT counts as no space even when SQLite
    // reports an I/O error.
    return (m_code & 0xff) == SQLITE_FULL || m_systemError == ENOSPC || m_systemError == EDQUOT;
}

bool SqliteError::isNotADatabase() const
{
    return (m_code & 0xff) == SQLITE_NOTADB;
}

void ConnectionDeleter::operator()(sqlite3 *db) const
{
    // close_v2 defers the close until every statement is finalised, so the order in which a
    // connection and its statements are destroyed does not matter.
    sqlite3_close_v2(db);
}

void StatementDeleter::operator()(sqlite3_stmt *statement) const
{
    sqlite3_finalize(statement);
}

// --- Statement ------------------------------------------------------------------------------

Statement::Statement(sqlite3 *db, sqlite3_stmt *statement) : m_db(db), m_statement(statement) {}

void Statement::check(int rc) const
{
    if (rc != SQLITE_OK)
        throw SqliteError(rc, messageOf(m_db, rc), systemErrorOf(m_db));
}

Statement &Statement::bindNull(int index)
{
    check(sqlite3_bind_null(m_statement.get(), index));
    return *this;
}

Statement &Statement::bind(int index, qint64 value)
{
    check(sqlite3_bind_int64(m_statement.get(), index, sqlite3_int64(value)));
    return *this;
}

Statement &Statement::bind(int index, double value)
{
    check(sqlite3_bind_double(m_statement.get(), index, value));
    return *this;
}

Statement &Statement::bind(int index, const QString &value)
{
    const QByteArray utf8 = value.toUtf8();
    // SQLITE_TRANSIENT makes SQLite copy the bytes, which is required because utf8 is destroyed
    // when the function returns.
    check(sqlite3_bind_text64(m_statement.get(), index, utf8.constData(), sqlite3_uint64(utf8.size()),
                              SQLITE_TRANSIENT, SQLITE_UTF8));
    return *this;
}

Statement &Statement::bind(int index, const QByteArray &blob)
{
    // A zero-length blob is still a value, never NULL.
    static const char empty = 0;
    // The pointer is never null, and a size of 0 copies nothing from it.
    const char *data = blob.isEmpty() ? &empty : blob.constData();
    check(sqlite3_bind_blob64(m_statement.get(), index, data, sqlite3_uint64(blob.size()), SQLITE_TRANSIENT));
    return *this;
}

Statement &Statement::bind(int index, const std::optional<qint64> &value)
{
    // An empty optional binds NULL. The optional overloads below work the same way.
    return value ? bind(index, *value) : bindNull(index);
}

Statement &Statement::bind(int index, const std::optional<double> &value)
{
    return value ? bind(index, *value) : bindNull(index);
}

Statement &Statement::bind(int index, const std::optional<QString> &value)
{
    return value ? bind(index, *value) : bindNull(index);
}

Statement &Statement::bind(int index, const std::optional<QByteArray> &blob)
{
    return blob ? bind(index, *blob) : bindNull(index);
}

bool Statement::step()
{
    const int rc = sqlite3_step(m_statement.get());
    if (rc == SQLITE_ROW)
        return true;
    if (rc == SQLITE_DONE)
        return false;
    // Any other code, such as SQLITE_BUSY or a constraint failure, throws.
    throw SqliteError(rc, messageOf(m_db, rc), systemErrorOf(m_db));
}

void Statement::run()
{
    // Steps through every row and discards it, for statements whose results are not read.
    while (step()) {
    }
}

void Statement::reset()
{
    // The error of a failed step was already thrown by step(); reset only rearms.
    sqlite3_reset(m_statement.get());
}

void Statement::clearBindings()
{
    // Sets every parameter to NULL. reset() alone keeps the values bound before.
    sqlite3_clear_bindings(m_statement.get());
}

int Statement::columnCount() const
{
    return sqlite3_column_count(m_statement.get());
}

ColumnType Statement::columnType(int column) const
{
    switch (sqlite3_column_type(m_statement.get(), column)) {
    case SQLITE_INTEGER:
        return ColumnType::integer;
    case SQLITE_FLOAT:
        return ColumnType::real;
    case SQLITE_TEXT:
        return ColumnType::text;
    case SQLITE_BLOB:
        return ColumnType::blob;
    default:
        // SQLITE_NULL lands here.
        return ColumnType::null;
    }
}

qint64 Statement::columnInt64(int column) const
{
    // A NULL column reads as 0.
    return qint64(sqlite3_column_int64(m_statement.get(), column));
}

double Statement::columnDouble(int column) const
{
    return sqlite3_column_double(m_statement.get(), column);
}

QString Statement::columnText(int column) const
{
    const auto *text = reinterpret_cast<const char *>(sqlite3_column_text(m_statement.get(), column));
    // The size is taken after the text call, so it counts the UTF-8 bytes of the converted value.
    const int size = sqlite3_column_bytes(m_statement.get(), column);
    return text ? QString::fromUtf8(text, size) : QString();
}

QByteArray Statement::columnBlob(int column) const
{
    const auto *data = static_cast<const char *>(sqlite3_column_blob(m_statement.get(), column));
    const int size = sqlite3_column_bytes(m_statement.get(), column);
    // SQLite returns no pointer for NULL or zero-length blobs, so both give an empty QByteArray.
    // optionalBlob tells them apart.
    return data ? QByteArray(data, size) : QByteArray();
}

std::optional<QString> Statement::optionalText(int column) const
{
    // NULL is checked first, so an empty text stays distinct from no value.
    if (isNull(column))
        return std::nullopt;
    return columnText(column);
}

std::optional<QByteArray> Statement::optionalBlob(int column) const
{
    if (isNull(column))
        return std::nullopt;
    return columnBlob(column);
}

// --- Connection -----------------------------------------------------------------------------

Connection Connection::open(const QString &path, OpenMode mode)
{
    // NOMUTEX leaves SQLite's own locking of the connection off. EXRESCODE makes open itself
    // report extended codes.
    int flags = SQLITE_OPEN_NOMUTEX | SQLITE_OPEN_EXRESCODE;
    switch (mode) {
    case OpenMode::readOnly:
        flags |= SQLITE_OPEN_READONLY;
        break;
    case OpenMode::readOnlyUnchanging:
        // The URI flag lets SQLite read the file: URI built below.
        flags |= SQLITE_OPEN_READONLY | SQLITE_OPEN_URI;
        break;
    case OpenMode::readWrite:
        flags |= SQLITE_OPEN_READWRITE;
        break;
    case OpenMode::readWriteCreate:
        flags |= SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE;
        break;
    }
    sqlite3 *raw = nullptr;
    QByteArray encoded = QFile::encodeName(path);
    if (mode == OpenMode::readOnlyUnchanging)
        encoded = QByteArrayLiteral("file:") + encoded.toPercentEncoding("/") + QByteArrayLiteral("?immutable=1");
    const int rc = sqlite3_open_v2(encoded.constData(), &raw, flags, nullptr);
    Connection connection;
    // The handle is owned before rc is checked, so a failed open's handle is closed when the throw
    // unwinds; its message is read first.
    connection.m_db.reset(raw);
    if (rc != SQLITE_OK)
        throw SqliteError(rc, messageOf(raw, rc), systemErrorOf(raw));
    // Later calls on the connection report extended codes too.
    sqlite3_extended_result_codes(raw, 1);
    return connection;
}

bool Connection::isReadOnly() const
{
    // SQLite returns 1 for read-only, 0 for writable and -1 for no such database; only 1 counts.
    return m_db && sqlite3_db_readonly(m_db.get(), "main") == 1;
}

void Connection::execute(const QString &sql)
{
    char *error = nullptr;
    // Runs every statement in the string in order. SQLite allocates the error text, which is freed
    // with sqlite3_free.
    const int rc = sqlite3_exec(m_db.get(), sql.toUtf8().constData(), nullptr, nullptr, &error);
    if (rc != SQLITE_OK) {
        QString message = error ? QString::fromUtf8(error) : messageOf(m_db.get(), rc);
        sqlite3_free(error);
        throw SqliteError(rc, message, systemErrorOf(m_db.get()));
    }
}

Statement Connection::prepare(const QString &sql)
{
    const QByteArray utf8 = sql.toUtf8();
    sqlite3_stmt *raw = nullptr;
    // Only the first statement in sql is prepared, since the tail is ignored.
    const int rc = sqlite3_prepare_v3(m_db.get(), utf8.constData(), int(utf8.size()), SQLITE_PREPARE_PERSISTENT,
                                      &raw, nullptr);
    if (rc != SQLITE_OK) {
        sqlite3_finalize(raw);
        throw SqliteError(rc, messageOf(m_db.get(), rc), systemErrorOf(m_db.get()));
    }
    return Statement(m_db.get(), raw);
}

qint64 Connection::queryInt64(const QString &sql)
{
    Statement statement = prepare(sql);
    // No row gives 0, and so does a NULL value.
    return statement.step() ? statement.columnInt64(0) : 0;
}

qint64 Connection::lastInsertRowId() const
{
    return qint64(sqlite3_last_insert_rowid(m_db.get()));
}

bool Connection::inTransaction() const
{
    // Autocommit is off exactly while a transaction is open.
    return m_db && sqlite3_get_autocommit(m_db.get()) == 0;
}

// --- Transaction ----------------------------------------------------------------------------

Transaction::Transaction(Connection &connection) : m_connection(connection)
{
    // IMMEDIATE takes the write lock at once, so a database busy with another writer fails here,
    // not at the first write.
    m_connection.execute(QStringLiteral("BEGIN IMMEDIATE"));
}

Transaction::~Transaction()
{
    // inTransaction() is checked because SQLite may already have rolled back after some errors,
    // and a ROLLBACK with no transaction would fail.
    if (m_open && m_connection.inTransaction()) {
        try {
            m_connection.execute(QStringLiteral("ROLLBACK"));
        } catch (const SqliteError &) {
            // A failed rollback leaves SQLite to roll back when the connection closes; the
            // file itself never holds a half-written transaction.
        }
    }
}

void Transaction::commit()
{
    m_connection.execute(QStringLiteral("COMMIT"));
    // m_open is cleared only after COMMIT succeeds. If COMMIT throws, the destructor still rolls
    // back.
    m_open = false;
}

} // namespace qv::sql
