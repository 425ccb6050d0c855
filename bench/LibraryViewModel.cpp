// Main-thread cost of the library view model at a large library: the restore's steps, one
// call of the track filter, and each main-thread step of an import of one file (the merges
// with the search index rebuild, the save snapshot, the duplicate groups). The services are
// in-memory stand-ins that answer on the next turn of the event loop, as real services answer
// on a later turn, so each step is a turn of its own and every measured gap is main-thread work.
//
// usage: bench_LibraryViewModel [TRACKS]   (default 100000)

#include "Platform/Allocator.h"
#include "App/AppViewModel.h"
#include "Platform/Async.h"

#include "support/AsyncTest.h"
#include "support/LibraryStoreFixtures.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QTimer>

#include <algorithm>
#include <clocale>
#include <cstdlib>
#include <ctime>
#include <cstdio>
#include <vector>

using namespace qv;

namespace {

QElapsedTimer clock_;
std::vector<std::pair<const char *, double>> marks;
// The same marks in processor time of the main thread (every mark is set there), which a
// loaded machine disturbs far less than the wall clock.
std::vector<double> cpuMarks;

double mainThreadCpuMilliseconds()
{
    timespec now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return double(now.tv_sec) * 1e3 + double(now.tv_nsec) / 1e6;
}

void mark(const char *name)
{
    marks.emplace_back(name, clock_.nsecsElapsed() / 1e6);
    cpuMarks.push_back(mainThreadCpuMilliseconds());
}

struct World {
    LibraryPersistenceSnapshot stored;
};

class Scanner final : public LibraryScanning {
public:
    QCoro::Task<AudioLibraryScanResult> scan(QList<QUrl> urls) override
    {
        mark("scan");
        co_await qv::NextEventLoopTurn{};
        co_return AudioLibraryScanResult{urls, 0};
    }
};

class Technical final : public TechnicalMetadataReading {
public:
    QCoro::Task<QList<AudioTechnicalMetadataResult>> analyze(QList<QUrl> urls) override
    {
        mark("technical");
        co_await qv::NextEventLoopTurn{};
        QList<AudioTechnicalMetadataResult> out;
        for (const QUrl &url : urls) {
            AudioAnalysis analysis;
            analysis.duration = 180;
            analysis.codec = AudioCodec::wav;
            out.append({url, analysis});
        }
        co_return out;
    }
};

class Tags final : public TagReading {
public:
    QCoro::Task<QList<AudioMetadataReadResult>> read(QList<AudioFile> files) override
    {
        mark("tags");
        co_await qv::NextEventLoopTurn{};
        QList<AudioMetadataReadResult> out;
        for (const AudioFile &file : files) {
            AudioMetadata tags;
            tags.title = QStringLiteral("New track");
            out.append({file.id, tags});
        }
        co_return out;
    }
};

class Store final : public LibraryStorage {
public:
    explicit Store(World *world) : m_world(world) {}
    QCoro::Task<std::optional<LibraryPersistenceSnapshot>> load() override
    {
        mark("load");
        co_return m_world->stored;
    }
    QCoro::Task<LibraryRestorationResult> restore(LibraryPersistenceSnapshot snapshot) override
    {
        mark("restore");
        co_return LibraryRestorationResult{snapshot.tracks, 0, {}};
    }
    QCoro::Task<> save(LibraryPersistenceSnapshot) override
    {
        mark("save");
        co_await qv::NextEventLoopTurn{};
        co_return;
    }
    QCoro::Task<QHash<QUrl, QByteArray>> bookmarkData(QList<QUrl> urls) override
    {
        mark("bookmarks");
        co_await qv::NextEventLoopTurn{};
        QHash<QUrl, QByteArray> map;
        for (const QUrl &url : urls)
            map.insert(url, QByteArrayLiteral("bookmark"));
        co_return map;
    }

private:
    World *m_world;
};

// Wall (or with cpu, main-thread processor) milliseconds from a mark to the next mark of another name.
double gap(const char *from, const char *to, int occurrence = 1, bool cpu = false)
{
    double start = -1;
    int seen = 0;
    for (size_t i = 0; i < marks.size(); ++i) {
        const auto &[name, wall] = marks[i];
        const double at = cpu ? cpuMarks[i] : wall;
        if (start < 0 && std::string(name) == from && ++seen == occurrence)
            start = at;
        else if (start >= 0 && std::string(name) == to)
            return at - start;
    }
    return -1;
}
double cpuGap(const char *from, const char *to)
{
    return gap(from, to, 1, true);
}

} // namespace

int main(int argc, char **argv)
{
    // As the application does, so the figures are the ones it shows.
    qv::keepLargeBlocksInHeap();
    QCoreApplication app(argc, argv);
    std::setlocale(LC_NUMERIC, "C");
    const QStringList args = app.arguments().mid(1);
    const int count = args.isEmpty() ? 100000 : std::max(1, args[0].toInt());

    World world;
    world.stored.tracks.reserve(count);
    for (int i = 0; i < count; ++i)
        world.stored.tracks.append({qvtest::makeLibraryTrack(i, QStringLiteral("/bench/Music")), std::nullopt});

    AppViewModelServices services;
    services.libraryScanner = std::make_unique<Scanner>();
    services.technicalMetadataExtractor = std::make_unique<Technical>();
    services.metadataExtractor = std::make_unique<Tags>();
    services.libraryPersistenceStore = std::make_unique<Store>(&world);
    clock_.start();
    AppViewModel model(std::move(services));
    QObject::connect(&model, &AppViewModel::busyChanged, &model, [&] {
        if (!model.isRestoringLibrary() && gap("restore", "restored") < 0)
            mark("restored");
    });
    QObject::connect(&model, &AppViewModel::importFinished, &model, [] { mark("finished"); });
    qvtest::waitUntil([&] { return !model.isRestoringLibrary(); }, std::chrono::minutes(5));

    std::vector<double> filterTimes, folderTimes, rowTimes, filterCpu, rowCpu;
    // The broad query ("a" matches almost every track): its first call and its later ones.
    std::vector<double> broadTimes;
    qsizetype broadRows = 0;
    const QStringList queries = {QStringLiteral("a"), QStringLiteral("mix"), QStringLiteral("ü"),
                                 QStringLiteral("zzzz-not-there"), QStringLiteral("/bench/music/")};
    for (int round = 0; round < 5; ++round) {
        for (const QString &query : queries) {
            QElapsedTimer t;
            t.start();
            double cpu = mainThreadCpuMilliseconds();
            const auto rows = model.filteredLibrary(query, std::nullopt);
            filterTimes.push_back(t.nsecsElapsed() / 1e6);
            filterCpu.push_back(mainThreadCpuMilliseconds() - cpu);
            if (query == queries.front()) {
                broadTimes.push_back(filterTimes.back());
                broadRows = rows.size();
            }
            t.restart();
            const auto inFolder = model.filteredLibrary(query, QUrl::fromLocalFile(QStringLiteral("/bench/Music")));
            folderTimes.push_back(t.nsecsElapsed() / 1e6);
            t.restart();
            cpu = mainThreadCpuMilliseconds();
            const auto positions = model.filteredRows(query, std::nullopt);
            rowTimes.push_back(t.nsecsElapsed() / 1e6);
            rowCpu.push_back(mainThreadCpuMilliseconds() - cpu);
            if (positions.size() != rows.size())
                std::printf("unexpected row count\n");
            if (rows.size() < inFolder.size())
                std::printf("unexpected filter result\n");
        }
    }
    // Select-all over the whole library, then what each screen reads on a selection change.
    double selectAllTime = 0, selectedFilesTime = 0;
    {
        QElapsedTimer t;
        t.start();
        model.selectAll(model.library());
        selectAllTime = t.nsecsElapsed() / 1e6;
        t.restart();
        const auto selected = model.selectedAudioFiles();
        selectedFilesTime = t.nsecsElapsed() / 1e6;
        if (selected.size() != model.library().size())
            std::printf("unexpected selection\n");
        model.setSelectedAudioFileIDs({});
    }
    std::sort(filterTimes.begin(), filterTimes.end());
    std::sort(folderTimes.begin(), folderTimes.end());
    std::sort(rowTimes.begin(), rowTimes.end());
    std::sort(filterCpu.begin(), filterCpu.end());
    std::sort(rowCpu.begin(), rowCpu.end());

    // The background work of the restore (duplicate groups) ends before the import starts, as
    // it would while the user picks the files.
    qvtest::waitUntil([] { return false; }, std::chrono::seconds(5));

    // The longest stretch the main thread was busy: the largest gap between two turns of a
    // timer that fires on every turn of the event loop.
    double longestTurn = 0;
    QElapsedTimer sinceTick;
    QTimer heartbeat;
    heartbeat.setInterval(0);
    QObject::connect(&heartbeat, &QTimer::timeout, [&] {
        longestTurn = std::max(longestTurn, sinceTick.nsecsElapsed() / 1e6);
        sinceTick.restart();
    });
    sinceTick.start();
    heartbeat.start();
    model.handleFileImport({{QUrl::fromLocalFile(QStringLiteral("/bench/New/one more.wav"))}, std::nullopt});
    qvtest::waitUntil([&] { return gap("scan", "finished") >= 0; }, std::chrono::minutes(5));
    qvtest::waitUntil([] { return false; }, std::chrono::seconds(3));
    heartbeat.stop();

    double load[3] = {0, 0, 0};
    getloadavg(load, 3);
    std::printf("library of %d tracks (main-thread steps, ms; load average %.2f %.2f %.2f)\n",
                int(model.library().size()), load[0], load[1], load[2]);
    std::printf("%-46s %10s %10s\n", "", "wall", "main cpu");
    std::printf("%-46s %10.1f %10.1f\n", "restore: library, index, duplicate groups", gap("restore", "restored"),
                cpuGap("restore", "restored"));
    std::printf("%-46s %10.2f %10.2f\n", "filteredLibrary, median of 25 queries", filterTimes[filterTimes.size() / 2],
                filterCpu[filterCpu.size() / 2]);
    std::printf("%-46s %10.2f %10.2f\n", "filteredLibrary, worst of 25 queries", filterTimes.back(), filterCpu.back());
    std::printf("%-46s %10.2f\n", "filteredLibrary in a folder, median", folderTimes[folderTimes.size() / 2]);
    std::printf("filteredLibrary \"a\" (%lld rows): first call %.2f, later calls worst %.2f\n",
                static_cast<long long>(broadRows), broadTimes.front(),
                *std::max_element(broadTimes.begin() + 1, broadTimes.end()));
    std::printf("%-46s %10.2f\n", "selectAll of the whole library", selectAllTime);
    std::printf("%-46s %10.2f\n", "selectedAudioFiles of the whole library", selectedFilesTime);
    std::printf("%-46s %10.2f %10.2f\n", "filteredRows, median of 25 queries", rowTimes[rowTimes.size() / 2],
                rowCpu[rowCpu.size() / 2]);
    std::printf("%-46s %10.2f %10.2f\n", "filteredRows, worst of 25 queries", rowTimes.back(), rowCpu.back());
    std::printf("%-46s %10.1f %10.1f\n", "import: add new tracks + index", gap("scan", "technical"),
                cpuGap("scan", "technical"));
    std::printf("%-46s %10.1f %10.1f\n", "import: merge technical data + index", gap("technical", "tags"),
                cpuGap("technical", "tags"));
    std::printf("%-46s %10.1f %10.1f\n", "import: merge tags + index", gap("tags", "bookmarks"),
                cpuGap("tags", "bookmarks"));
    std::printf("%-46s %10.1f\n", "import: bookmarks + save snapshot (wall)", gap("bookmarks", "save"));
    std::printf("%-46s %10.1f %10.1f\n", "import: summary + duplicate groups", gap("save", "finished"),
                cpuGap("save", "finished"));
    std::printf("%-46s %10.1f\n", "import: longest main-thread turn", longestTurn);
    return 0;
}
