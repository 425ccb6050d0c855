#include "Platform/UserDefaults.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QFile>
#include <QTemporaryDir>

#include <chrono>
#include <condition_variable>
#include <future>
#include <limits>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

using namespace std::chrono_literals;

namespace {

// Holds the writer thread at every sync until opened, and counts the syncs. The state outlives
// the gate in the hook; the gate opens when it goes, so a failing test never leaves the writer
// held.
class SyncGate {
public:
    ~SyncGate() { open(); }

    std::function<void()> hook() const
    {
        return [state = m_state] {
            std::unique_lock lock(state->mutex);
            ++state->syncs;
            state->changed.notify_all();
            state->changed.wait(lock, [&] { return state->open; });
        };
    }

    // True once the writer has come to its n-th sync.
    bool waitForSyncs(int n) const
    {
        std::unique_lock lock(m_state->mutex);
        return m_state->changed.wait_for(lock, 30s, [&] { return m_state->syncs >= n; });
    }

    int syncs() const
    {
        const std::lock_guard lock(m_state->mutex);
        return m_state->syncs;
    }

    void open() const
    {
        {
            const std::lock_guard lock(m_state->mutex);
            m_state->open = true;
        }
        m_state->changed.notify_all();
    }

private:
    struct State {
        std::mutex mutex;
        std::condition_variable changed;
        int syncs = 0;
        bool open = false;
    };
    std::shared_ptr<State> m_state = std::make_shared<State>();
};

// A burst of changes to a few keys: the last write of a key wins, a remove after a set removes,
// a set after a remove stores again. Returns what the burst itself read back at once.
QStringList writeBurst(qv::UserDefaults &d)
{
    QStringList readBack;
    for (int i = 0; i < 50; ++i) {
        d.setInteger("count", i);
        d.setString(QStringLiteral("key%1").arg(i % 4), QString::number(i));
        readBack << QString::number(d.integer("count")) + u'/'
                + d.string(QStringLiteral("key%1").arg(i % 4)).value_or("-");
    }
    d.remove("key0");
    d.remove("key1");
    d.setBool("key1", false);
    d.setData("bytes", QByteArray("\0\xff", 2));
    readBack << (d.contains("key0") ? "key0" : "") << QString::number(d.boolean("key1").value_or(true));
    // Keys as QSettings takes them: slashes collapsed, and a remove takes the children along.
    d.setString("/group//a/", "x");
    d.setString("group/b", "y");
    readBack << d.string("group/a").value_or("-");
    d.remove("group/");
    readBack << (d.contains("group/b") ? "group/b" : "");
    return readBack;
}

QStringList expectedBurstReadBack()
{
    QStringList out;
    for (int i = 0; i < 50; ++i)
        out << QStringLiteral("%1/%1").arg(i);
    return out << "" << "0" << "x" << "";
}

// Runs the writes on a thread of their own, so that a caller held by the writer fails the test
// instead of hanging it: true when they returned in time.
template <typename Writes>
bool returnsAtOnce(const SyncGate &gate, Writes writes)
{
    auto done = std::async(std::launch::async, std::move(writes));
    if (done.wait_for(30s) == std::future_status::ready)
        return true;
    gate.open(); // lets a held caller go, so that the end of the future does not hang
    return false;
}

QByteArray fileBytes(const QString &path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// The file's text after the burst and the given line, in the form the file has always had.
std::string burstFileText(const char *line)
{
    return std::string("[General]\nbytes=@ByteArray(\\0\\xff)\ncount=49\n") + line
        + "\nkey1=false\nkey2=46\nkey3=47\n";
}

// What a fresh reader of the file must find after the burst.
void expectBurstStored(const QString &path)
{
    const qv::UserDefaults d(path);
    EXPECT_EQ(d.integer("count"), 49);
    EXPECT_FALSE(d.contains("key0"));
    EXPECT_EQ(d.boolean("key1"), false);
    EXPECT_EQ(d.string("key2"), "46");
    EXPECT_EQ(d.string("key3"), "47");
    EXPECT_EQ(d.data("bytes"), QByteArray("\0\xff", 2));
}

} // namespace

TEST(UserDefaults, ValuesRoundTripThroughTheFile)
{
    QTemporaryDir dir;
    const QString path = dir.filePath("Quorvel.conf");
    const QString texts[] = {"", "flac, wav", "@ByteArray(x)", "\"quoted\"", QStringLiteral("\u0451 \U0001F600"),
                             "line\nbreak", "a=b;c"};
    const QByteArray bytes("\0\x01\xff\n@ByteArray", 15);
    {
        qv::UserDefaults d(path);
        for (int i = 0; i < int(std::size(texts)); ++i)
            d.setString(QStringLiteral("text%1").arg(i), texts[i]);
        d.setInteger("min", std::numeric_limits<qint64>::min());
        d.setInteger("max", std::numeric_limits<qint64>::max());
        d.setBool("yes", true);
        d.setBool("no", false);
        d.setData("bytes", bytes);
        d.setString("gone", "x");
        d.remove("gone");
    }
    const qv::UserDefaults d(path); // a fresh reader: everything was synced
    for (int i = 0; i < int(std::size(texts)); ++i)
        EXPECT_EQ(d.string(QStringLiteral("text%1").arg(i)), texts[i]) << i;
    EXPECT_EQ(d.integer("min"), std::numeric_limits<qint64>::min());
    EXPECT_EQ(d.integer("max"), std::numeric_limits<qint64>::max());
    EXPECT_EQ(d.boolean("yes"), true);
    EXPECT_EQ(d.boolean("no"), false);
    EXPECT_EQ(d.data("bytes"), bytes);
    EXPECT_FALSE(d.contains("gone"));
    EXPECT_FALSE(d.string("bytes").has_value());
    EXPECT_FALSE(d.data("text0").has_value());
}

TEST(UserDefaults, ReadingRulesForForeignValues)
{
    QTemporaryDir dir;
    const QString path = dir.filePath("Quorvel.conf");
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write("[General]\nint1=42\nint2=-7\nint3=4.5\nint4=abc\nint5=\nint6=99999999999999999999\n"
            "b1=true\nb2=false\nb3=1\nb4=0\nb5=TRUE\nb6=yes\nlist=a, b\n");
    f.close();
    const qv::UserDefaults d(path);
    struct IntCase { const char *key; qint64 value; };
    for (const IntCase c : {IntCase{"int1", 42}, {"int2", -7}, {"int3", 0}, {"int4", 0}, {"int5", 0},
                            {"int6", 0}, {"missing", 0}, {"list", 0}})
        EXPECT_EQ(d.integer(c.key), c.value) << c.key;
    EXPECT_EQ(d.boolean("b1"), true);
    EXPECT_EQ(d.boolean("b2"), false);
    for (const char *key : {"b3", "b4", "b5", "b6", "missing", "int1"})
        EXPECT_FALSE(d.boolean(key).has_value()) << key;
    EXPECT_FALSE(d.string("list").has_value());
    EXPECT_FALSE(d.string("missing").has_value());
    EXPECT_EQ(d.string("int5"), QString());
}

// The writer is held inside its first sync: the caller's writes meanwhile return at once, are
// read back at once, leave the file alone and are joined into one more sync; flush() returns
// only once they are all on disk.
TEST(UserDefaults, WritesNeverWaitForTheDisk)
{
    QTemporaryDir dir;
    const QString path = dir.filePath("Quorvel.conf");
    qv::UserDefaults d(path);
    const SyncGate gate;
    d.setBeforeSyncForTesting(gate.hook());
    ASSERT_TRUE(returnsAtOnce(gate, [&d] { d.setString("first", "1"); })) << "a write waited for its sync";
    ASSERT_TRUE(gate.waitForSyncs(1)) << "the writer never came to a sync of its own";
    QStringList readBack;
    ASSERT_TRUE(returnsAtOnce(gate, [&] { readBack = writeBurst(d); }))
        << "a write waited for the writer's sync";
    EXPECT_EQ(readBack, expectedBurstReadBack());
    EXPECT_EQ(d.string("first"), "1");
    EXPECT_FALSE(QFile::exists(path)) << "a write reached the file before the writer did";

    auto flushed = std::async(std::launch::async, [&d] { d.flush(); });
    EXPECT_EQ(flushed.wait_for(50ms), std::future_status::timeout) << "flush() did not wait for the sync";
    gate.open();
    ASSERT_EQ(flushed.wait_for(30s), std::future_status::ready);
    EXPECT_EQ(gate.syncs(), 2) << "the burst was not joined into one sync";
    // On disk, not only in the memory QSettings shares between its objects on one file.
    EXPECT_EQ(fileBytes(path).toStdString(), burstFileText("first=1"));
    expectBurstStored(path);
}

// Destruction, with the writer held and changes queued behind it, writes every change, in the
// form the file has always had.
TEST(UserDefaults, DestructionWritesEveryQueuedChange)
{
    QTemporaryDir dir;
    const QString path = dir.filePath("Quorvel.conf");
    {
        qv::UserDefaults d(path);
        const SyncGate gate; // opens before the domain goes
        d.setBeforeSyncForTesting(gate.hook());
        ASSERT_TRUE(returnsAtOnce(gate, [&d] { d.setString("first", "a, b"); }))
            << "a write waited for its sync";
        ASSERT_TRUE(gate.waitForSyncs(1)) << "the writer never came to a sync of its own";
        ASSERT_TRUE(returnsAtOnce(gate, [&d] { writeBurst(d); })) << "a write waited for the writer's sync";
        EXPECT_FALSE(QFile::exists(path));
    }
    expectBurstStored(path);
    EXPECT_EQ(fileBytes(path).toStdString(), burstFileText("first=\"a, b\""));
}

// The shared domain outlives main(): it is flushed when the application is about to quit.
TEST(UserDefaults, TheStandardDomainIsFlushedAtQuit)
{
    const std::shared_ptr<qv::UserDefaults> &d = qv::UserDefaults::standard();
    const SyncGate gate;
    d->setBeforeSyncForTesting(gate.hook());
    ASSERT_TRUE(returnsAtOnce(gate, [&d] { d->setString("quitTest", "stored"); }))
        << "a write waited for its sync";
    ASSERT_TRUE(gate.waitForSyncs(1)) << "the writer never came to a sync of its own";
    // Opened from another thread once the writer is held: a flush at quit has to wait for it.
    std::thread opener([&gate] { gate.open(); });
    EXPECT_TRUE(QMetaObject::invokeMethod(QCoreApplication::instance(), "aboutToQuit"));
    opener.join();
    d->setBeforeSyncForTesting({});
    EXPECT_TRUE(fileBytes(d->filePath()).contains("\nquitTest=stored\n"));
}
