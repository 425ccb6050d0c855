// The library's track bookmarks held at rest: the heap they take, held as their stored bytes in
// a hash and held packed, and the CPU time of what a save and an import do with them (each
// bookmark looked up for the save's snapshot, a copy changed by one insert), best of five, and
// the heap that every bookmark spelled out at once would take besides.
// The bookmarks are shaped as a realistic library's: Artist/Album (Year)/NN - Title.mp3 below
// a nested music folder on one mounted file system, ten tracks to a folder, many names in
// Cyrillic.
//
// usage: bench_BookmarkHoldingBench [TRACKS ...]   (default 10000 100000)

#include "BenchTiming.h"

#include "Platform/BookmarkRecord.h"
#include "Platform/PackedBookmarks.h"

#include <QHash>
#include <QUuid>

#include <cstdio>
#include <ctime>
#include <malloc.h>
#include <optional>
#include <vector>

namespace {

double threadCpuMs(const std::function<void()> &work)
{
    const auto now = [] {
        timespec t{};
        clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
        return double(t.tv_sec) * 1e3 + double(t.tv_nsec) / 1e6;
    };
    const double start = now();
    work();
    return now() - start;
}

double bestCpuMs(const std::function<void()> &work)
{
    return qvbench::bestOf(5, &threadCpuMs, work);
}

// In use from the heap, large blocks (mapped on their own) included.
qint64 heapInUse()
{
    const struct mallinfo2 info = mallinfo2();
    return qint64(info.uordblks + info.hblkhd);
}

std::vector<std::pair<QUuid, QByteArray>> library(int count)
{
    const QByteArray mount = "/media/user/\xd0\x94\xd0\xb8\xd1\x81\xd0\xba";
    const QByteArray music = QStringLiteral("Фонотека/Архив коллекции/Альбомы и синглы").toUtf8();
    std::vector<std::pair<QUuid, QByteArray>> out;
    out.reserve(size_t(count));
    for (int i = 0; i < count; ++i) {
        const bool cyrillic = (i / 100) % 5 < 2;
        const QByteArray artist = (cyrillic ? QStringLiteral("Исполнитель %1") : QStringLiteral("Artist %1"))
                                      .arg(i / 100).toUtf8();
        const QByteArray album = (cyrillic ? QStringLiteral("Альбом %1 (%2)") : QStringLiteral("Album %1 (%2)"))
                                     .arg(i / 10 % 10).arg(1970 + i / 10 % 50).toUtf8();
        const QByteArray title = (cyrillic ? QStringLiteral("%1 - Песня номер %2.mp3") : QStringLiteral("%1 - Song number %2.mp3"))
                                     .arg(i % 10 + 1, 2, 10, QLatin1Char('0')).arg(i).toUtf8();
        qv::bookmark::Record r;
        r.pathInFileSystem = music + '/' + artist + '/' + album + '/' + title;
        r.path = mount + '/' + r.pathInFileSystem;
        r.device = 0x10303;
        r.inode = 52'000'000 + quint64(i) * 7;
        r.size = 4'000'000 + i * 977;
        r.fileSystemUuid = "7c1e2f4a-93b5-4d8e-a0f6-3b2c9d5e1a74";
        r.mountPoint = mount;
        // A copy of its own, as the store reads each one.
        const QByteArray bytes = r.encoded();
        out.emplace_back(QUuid::createUuid(), QByteArray(bytes.constData(), bytes.size()));
    }
    return out;
}

void run(int count)
{
    std::vector<std::pair<QUuid, QByteArray>> source = library(count);
    qint64 storedBytes = 0;
    for (const auto &entry : source)
        storedBytes += entry.second.size();

    qint64 before = heapInUse();
    auto *hash = new QHash<QUuid, QByteArray>;
    for (const auto &[id, bytes] : source)
        hash->insert(id, QByteArray(bytes.constData(), bytes.size()));
    const qint64 hashHeap = heapInUse() - before;

    before = heapInUse();
    auto *packed = new qv::PackedBookmarks;
    const double packCpu = threadCpuMs([&] {
        packed->reserve(count);
        for (const auto &[id, bytes] : source)
            packed->insert(id, bytes);
        packed->squeeze();
    });
    const qint64 packedHeap = heapInUse() - before;

    qint64 sink = 0;
    const double hashLookups = bestCpuMs([&] {
        for (const auto &entry : source) {
            const auto it = hash->constFind(entry.first);
            std::optional<QByteArray> copy;
            if (it != hash->constEnd())
                copy = *it;
            sink += copy ? copy->size() : 0;
        }
    });
    const double packedLookups = bestCpuMs([&] {
        for (const auto &entry : source) {
            const std::optional<QByteArray> copy = packed->find(entry.first);
            sink += copy ? copy->size() : 0;
        }
    });
    // What a save would hold besides if it spelled out every packed bookmark at once (a hash's
    // values it shares): why the store spells each out only while it takes that track's row.
    qint64 packedSnapshotHeap = 0;
    {
        std::vector<std::optional<QByteArray>> snapshot(source.size());
        before = heapInUse();
        for (size_t i = 0; i < source.size(); ++i)
            snapshot[i] = packed->find(source[i].first);
        packedSnapshotHeap = heapInUse() - before;
    }
    const QByteArray extra = source.front().second;
    const double hashCopy = bestCpuMs([&] {
        QHash<QUuid, QByteArray> copy = *hash;
        copy.insert(QUuid::createUuid(), extra);
        sink += copy.size();
    });
    const double packedCopy = bestCpuMs([&] {
        qv::PackedBookmarks copy = *packed;
        copy.insert(QUuid::createUuid(), extra);
        sink += copy.size();
    });

    std::printf("%d bookmarks, %.0f stored bytes each\n", count, double(storedBytes) / count);
    std::printf("| measure | as stored in a hash | packed |\n|---|---|---|\n");
    std::printf("| heap in use (MB) | %.1f | %.1f |\n", double(hashHeap) / 1e6, double(packedHeap) / 1e6);
    std::printf("| heap a bookmark (bytes) | %.0f | %.0f |\n", double(hashHeap) / count, double(packedHeap) / count);
    std::printf("| filling (CPU ms) | | %.1f |\n", packCpu);
    std::printf("| every bookmark for a save's snapshot (CPU ms) | %.1f | %.1f |\n", hashLookups, packedLookups);
    std::printf("| copy changed by one insert (CPU ms) | %.1f | %.1f |\n", hashCopy, packedCopy);
    std::printf("| every bookmark spelled out at once (MB) | 0 | %.1f |\n", double(packedSnapshotHeap) / 1e6);
    std::printf("(%lld)\n\n", static_cast<long long>(sink % 10));
    delete packed;
    delete hash;
}

} // namespace

int main(int argc, char **argv)
{
    for (int count : qvbench::trackCounts(argc, argv))
        run(count);
    return 0;
}
