/*
 * Checks ArtworkCache: the extension is chosen from the first bytes, files are named by the
 * track's UUID in upper case without braces, a later store replaces only a file of the same kind,
 * failures leave no partial files, the default folder is used, and many threads can store with
 * storeBlocking while a sweeper runs removeStaleTemporaryFiles on the same folder.
 */
#include "Core/Services/ArtworkCache.h"
#include "Platform/FileReplace.h"
#include "Platform/Paths.h"

#include "support/AsyncTest.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QUuid>

#include <atomic>
#include <thread>
#include <vector>

using namespace qv;


namespace {

QByteArray readAll(const QString &path)
{
    QFile file(path);
    // Returns a marker on failure, so a missing file never equals the expected data, not even
    // empty data.
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<unreadable>");
}

QStringList entries(const QString &folder)
{
    // Hidden files are listed too, so leftovers starting with a dot are counted.
    return QDir(folder).entryList(QDir::Files | QDir::Hidden | QDir::NoDotAndDotDot, QDir::Name);
}

const QUuid trackId = QUuid::fromString(QStringLiteral("{3f2504e0-4f89-11d3-9a0c-0305e82c3301}"));
// The file stem the cache uses for trackId: upper case, no braces.
const QString trackName = QStringLiteral("3F2504E0-4F89-11D3-9A0C-0305E82C3301");

TEST(ArtworkCache, ExtensionFromTheFirstBytes)
{
    const struct {
        const char *name;
        QByteArray data;
        const char *extension;
    } cases[] = {
        {"png signature", QByteArray::fromHex("89504E470D0A1A0A"), "png"},
        {"jpeg", QByteArray::fromHex("FFD8FFE0"), "jpg"},
        {"gif text", QByteArray("GIF89a"), "gif"},
        {"png cut short", QByteArray::fromHex("89504E"), "img"},
        {"empty", QByteArray(), "img"},
        {"text", QByteArray("hello"), "img"},
    };
    QTemporaryDir dir;
    ArtworkCache cache(dir.path());
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(ArtworkCache::fileExtension(c.data), QString::fromUtf8(c.extension));
        // Every kind of data is stored, empty data as an empty file.
        const QUrl url = qvtest::awaitTask(cache.store(c.data, trackId));
        EXPECT_EQ(url, QUrl::fromLocalFile(dir.path() + u'/' + trackName + u'.' + QString::fromUtf8(c.extension)));
        EXPECT_EQ(readAll(url.toLocalFile()), c.data);
    }
}

TEST(ArtworkCache, ReplacesOnlyTheSameKind)
{
    QTemporaryDir dir;
    const QString folder = dir.path() + QStringLiteral("/a/b/Artwork"); // parents created too
    ArtworkCache cache(folder);
    const QByteArray png1 = QByteArray::fromHex("89504E470D0A1A0A") + "first";
    const QByteArray png2 = QByteArray::fromHex("89504E470D0A1A0A") + "second";
    const QByteArray jpeg = QByteArray::fromHex("FFD8FFE0") + "jpeg";

    const QUrl first = qvtest::awaitTask(cache.store(png1, trackId));
    const QUrl second = qvtest::awaitTask(cache.store(png2, trackId));
    // Storing the same kind again gives the same URL and overwrites the old content.
    EXPECT_EQ(first, second);
    EXPECT_EQ(readAll(second.toLocalFile()), png2);
    EXPECT_EQ(entries(folder), QStringList{trackName + QStringLiteral(".png")});

    const QUrl third = qvtest::awaitTask(cache.store(jpeg, trackId));
    EXPECT_NE(third, first);
    // No temporary file is left over.
    EXPECT_EQ(entries(folder), (QStringList{trackName + QStringLiteral(".jpg"), trackName + QStringLiteral(".png")}));
    // The jpeg went to a file of its own; the png file still holds png2.
    EXPECT_EQ(readAll(first.toLocalFile()), png2);
}

TEST(ArtworkCache, FailuresLeaveNothingBehind)
{
    QTemporaryDir dir;
    {
        SCOPED_TRACE("a file where the folder would be");
        const QString blocker = dir.path() + QStringLiteral("/blocker");
        QFile file(blocker);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.close();
        ArtworkCache cache(blocker + QStringLiteral("/Artwork"));
        // The folder cannot be created because a file stands at its parent's path; the store
        // throws and leaves that file empty.
        EXPECT_THROW(qvtest::awaitTask(cache.store(QByteArray("x"), trackId)), ArtworkStoreError);
        EXPECT_EQ(readAll(blocker), QByteArray());
    }
    {
        SCOPED_TRACE("a write that cannot land leaves the target as it was and no temporary file");
        // A folder standing at the target's name: rename() refuses to replace it.
        const QString folder = dir.path() + QStringLiteral("/Artwork");
        const QString target = folder + u'/' + trackName + QStringLiteral(".png");
        // mkpath turns the target's own name into a directory, which the final replace cannot
        // overwrite.
        ASSERT_TRUE(QDir().mkpath(target));
        QFile inside(target + QStringLiteral("/keep"));
        ASSERT_TRUE(inside.open(QIODevice::WriteOnly));
        inside.write("kept");
        inside.close();
        ArtworkCache cache(folder);
        try {
            qvtest::awaitTask(cache.store(QByteArray::fromHex("89504E47") + "new", trackId));
            ADD_FAILURE() << "the store should fail";
        } catch (const ArtworkStoreError &error) {
            // The error text names the track's file stem.
            EXPECT_NE(std::string(error.what()).find(trackName.toStdString()), std::string::npos);
        }
        EXPECT_EQ(readAll(target + QStringLiteral("/keep")), QByteArray("kept"));
        // AllEntries also lists directories, so only the blocking directory may remain.
        EXPECT_EQ(QDir(folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
                  QStringList{trackName + QStringLiteral(".png")});
    }
}

TEST(ArtworkCache, DefaultFolderIsBesideTheLibraryStore)
{
    ArtworkCache cache;
    // The default constructor takes its folder from qv::artworkFolder().
    EXPECT_EQ(cache.directoryPath(), qv::artworkFolder());
    EXPECT_EQ(QFileInfo(cache.directoryPath()).fileName(), QStringLiteral("Artwork"));
}

} // namespace

namespace {

// Covers stored from many threads at once (as the tag reader's workers do during an import)
// while another writer of the same folder keeps sweeping it for files left behind (a second
// cache, or another process of the application): every cover is stored and stays.
TEST(ArtworkCache, ParallelStoresBesideASweepAllArrive)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString folder = dir.path() + QStringLiteral("/Artwork");
    ArtworkCache cache(folder);
    // 6 × 250 = 1500 stores, each with its own new UUID.
    constexpr int threads = 6;
    constexpr int perThread = 250;
    QByteArray png = QByteArray::fromHex("89504E470D0A1A0A");
    png += QByteArray(2048, 'p');

    ASSERT_TRUE(QDir().mkpath(folder));
    std::atomic<bool> writing{true};
    // The sweep keeps repeating until every worker has joined.
    std::thread sweeper([&] {
        while (writing.load())
            qv::removeStaleTemporaryFiles(folder);
    });
    std::vector<QUuid> ids(threads * perThread);
    for (QUuid &id : ids)
        id = QUuid::createUuid();
    std::vector<QString> errors(threads);
    std::vector<std::thread> workers;
    for (int t = 0; t < threads; ++t) {
        workers.emplace_back([&, t] {
            for (int i = 0; i < perThread; ++i) {
                try {
                    cache.storeBlocking(png, ids[size_t(t * perThread + i)]);
                } catch (const std::exception &e) {
                    // Each thread writes only its own slot, so no lock is needed; only the first
                    // error per thread is kept.
                    if (errors[size_t(t)].isEmpty())
                        errors[size_t(t)] = QString::fromUtf8(e.what());
                }
            }
        });
    }
    for (std::thread &w : workers)
        w.join();
    writing = false;
    sweeper.join();

    for (const QString &error : errors)
        EXPECT_TRUE(error.isEmpty()) << error.toStdString();
    int missing = 0;
    for (const QUuid &id : ids) {
        const QString path = folder + u'/' + id.toString(QUuid::WithoutBraces).toUpper() + QStringLiteral(".png");
        if (readAll(path) != png)
            ++missing;
    }
    EXPECT_EQ(missing, 0);
    // Nothing half-done is left beside them.
    EXPECT_EQ(entries(folder).size(), ids.size());
}

} // namespace
