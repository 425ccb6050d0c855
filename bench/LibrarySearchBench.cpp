// The library's search index and track filter at generated library sizes: a full index build,
// the rebuild after adding one track and after editing one track's title, the update after a
// tag edit of 300 tracks (against the rebuild it replaces), filteredLibrary for a
// few query shapes (with and without a folder), and the folder tree. Timings are the best of
// several runs, in milliseconds.
// Usage: bench_LibrarySearchBench [track counts...]   (default: 10000 100000)

#include "Core/Library/LibraryFolderTree.h"
#include "Core/Library/LibrarySearchIndex.h"
#include "Platform/FileUrl.h"

#include "bench/BenchTiming.h"
#include "support/LibraryStoreFixtures.h"

#include <QCoreApplication>

#include <algorithm>
#include <clocale>
#include <cstdio>
#include <functional>

using namespace qv;

namespace {

using qvbench::milliseconds;

// The best of a few runs, in milliseconds.
double bestOf(int runs, const std::function<void()> &work)
{
    return qvbench::bestOf(runs, &milliseconds, work);
}

void row(const char *what, int count, double ms, const char *goal = "")
{
    std::printf("| %-44s | %7d | %9.2f | %-8s |\n", what, count, ms, goal);
}

void run(int count)
{
    const QString folder = QStringLiteral("/home/u/Music");
    QList<AudioFile> library;
    library.reserve(count);
    for (int i = 0; i < count; ++i)
        library.push_back(qvtest::makeLibraryTrack(i, folder));

    qv::LibrarySearchIndex index;
    row("full index build (empty index)", count, bestOf(3, [&] {
            qv::LibrarySearchIndex fresh;
            fresh.rebuild(library);
        }));
    index.rebuild(library);

    // The index holds `from`; only the rebuild to `to` is timed.
    const auto rebuildFrom = [&](const QList<AudioFile> &from, const QList<AudioFile> &to) {
        double best = 1e30;
        for (int i = 0; i < 5; ++i) {
            index.rebuild(from);
            best = std::min(best, milliseconds([&] { index.rebuild(to); }));
        }
        index.rebuild(from);
        return best;
    };
    QList<AudioFile> grown = library;
    grown.push_back(qvtest::makeLibraryTrack(count, folder));
    row("rebuild after adding one track", count + 1, rebuildFrom(library, grown), "< 50");
    QList<AudioFile> edited = library;
    edited[count / 2].metadata.title = QStringLiteral("Edited title");
    row("rebuild after editing one title", count, rebuildFrom(library, edited));
    row("rebuild of an unchanged library", count, rebuildFrom(library, library));
    // A tag run's progress save: the titles of 300 tracks spread over the library changed in
    // place, and the index only updated for them.
    {
        QList<AudioFile> retitled = library;
        std::vector<qsizetype> positions;
        for (qsizetype i = 0; i < 300 && i < count; ++i) {
            const qsizetype at = i * count / 300;
            retitled[at].metadata.title = QStringLiteral("Retitled %1").arg(i);
            positions.push_back(at);
        }
        row("rebuild after editing 300 titles", count, rebuildFrom(library, retitled));
        double best = 1e30;
        for (int i = 0; i < 5; ++i) {
            index.rebuild(library);
            best = std::min(best, milliseconds([&] { index.update(retitled, positions); }));
        }
        index.rebuild(library);
        row("update after editing 300 titles", count, best, "< 50");
    }

    const QUrl someFolder = qv::folderOfTrack(library.at(count / 3).url);
    const QUrl artistFolder = qv::parentFolder(someFolder);
    struct Query {
        const char *what;
        QString text;
        std::optional<QUrl> folder;
    };
    const Query queries[] = {
        {"filteredLibrary: empty query, whole library", QString(), std::nullopt},
        {"filteredLibrary: one letter (most tracks)", QStringLiteral("e"), std::nullopt},
        {"filteredLibrary: a word (some tracks)", QStringLiteral(" Sessions 1 "), std::nullopt},
        {"filteredLibrary: no match", QStringLiteral("zzzz-no-such-text"), std::nullopt},
        {"filteredLibrary: artist folder, empty query", QString(), artistFolder},
        {"filteredLibrary: artist folder and a word", QStringLiteral("echo"), artistFolder},
    };
    for (const auto &q : queries) {
        qsizetype shown = 0;
        const double ms = bestOf(7, [&] { shown = index.filteredLibrary(library, q.text, q.folder).size(); });
        row(q.what, count, ms, "< 10");
        if (!q.text.isEmpty()) {
            // The same search without copying the shown tracks out of the library.
            const double positions = bestOf(7, [&] { (void)index.matchingPositions(library, q.text, q.folder); });
            row("  matchingPositions of the same", count, positions);
        }
        std::fprintf(stderr, "  %s: %lld rows\n", q.what, qlonglong(shown));
    }
    // The generated library puts every track in a folder of its own, the worst case of the
    // tree; a usual library has about a dozen tracks per album folder.
    row("folderTree, one folder per track", count, bestOf(3, [&] { (void)qv::folderTree(library); }));
    QList<AudioFile> albums = library;
    for (int i = 0; i < count; ++i) {
        albums[i].url = qv::fileUrl(QStringLiteral("%1/Artist %2/Album %3/%4.mp3").arg(folder).arg(i / 1200).arg(i / 12).arg(i));
    }
    row("folderTree, 12 tracks per folder", count, bestOf(3, [&] { (void)qv::folderTree(albums); }));
    qv::FolderTreeCache cache;
    (void)cache.tree(albums);
    row("folderTree through the cache, unchanged", count, bestOf(3, [&] { (void)cache.tree(albums); }));
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    std::setlocale(LC_NUMERIC, "C");
    const QList<int> counts = qvbench::trackCounts(argc, argv);
    std::printf("| %-44s | %7s | %9s | %-8s |\n", "step", "tracks", "ms (best)", "goal ms");
    std::printf("|----------------------------------------------|---------|-----------|----------|\n");
    for (const int count : counts)
        run(count);
    return 0;
}
