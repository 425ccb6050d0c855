/*
 * Exercises the SQLite wrapper against a fresh database file per test: typed values round-trip
 * through bound statements, Transaction commits or rolls back on scope exit and on exceptions,
 * failures surface as SqliteError without writing to the file, and a read-only connection rejects
 * writes. Each test gets its own temporary folder, so no file exists until a test creates one.
 */
#include "Platform/Sqlite.h"

#include <gtest/gtest.h>

#include <QFile>
#include <QTemporaryDir>

#include <limits>

using namespace qv::sql;

namespace {

class SqliteTest : public ::testing::Test {
protected:
    QTemporaryDir dir;
    QString path() const { return dir.filePath(QStringLiteral("db.sqlite")); }
    // Opens with create, adds table t with an integer key plus one column per SQLite storage
    // class, and hands the open connection to the caller.
    Connection makeTable()
    {
        Connection db = Connection::open(path(), OpenMode::readWriteCreate);
        db.execute(QStringLiteral("CREATE TABLE t (k INTEGER PRIMARY KEY, i INTEGER, r REAL, s TEXT, b BLOB)"));
        return db;
    }
};

TEST_F(SqliteTest, ValuesRoundTripWithTheirTypes)
{
    struct Case {
        const char *name;
        std::optional<qint64> integer;
        std::optional<double> real;
        std::optional<QString> text;
        std::optional<QByteArray> blob;
    };
    // The "embedded nul" text has three characters, "a", NUL and "b"; reading it back intact shows
    // the text length is bound rather than cut at the NUL.
    const Case cases[] = {
        {"all null", std::nullopt, std::nullopt, std::nullopt, std::nullopt},
        {"extremes", std::numeric_limits<qint64>::min(), -0.0, QString(), QByteArray()},
        {"large", std::numeric_limits<qint64>::max(), 1e308, QStringLiteral("Bj\u00f6rk \u2014 \U0001F3B5"),
         QByteArray("\0\1\2", 3)},
        {"embedded nul", 0, 0.5, QString::fromUtf8("a\0b", 3), QByteArray(1000, 'x')},
    };
    // Rows get keys 1 to 4 in case order, which the ORDER BY k below relies on to pair each row
    // with its case.
    Connection db = makeTable();
    Statement insert = db.prepare(QStringLiteral("INSERT INTO t (i, r, s, b) VALUES (?, ?, ?, ?)"));
    for (const Case &c : cases) {
        // An empty optional binds NULL; all four parameters are rebound on each pass, so nothing
        // from the previous case carries over.
        insert.bind(1, c.integer).bind(2, c.real).bind(3, c.text).bind(4, c.blob);
        insert.run();
        // reset lets the same prepared statement run again for the next case.
        insert.reset();
    }
    Statement select = db.prepare(QStringLiteral("SELECT i, r, s, b FROM t ORDER BY k"));
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(select.step());
        EXPECT_EQ(select.isNull(0), !c.integer);
        if (c.integer) {
            EXPECT_EQ(select.columnInt64(0), *c.integer);
        }
        EXPECT_EQ(select.isNull(1), !c.real);
        if (c.real) {
            EXPECT_EQ(select.columnDouble(1), *c.real);
        }
        // An empty text or blob is a value, never NULL.
        EXPECT_EQ(select.optionalText(2), c.text);
        EXPECT_EQ(select.optionalBlob(3), c.blob);
    }
    // Exactly four rows: no case inserted twice or was lost.
    EXPECT_FALSE(select.step());
}

TEST_F(SqliteTest, TransactionCommitsOrRollsBack)
{
    Connection db = makeTable();
    {
        Transaction transaction(db);
        db.execute(QStringLiteral("INSERT INTO t (i) VALUES (1)"));
        transaction.commit();
    }
    {
        // Destroyed without commit, so row 2 is rolled back.
        Transaction transaction(db);
        db.execute(QStringLiteral("INSERT INTO t (i) VALUES (2)"));
        // Leaves the scope without commit.
    }
    // The second statement throws, the commit is never reached, and unwinding destroys the
    // transaction, which drops row 3.
    try {
        Transaction transaction(db);
        db.execute(QStringLiteral("INSERT INTO t (i) VALUES (3)"));
        db.execute(QStringLiteral("INSERT INTO missing_table VALUES (1)"));
        transaction.commit();
        FAIL() << "the failing statement did not throw";
    } catch (const SqliteError &error) {
        EXPECT_TRUE(error.message().contains(QStringLiteral("missing_table")));
    }
    EXPECT_FALSE(db.inTransaction());
    // group_concat over the remaining rows equals '1' only when row 1 alone is left, and the
    // comparison then yields 1.
    EXPECT_EQ(db.queryInt64(QStringLiteral("SELECT group_concat(i) = '1' FROM t")), 1);

    // Another connection sees only the committed row.
    Connection other = Connection::open(path(), OpenMode::readOnly);
    EXPECT_EQ(other.queryInt64(QStringLiteral("SELECT count(*) FROM t")), 1);
}

TEST_F(SqliteTest, FailuresThrowWithoutTouchingTheFile)
{
    // Plain readWrite lacks create, so opening a missing file must fail and leave no file behind.
    EXPECT_THROW(Connection::open(dir.filePath(QStringLiteral("absent.sqlite")), OpenMode::readWrite), SqliteError);
    EXPECT_FALSE(QFile::exists(dir.filePath(QStringLiteral("absent.sqlite"))));

    const QByteArray garbage(4096, 'g');
    {
        QFile file(path());
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(garbage);
    }
    // Opening the garbage file read-only succeeds; the damage only shows at the first query.
    Connection db = Connection::open(path(), OpenMode::readOnly);
    try {
        db.queryInt64(QStringLiteral("SELECT count(*) FROM sqlite_master"));
        FAIL() << "reading a garbage file did not throw";
    } catch (const SqliteError &error) {
        EXPECT_TRUE(error.isNotADatabase()) << error.what();
    }
    // Once closed, the file must still hold the original 4096 bytes.
    db.close();
    QFile file(path());
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    EXPECT_EQ(file.readAll(), garbage);
}

TEST_F(SqliteTest, ReadOnlyConnectionRefusesWrites)
{
    // Creates the file and table, then closes that writer before the read-only connection opens.
    makeTable().close();
    Connection db = Connection::open(path(), OpenMode::readOnly);
    EXPECT_THROW(db.execute(QStringLiteral("INSERT INTO t (i) VALUES (1)")), SqliteError);
    // Malformed SQL is rejected already at prepare, not at a later step.
    EXPECT_THROW(db.prepare(QStringLiteral("SELEC nonsense")), SqliteError);
}

} // namespace
