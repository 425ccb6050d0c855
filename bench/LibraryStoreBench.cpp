// Library store and duplicate detection at 10,000 and 100,000 generated tracks: full save,
// unchanged re-save, one-track change, load, restore, the read-and-parse limit, and
// findDuplicates. Files exist as sparse placeholders so every bookmark resolves.
// Timings other than the first save and the bookmarks are the best of three runs.
// Usage: bench_LibraryStoreBench [track counts...]   (default: 10000 100000)

#include "Core/Models/LibraryStoreSchema.h"
#include "Core/Services/DuplicateDetector.h"
#include "Core/Services/LibraryPersistenceStore.h"
#include "Platform/Sqlite.h"

#include "bench/BenchTiming.h"
#include "support/AsyncTest.h"
#include "support/LibraryStoreFixtures.h"

#include <QCoreApplication>
#include <QJsonDocument>
#include <QTemporaryDir>

#include <algorithm>
#include <clocale>
#include <cstdio>
#include <functional>
#include <utility>

#include <sys/resource.h>

using namespace qv;

namespace {

using qvbench::seconds;

// The best of a few runs, in seconds.
double bestOf(int runs, const std::function<void()> &work)
{
    return qvbench::bestOf(runs, &seconds, work);
}

// The best of a few runs of what measured measures.
double bestMeasured(int runs, const std::function<double()> &measured)
{
    double best = 1e30;
    for (int i = 0; i < runs; ++i)
        best = std::min(best, measured());
    return best;
}

// The CPU time of every thread of the process while work runs, in seconds.
double processCpu(const std::function<void()> &work)
{
    const auto now = [] {
        rusage usage{};
        getrusage(RUSAGE_SELF, &usage);
        return double(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) + double(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
    };
    const double start = now();
    work();
    return now() - start;
}

// The floor for a load: the same rows read and their JSON parsed, nothing else.
void readAndParseLimit(const QString &path, qsizetype expected)
{
    [&] {
        auto db = qv::sql::Connection::open(path, qv::sql::OpenMode::readOnly);
        auto rows = db.prepare(QStringLiteral("SELECT payload FROM %1 ORDER BY %2")
                                   .arg(LibraryStoreSchema::trackEntity, LibraryStoreSchema::orderColumn));
        qsizetype parsed = 0;
        while (rows.step())
            parsed += QJsonDocument::fromJson(rows.columnBlob(0)).isObject() ? 1 : 0;
        if (parsed != expected)
            std::fprintf(stderr, "limit: parsed %lld of %lld rows\n", qlonglong(parsed), qlonglong(expected));
    }();
}

void run(int count)
{
    QTemporaryDir dir;
    const QString folder = dir.filePath(QStringLiteral("Music"));
    const QString path = dir.filePath(QStringLiteral("Quorvel/library.sqlite"));

    LibraryPersistenceSnapshot snapshot;
    QList<QUrl> urls;
    snapshot.tracks.reserve(count);
    for (int i = 0; i < count; ++i) {
        AudioFile track = qvtest::makeLibraryTrack(i, folder);
        // Sparse files of distinct sizes, like real audio files, but taking no space.
        qvtest::writePlaceholder(track, 3000000 + i * 7);
        urls.append(track.url);
        snapshot.tracks.append(PersistedLibraryTrack{track, std::nullopt});
    }
    // A few duplicates the detector has to find (same artist and title, other files).
    for (int i = 0; i < count / 100; ++i) {
        AudioFile copy = snapshot.tracks[i].audioFile;
        copy.id = QUuid::createUuid();
        copy.url = QUrl::fromLocalFile(copy.url.toLocalFile() + QStringLiteral(".copy.mp3"));
        qvtest::writePlaceholder(copy, 1000 + i);
        snapshot.tracks[count - 1 - i].audioFile = copy;
    }
    for (int i = 0; i < 20; ++i)
        snapshot.sourceBookmarks.append(QByteArray(80, char('a' + i)));

    LibraryPersistenceStore store(path);
    QHash<QUrl, QByteArray> bookmarks;
    const double makeBookmarks = seconds([&] { bookmarks = qvtest::awaitTask(store.bookmarkData(urls), std::chrono::minutes(10)); });
    for (PersistedLibraryTrack &t : snapshot.tracks)
        t.bookmarkData = bookmarks.value(t.audioFile.url);

    const double fullSave = seconds([&] { qvtest::awaitTask(store.save(snapshot), std::chrono::minutes(10)); });
    const double reSave = bestOf(3, [&] { qvtest::awaitTask(store.save(snapshot), std::chrono::minutes(10)); });
    // The same save with the bookmarks held packed beside the tracks, as the library saves
    // them, and the CPU time of both (every thread of the process).
    LibraryPersistenceSnapshot packed{snapshot.sourceBookmarks, snapshot.tracks};
    for (PersistedLibraryTrack &t : packed.tracks) {
        if (t.bookmarkData)
            packed.trackBookmarks.insert(t.audioFile.id, *std::exchange(t.bookmarkData, std::nullopt));
    }
    const double reSaveCpu = bestMeasured(3, [&] { return processCpu([&] { qvtest::awaitTask(store.save(snapshot), std::chrono::minutes(10)); }); });
    const double reSavePacked = bestOf(3, [&] { qvtest::awaitTask(store.save(packed), std::chrono::minutes(10)); });
    const double reSavePackedCpu = bestMeasured(3, [&] { return processCpu([&] { qvtest::awaitTask(store.save(packed), std::chrono::minutes(10)); }); });
    int change = 0;
    const double oneChange = bestOf(3, [&] {
        snapshot.tracks[count / 2].audioFile.metadata.title = QStringLiteral("Changed title %1").arg(++change);
        qvtest::awaitTask(store.save(snapshot), std::chrono::minutes(10));
    });

    std::optional<LibraryPersistenceSnapshot> loaded;
    const double load = bestOf(3, [&] { loaded = qvtest::awaitTask(store.load(), std::chrono::minutes(10)); });
    LibraryRestorationResult restored;
    const double restore = bestOf(3, [&] { restored = qvtest::awaitTask(store.restore(*loaded), std::chrono::minutes(10)); });
    const double limit = bestOf(3, [&] { readAndParseLimit(path, count); });

    QList<AudioFile> library;
    library.reserve(restored.tracks.size());
    for (const auto &t : restored.tracks)
        library.append(t.audioFile);
    QList<DuplicateGroup> groups;
    const DuplicateDetector detector;
    const double duplicates = bestOf(3, [&] { groups = detector.findDuplicates(library); });

    const bool intact = loaded && loaded->tracks.size() == count && restored.unavailableCount == 0
        && restored.tracks.size() == count && *loaded == snapshot;
    std::printf("\n%d tracks (%s; %lld duplicate groups)\n", count, intact ? "round trip intact" : "ROUND TRIP BROKEN",
                qlonglong(groups.size()));
    std::printf("  %-34s %9.3f s\n", "bookmarks made", makeBookmarks);
    std::printf("  %-34s %9.3f s\n", "full save", fullSave);
    std::printf("  %-34s %9.3f s   (goal < 0.5 s at 100k)\n", "unchanged re-save", reSave);
    std::printf("  %-34s %9.3f s, CPU %.3f s\n", "unchanged re-save, packed", reSavePacked, reSavePackedCpu);
    std::printf("  %-34s %9.3f s\n", "unchanged re-save CPU", reSaveCpu);
    std::printf("  %-34s %9.3f s   (goal < 0.5 s at 100k)\n", "one-track change", oneChange);
    std::printf("  %-34s %9.3f s\n", "load", load);
    std::printf("  %-34s %9.3f s\n", "restore", restore);
    std::printf("  %-34s %9.3f s\n", "limit: read rows + parse JSON", limit);
    std::printf("  %-34s %9.2f x   (goal <= 2 x)\n", "load + restore / limit", (load + restore) / limit);
    std::printf("  %-34s %9.3f s   (goal < 0.3 s at 100k)\n", "findDuplicates", duplicates);
    std::fflush(stdout);
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    std::setlocale(LC_NUMERIC, "C");
    const QList<int> counts = qvbench::trackCounts(argc, argv);
    for (int count : counts)
        run(count);
    return 0;
}
