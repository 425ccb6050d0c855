// The main thread of the library view model over a large library with the real services: the
// store, the scanner, the technical and tag readers and the folder watcher, over generated
// files. A 5 ms heartbeat on the main thread measures the longest turn of each operation:
// start-up and restore of a saved library of TRACKS tracks, a search, watch start on a tree of
// folders, an import of NEWFILES new files, a rescan that finds nothing new (after a change in
// the watched folder), a rescan that adds one file, select-all, and removing every track; and
// the resident memory after the restore and a search, after the import and after the one-file
// rescan, with what the heaps hold in use then, and the peak. With the widgets of the window (under the offscreen
// platform unless another is set): the duplicates screen over GROUPS pairs of the restored
// tracks (shown, settled, scrolled to the middle, one group trashed away), and a player
// selection of a new file (the load until the duration is known).
//
// usage: bench_LargeLibraryBench [TRACKS [NEWFILES [COVERS [GROUPS]]]]
//        (default 100000 50000 3000 20000)
//        bench_LargeLibraryBench --watch-only [NEWFILES]
// --watch-only makes only the new files' tree and measures only its watch start, warm and then
// (with QV_BENCH_COLD_WATCH=1) cold.
//
// The new files are one tiny tagged MP3 made once with the ffmpeg program and written again
// into many folders (five a folder); the saved library's files are sparse placeholders. COVERS
// of the saved tracks, spread over the library, have a cover: a small JPEG of their own.

#include "Platform/Allocator.h"
#include "Platform/FileUrl.h"
#include "App/AppViewModel.h"
#include "Core/Audio/AudioPlayerEngine.h"
#include "Features/Duplicates/DuplicatesView.h"
#include "Core/Services/FolderWatcher.h"
#include "Core/Services/LibraryPersistenceStore.h"
#include "Platform/UserDefaults.h"

#include "support/AsyncTest.h"
#include "support/LibraryStoreFixtures.h"
#include "support/TemporaryProfile.h"

#include <QApplication>
#include <QScrollBar>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QImage>
#include <QProcess>
#include <QTimer>

#include <algorithm>
#include <clocale>
#include <ctime>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>
#include <vector>

#include <fcntl.h>
#include <malloc.h>
#include <unistd.h>

using namespace qv;
using namespace std::chrono_literals;

namespace {

// --- memory ---

qint64 statusKilobytes(const char *field)
{
    QFile f(QStringLiteral("/proc/self/status"));
    if (!f.open(QIODevice::ReadOnly))
        return -1;
    const QByteArray prefix = QByteArray(field) + ':';
    for (const QByteArray &line : f.readAll().split('\n')) {
        if (line.startsWith(prefix))
            return line.mid(prefix.size()).trimmed().split(' ').value(0).toLongLong();
    }
    return -1;
}

// What the allocator's heaps hold: the bytes in use by live blocks, and those mapped but free
// (kept by the heaps, not given back to the system). Resident memory well above the bytes in
// use is memory the program no longer holds.
struct HeapFigures {
    double inUseMB = 0;
    double freeMB = 0;
};

HeapFigures heapFigures()
{
    const struct mallinfo2 info = mallinfo2();
    return {double(info.uordblks + info.hblkhd) / (1 << 20), double(info.fordblks) / (1 << 20)};
}

// The processor time of every thread of this process (user and system), in seconds.
double processCpuSeconds()
{
    timespec now{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
    return double(now.tv_sec) + double(now.tv_nsec) / 1e9;
}

double threadCpuMilliseconds()
{
    timespec now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return double(now.tv_sec) * 1e3 + double(now.tv_nsec) / 1e6;
}

// --- the heartbeat: the longest gap between two ticks, per operation ---

class Heartbeat {
public:
    Heartbeat()
    {
        m_timer.setTimerType(Qt::PreciseTimer);
        m_timer.setInterval(5);
        QObject::connect(&m_timer, &QTimer::timeout, [this] { tick(); });
        m_since.start();
        m_timer.start();
    }
    // Gaps from now on count for this operation (and, for the finer table, this step).
    void operation(const std::string &name)
    {
        tick();
        m_operation = name;
        m_step.clear();
        if (!m_longest.count(name))
            m_order.push_back(name);
        m_longest[name];
    }
    void step(const std::string &name) { m_step = name; }
    void tick()
    {
        const double gap = double(m_since.nsecsElapsed()) / 1e6;
        m_since.restart();
        const double cpuNow = threadCpuMilliseconds();
        const double cpu = cpuNow - m_cpuAtTick;
        m_cpuAtTick = cpuNow;
        if (m_operation.empty())
            return;
        timespec now{};
        clock_gettime(CLOCK_MONOTONIC, &now);
        const double endsAt = double(now.tv_sec) + double(now.tv_nsec) / 1e9;
        const auto note = [&](Longest &longest) {
            if (gap > longest.wall) {
                longest.wall = gap;
                longest.wallTurnEndsAt = endsAt;
            }
            if (cpu > longest.cpu) {
                longest.cpu = cpu;
                longest.cpuTurnEndsAt = endsAt;
            }
        };
        note(m_longest[m_operation]);
        if (!m_step.empty())
            note(m_stepLongest[m_operation + ": " + m_step]);
    }
    // The longest gap on the wall clock, and the most processor time the main thread spent
    // between two ticks: on a loaded machine the wall clock also counts the time the thread
    // waited for a processor, the processor time only its own work.
    struct Longest {
        double wall = 0;
        double cpu = 0;
        // When the turn of the most processor time ended (CLOCK_MONOTONIC, seconds), to find
        // it in a profile of the main thread.
        double cpuTurnEndsAt = 0;
        // The same for the longest turn on the wall clock.
        double wallTurnEndsAt = 0;
    };
    const std::vector<std::string> &order() const { return m_order; }
    Longest longest(const std::string &name) const { return m_longest.at(name); }
    const std::map<std::string, Longest> &steps() const { return m_stepLongest; }

private:
    QTimer m_timer;
    QElapsedTimer m_since;
    std::string m_operation;
    std::string m_step;
    std::vector<std::string> m_order;
    std::map<std::string, Longest> m_longest;
    std::map<std::string, Longest> m_stepLongest;
    double m_cpuAtTick = threadCpuMilliseconds();
};

// --- fixtures ---

// The saved library: TRACKS tracks with placeholder files and their bookmarks, `covers` of them
// with a cover file.
void prepareStore(const QString &storePath, const QString &music, int count, int covers)
{
    LibraryPersistenceSnapshot snapshot;
    QList<QUrl> urls;
    snapshot.tracks.reserve(count);
    const QString artwork = music + QStringLiteral("/Artwork");
    QDir().mkpath(artwork);
    QImage cover(300, 300, QImage::Format_RGB32);
    const int coverEvery = covers > 0 ? std::max(1, count / covers) : 0;
    int covered = 0;
    for (int i = 0; i < count; ++i) {
        AudioFile track = qvtest::makeLibraryTrack(i, music);
        // Identifiers that look random, as the application's own (random) ones do: the
        // fixture's sequential ones fall into one run of buckets of Qt's hash of QUuid, which
        // makes every set and map of them quadratic.
        track.id = QUuid::createUuidV5(QUuid(QStringLiteral("{6d0f8f1e-2b7c-4c55-9a4e-3f1f4b8e2a10}")),
                                       QString::number(i));
        track.metadata.artworkLocation.reset();
        if (coverEvery > 0 && i % coverEvery == 0 && covered < covers) {
            const QString path = artwork + u'/' + track.id.toString(QUuid::WithoutBraces).toUpper() + QStringLiteral(".jpg");
            cover.fill(QColor::fromHsv(i % 360, 160, 200));
            if (cover.save(path, "JPEG", 80)) {
                track.metadata.artworkLocation = qv::fileUrl(path);
                ++covered;
            }
        }
        qvtest::writePlaceholder(track, 3000000 + qint64(i) * 7);
        urls.append(track.url);
        snapshot.tracks.append(PersistedLibraryTrack{track, std::nullopt});
    }
    LibraryPersistenceStore store(storePath);
    const QHash<QUrl, QByteArray> bookmarks = qvtest::awaitTask(store.bookmarkData(urls), 20min);
    for (PersistedLibraryTrack &t : snapshot.tracks)
        t.bookmarkData = bookmarks.value(t.audioFile.url);
    qvtest::awaitTask(store.save(snapshot), 20min);
}

QByteArray tinyTaggedMp3(const QString &folder)
{
    const QString path = folder + QStringLiteral("/tiny.mp3");
    QProcess ffmpeg;
    ffmpeg.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    ffmpeg.start(QStringLiteral("ffmpeg"),
                 {QStringLiteral("-hide_banner"), QStringLiteral("-loglevel"), QStringLiteral("error"),
                  QStringLiteral("-y"), QStringLiteral("-f"), QStringLiteral("lavfi"), QStringLiteral("-i"),
                  QStringLiteral("sine=frequency=440:duration=0.3:sample_rate=22050"), QStringLiteral("-ac"),
                  QStringLiteral("1"), QStringLiteral("-b:a"), QStringLiteral("32k"), QStringLiteral("-metadata"),
                  QStringLiteral("title=Bench tone"), QStringLiteral("-metadata"), QStringLiteral("artist=Bench"),
                  path});
    ffmpeg.waitForFinished(120000);
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        return {};
    return f.readAll();
}

// NEWFILES copies of the tiny file, five a folder, in folders of 100 below 100 (about
// NEWFILES / 5 folders).
int writeNewFiles(const QString &root, int count, const QByteArray &bytes)
{
    int written = 0;
    for (int i = 0; i < count; ++i) {
        const int folder = i / 5;
        const QString dir = root + QStringLiteral("/set%1/album%2").arg(folder / 100, 3, 10, QLatin1Char('0'))
                                .arg(folder % 100, 2, 10, QLatin1Char('0'));
        if (i % 5 == 0)
            QDir().mkpath(dir);
        const QByteArray path = QFile::encodeName(dir + QStringLiteral("/tone %1.mp3").arg(i));
        const int fd = ::open(path.constData(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
        if (fd < 0)
            continue;
        if (::write(fd, bytes.constData(), size_t(bytes.size())) == bytes.size())
            ++written;
        ::close(fd);
    }
    return written;
}

class FixedChooser final : public FileChoosing {
public:
    explicit FixedChooser(QUrl folder) : m_folder(std::move(folder)) {}
    void chooseFolder(const QString &, std::function<void(std::optional<QUrl>)> done) override { done(m_folder); }

private:
    QUrl m_folder;
};

// The duplicates screen's side of the view model: pairs of real library records.
class BenchDuplicates final : public DuplicatesModel {
public:
    QList<DuplicateGroup> duplicateGroups() const override { return groups; }
    void moveTrackToTrash(const QUuid &id) override
    {
        groups.removeIf([&](const DuplicateGroup &g) {
            return std::any_of(g.tracks.cbegin(), g.tracks.cend(), [&](const AudioFile &t) { return t.id == id; });
        });
        emit duplicateGroupsChanged();
    }
    QList<DuplicateGroup> groups;
};

// The duplicates screen over `count` pairs of the library's tracks: shown until it shows every
// group, scrolled to the middle, and one group trashed away. Returns the seconds until shown.
double duplicatesScreen(Heartbeat &beat, const QList<AudioFile> &library, int count)
{
    const std::string name = "duplicates screen (" + std::to_string(count) + " groups)";
    beat.operation("(duplicates fixture)");
    BenchDuplicates model;
    for (qsizetype i = 0; i + 1 < library.size() && model.groups.size() < count; i += 2)
        model.groups.append(DuplicateGroup{QUuid::createUuid(), {library[i], library[i + 1]}});
    beat.operation(name);
    QElapsedTimer clock;
    clock.start();
    beat.step("first show");
    auto view = std::make_unique<DuplicatesView>(model, Localization::shared());
    view->resize(1200, 800);
    view->show();
    view->grab();
    beat.step("rows applied");
    qvtest::waitUntil([&] { return view->isSettled(); }, 10min);
    const double shown = clock.elapsed() / 1000.0;
    beat.step("scroll to the middle");
    QScrollBar *bar = view->listView()->verticalScrollBar();
    bar->setValue(bar->maximum() / 2);
    view->grab();
    qvtest::waitUntil([] { return false; }, 500ms);
    beat.step("a group trashed away");
    if (!model.groups.isEmpty())
        model.moveTrackToTrash(model.groups[model.groups.size() / 2].tracks.first().id);
    qvtest::waitUntil([&] { return view->isSettled(); }, 10min);
    view->grab();
    qvtest::waitUntil([] { return false; }, 500ms);
    beat.step({});
    beat.operation("(duplicates screen closed)");
    view.reset();
    return shown;
}

// A selection in the player: the track's load until its duration is known.
void playerSelection(Heartbeat &beat, const QUrl &track)
{
    beat.operation("player selection");
    AudioPlayerEngine engine;
    engine.load(track);
    qvtest::waitUntil([&] { return engine.duration() > 0; }, 2min);
    qvtest::waitUntil([] { return false; }, 200ms);
    std::printf("player selection: duration %.2f s known\n", engine.duration());
    beat.operation("(player closed)");
}

// The longest main-thread turn of each operation, beside the goal.
void printOperations(const Heartbeat &beat)
{
    std::printf("%-54s %12s %12s %8s\n", "operation: longest main-thread turn", "wall", "main cpu", "goal");
    for (const std::string &name : beat.order()) {
        if (name == "end" || name.front() == '(')
            continue;
        const Heartbeat::Longest l = beat.longest(name);
        std::printf("%-54s %9.1f ms %9.1f ms %5d ms\n", name.c_str(), l.wall, l.cpu, 50);
    }
}

double loadAverage()
{
    double load[3] = {0, 0, 0};
    getloadavg(load, 3);
    return load[0];
}

// QV_BENCH_COLD_WATCH=1: the page cache is dropped (as root), so the watch start that follows
// reads the tree's folders from the disk: the cold case. Returns whether it was asked for. The
// drop itself (which writes back what is dirty first) counts for no operation.
bool dropPageCacheWhenAsked(Heartbeat &beat)
{
    if (!qEnvironmentVariableIsSet("QV_BENCH_COLD_WATCH"))
        return false;
    beat.operation("(page cache drop)");
    ::sync();
    QFile drop(QStringLiteral("/proc/sys/vm/drop_caches"));
    const bool dropped = drop.open(QIODevice::WriteOnly) && drop.write("3\n") == 2;
    drop.close();
    std::printf("page cache %s before the watch start\n", dropped ? "dropped" : "could not be dropped");
    std::fflush(stdout);
    return true;
}

// Watch start of the new files' tree, on its own (the view model's auto-import does the same).
void watchStart(Heartbeat &beat, const std::string &operation, const QString &incoming)
{
    beat.operation(operation);
    FolderWatcher watcher;
    watcher.start(QUrl::fromLocalFile(incoming), [] {});
    qvtest::waitUntil([] { return false; }, 2s);
    watcher.stop();
}

// --watch-only: the watch start of the new files' tree alone, warm and then cold.
int watchOnly(const QString &home, int newCount)
{
    const QString incoming = home + QStringLiteral("/Incoming");
    std::printf("preparing %d new files (load average %.2f)\n", newCount, loadAverage());
    std::fflush(stdout);
    QDir().mkpath(incoming);
    const QByteArray tiny = tinyTaggedMp3(home);
    if (tiny.isEmpty() || writeNewFiles(incoming, newCount, tiny) != newCount) {
        std::printf("preparing the fixtures failed\n");
        return 1;
    }
    Heartbeat beat;
    const double loadBefore = loadAverage();
    watchStart(beat, "watch start (warm)", incoming);
    if (dropPageCacheWhenAsked(beat))
        watchStart(beat, "watch start", incoming);
    beat.operation("end");
    std::printf("\nload average %.2f before, %.2f after\n\n", loadBefore, loadAverage());
    printOperations(beat);
    std::fflush(stdout);
    return 0;
}

} // namespace

// The fixtures, made in a process of their own so that its memory does not count.
int prepare(const QString &home, int trackCount, int newCount, int covers)
{
    const QString music = home + QStringLiteral("/Music");
    const QString incoming = home + QStringLiteral("/Incoming");
    QDir().mkpath(music);
    QDir().mkpath(incoming);
    prepareStore(home + QStringLiteral("/library.store"), music, trackCount, covers);
    const QByteArray tiny = tinyTaggedMp3(home);
    if (tiny.isEmpty()) {
        std::printf("the ffmpeg program made no file\n");
        return 1;
    }
    return writeNewFiles(incoming, newCount, tiny) == newCount ? 0 : 1;
}

int main(int argc, char **argv)
{
    qv::keepLargeBlocksInHeap();
    const QString home = qvtest::useTemporaryProfile("qv-large-library-bench");
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    std::setlocale(LC_NUMERIC, "C");
    QStringList args = app.arguments().mid(1);
    if (args.value(0) == QStringLiteral("--prepare"))
        return prepare(args.value(1), args.value(2).toInt(), args.value(3).toInt(), args.value(4).toInt());
    if (args.value(0) == QStringLiteral("--watch-only"))
        return watchOnly(home, args.size() > 1 ? std::max(1, args[1].toInt()) : 50000);
    // --restore-only FOLDER: only the start-up, the restore and a search, over fixtures kept in
    // FOLDER (made there on the first run), for looking at the memory with a profiler.
    const bool restoreOnly = args.value(0) == QStringLiteral("--restore-only");
    const QString fixtures = restoreOnly ? args.value(1) : home;
    if (restoreOnly)
        args = args.mid(2);
    const int trackCount = args.size() > 0 ? std::max(1, args[0].toInt()) : 100000;
    const int newCount = args.size() > 1 ? std::max(1, args[1].toInt()) : 50000;
    const int coverCount = args.size() > 2 ? std::max(0, args[2].toInt()) : 3000;
    const int groupCount = args.size() > 3 ? std::max(0, args[3].toInt()) : 20000;

    const QString incoming = fixtures + QStringLiteral("/Incoming");
    const QString storePath = fixtures + QStringLiteral("/library.store");

    QElapsedTimer clock;
    clock.start();
    std::printf("preparing %d saved tracks (%d with a cover) and %d new files (load average %.2f)\n", trackCount,
                coverCount, newCount, loadAverage());
    std::fflush(stdout);
    if (!restoreOnly || !QFile::exists(storePath)) {
        QDir().mkpath(fixtures);
        QProcess child;
        child.setProcessChannelMode(QProcess::ForwardedChannels);
        child.start(QCoreApplication::applicationFilePath(),
                    {QStringLiteral("--prepare"), fixtures, QString::number(trackCount), QString::number(newCount),
                     QString::number(coverCount)});
        if (!child.waitForFinished(60 * 60 * 1000) || child.exitCode() != 0) {
            std::printf("preparing the fixtures failed\n");
            return 1;
        }
    }
    const int written = newCount;
    std::printf("prepared in %.1f s\n", clock.elapsed() / 1000.0);
    std::fflush(stdout);
    // The page cache keeps what was just written, so "watch start" here is the warm case.

    Heartbeat beat;
    const double loadBefore = loadAverage();
    clock.restart();

    // Start-up and restore.
    beat.operation("start-up and restore");
    AppViewModelServices services = AppViewModelServices::makeDefault(storePath);
    services.fileChooser = std::make_unique<FixedChooser>(QUrl::fromLocalFile(incoming));
    auto model = std::make_unique<AppViewModel>(std::move(services));
    qvtest::waitUntil([&] { return !model->isRestoringLibrary(); }, 10min);
    const double restoredSeconds = clock.elapsed() / 1000.0;
    const qsizetype restored = model->library().size();
    // The duplicate groups follow on the worker; let them land (they change nothing shown when
    // they are the ones held, so no change signal marks their end).
    qvtest::waitUntil([&] { return !model->isComputingDuplicateGroups(); }, 2min);
    const double groupedSeconds = clock.elapsed() / 1000.0;
    qvtest::waitUntil([] { return false; }, 2s);
    const double restoreSeconds = clock.elapsed() / 1000.0;

    // A search, as the table asks for it (off the main thread for a library this large).
    beat.operation("search");
    qsizetype hits = 0;
    for (const QString &query : {QStringLiteral("a"), QStringLiteral("mix"), QStringLiteral("zzzz-none")}) {
        bool found = false;
        QTimer::singleShot(0, [&, query] {
            model->filteredRowsLater(query, std::nullopt, model.get(), [&](QList<qsizetype> rows) {
                hits += rows.size();
                found = true;
            });
        });
        qvtest::waitUntil([&] { return found; }, 5min);
        qvtest::waitUntil([] { return false; }, 200ms);
    }
    // Reading the memory figures is the bench's own work: it counts for no operation.
    beat.operation("(memory figures)");
    const qint64 residentAfterSearch = statusKilobytes("VmRSS");
    const qint64 peakAfterSearch = statusKilobytes("VmHWM");
    const HeapFigures heapAfterSearch = heapFigures();
    if (restoreOnly) {
        std::printf("%lld tracks restored in %.1f s; resident %.1f MB, peak %.1f MB\n", qlonglong(restored),
                    restoreSeconds, residentAfterSearch / 1024.0, peakAfterSearch / 1024.0);
        const Heartbeat::Longest l = beat.longest("start-up and restore");
        std::printf("restore done at %.1f s, duplicate groups at %.1f s; load average %.2f before, %.2f after\n",
                    restoredSeconds, groupedSeconds, loadBefore, loadAverage());
        std::printf("start-up and restore: longest turn %.1f ms (main cpu %.1f ms)\n", l.wall, l.cpu);
        if (qEnvironmentVariableIsSet("QV_BENCH_TURN_TIMES"))
            std::printf("  longest turn ended at %.6f (wall), %.6f (cpu)\n", l.wallTurnEndsAt, l.cpuTurnEndsAt);
        std::fflush(stdout);
        std::_Exit(0); // nothing is saved, nothing freed
    }

    const double duplicatesShownSeconds = duplicatesScreen(beat, model->library(), groupCount);
    std::printf("duplicates screen of %d groups shown in %.1f s\n", groupCount, duplicatesShownSeconds);
    std::fflush(stdout);

    dropPageCacheWhenAsked(beat);
    watchStart(beat, "watch start", incoming);

    // Import of the new files.
    beat.operation("import of new files");
    QElapsedTimer importClock;
    importClock.start();
    const double cpuBeforeImport = processCpuSeconds();
    bool imported = false;
    QObject::connect(model.get(), &AppViewModel::importFinished, [&] { imported = true; });
    QObject::connect(model.get(), &AppViewModel::busyChanged, [&] {
        if (model->isScanningLibrary())
            beat.step("scan and add");
        else if (model->isAnalyzingTechnicalMetadata())
            beat.step("technical reading");
        else if (model->isReadingMetadata())
            beat.step("tag reading");
        else
            beat.step("bookmarks, save, duplicates");
    });
    model->handleFileImport({{QUrl::fromLocalFile(incoming)}, std::nullopt});
    qvtest::waitUntil([&] { return imported; }, 60min);
    // The save and the duplicate groups run on after the run's end.
    qvtest::waitUntil([&] { return !model->isComputingDuplicateGroups(); }, 10min);
    qvtest::waitUntil([] { return false; }, 5s);
    beat.step({});
    const double importSeconds = importClock.elapsed() / 1000.0;
    const double importCpuSeconds = processCpuSeconds() - cpuBeforeImport;
    const qsizetype afterImport = model->library().size();
    const qint64 residentAfterImport = statusKilobytes("VmRSS");
    const HeapFigures heapAfterImport = heapFigures();
    // QV_BENCH_EXIT_AFTER_IMPORT=1: ends here without freeing anything, so a heap profiler
    // lists everything the view model holds after the import as not freed.
    if (qEnvironmentVariableIsSet("QV_BENCH_EXIT_AFTER_IMPORT")) {
        std::printf("import of %d files: %.1f s, %.1f s processor time; resident after it %.1f MB, heap %.1f MB in use\n",
                    written, importSeconds, importCpuSeconds, residentAfterImport / 1024.0, heapAfterImport.inUseMB);
        std::fflush(stdout);
        // The fixtures go (nothing else runs the temporary profile's clean-up).
        if (!restoreOnly)
            QDir(home).removeRecursively();
        std::_Exit(0);
    }
    playerSelection(beat, QUrl::fromLocalFile(incoming + QStringLiteral("/set000/album00/tone 0.mp3")));

    // Auto-import on the same folder: watch start and a scan that finds nothing new, then a
    // change in the folder and its rescan.
    beat.operation("auto-import on (watch + scan)");
    imported = false;
    model->chooseAutoImportFolder();
    qvtest::waitUntil([&] { return imported; }, 20min);
    qvtest::waitUntil([] { return false; }, 2s);
    beat.operation("rescan after a change");
    imported = false;
    QFile note(incoming + QStringLiteral("/set000/notes.txt"));
    if (note.open(QIODevice::WriteOnly))
        note.write("not audio");
    note.close();
    qvtest::waitUntil([&] { return imported; }, 20min);
    qvtest::waitUntil([] { return false; }, 2s);
    // A change that adds one file: its rescan imports it.
    beat.operation("rescan adding one file");
    imported = false;
    QFile::copy(fixtures + QStringLiteral("/tiny.mp3"), incoming + QStringLiteral("/set000/one more.mp3"));
    qvtest::waitUntil([&] { return imported; }, 20min);
    qvtest::waitUntil([&] { return !model->isComputingDuplicateGroups(); }, 10min);
    qvtest::waitUntil([] { return false; }, 5s);
    const qint64 residentAfterRescan = statusKilobytes("VmRSS");
    const HeapFigures heapAfterRescan = heapFigures();
    model->setAutoImport(false);

    // Select-all and removing every track.
    beat.operation("select-all");
    QTimer::singleShot(0, [&] { model->selectAll(model->library()); });
    qvtest::waitUntil([&] { return model->selectedAudioFileIDs().size() == model->library().size(); }, 5min);
    qvtest::waitUntil([] { return false; }, 1s);
    const qsizetype selected = model->selectedAudioFileIDs().size();
    beat.operation("removing all");
    bool saved = false;
    QObject::connect(model.get(), &AppViewModel::librarySaved, [&](bool) { saved = true; });
    QTimer::singleShot(0, [&] { model->removeSelectedTracks(); });
    qvtest::waitUntil([&] { return saved; }, 20min);
    qvtest::waitUntil([] { return false; }, 2s);
    const qsizetype afterRemoval = model->library().size();
    beat.operation("end");
    const qint64 peakOverall = statusKilobytes("VmHWM");

    std::printf("\nlibrary of %lld restored tracks, %lld after the import of %d files (%.1f s, %.1f s processor "
                "time), %lld selected, %lld after removal; restore %.1f s\n",
                qlonglong(restored), qlonglong(afterImport), written, importSeconds, importCpuSeconds, qlonglong(selected),
                qlonglong(afterRemoval), restoreSeconds);
    std::printf("load average %.2f before, %.2f after; search hits %lld\n\n", loadBefore, loadAverage(),
                qlonglong(hits));
    printOperations(beat);
    for (const auto &[name, l] : beat.steps())
        std::printf("  %-52s %9.1f ms %9.1f ms\n", name.c_str(), l.wall, l.cpu);
    // QV_BENCH_TURN_TIMES=1: when each longest turn ended, for `perf record -k CLOCK_MONOTONIC`.
    if (qEnvironmentVariableIsSet("QV_BENCH_TURN_TIMES")) {
        for (const std::string &name : beat.order()) {
            if (name != "end" && name.front() != '(')
                std::printf("  longest turn of %s ended at %.6f\n", name.c_str(), beat.longest(name).cpuTurnEndsAt);
        }
        for (const auto &[name, l] : beat.steps())
            std::printf("  longest turn of %s ended at %.6f\n", name.c_str(), l.cpuTurnEndsAt);
    }
    std::printf("%-54s %9.1f MB %22d MB\n", "resident after restore and search", residentAfterSearch / 1024.0, 350);
    std::printf("%-54s %9.1f MB %22d MB\n", "peak resident up to then", peakAfterSearch / 1024.0, 400);
    std::printf("%-54s %9.1f MB\n", "resident after the import", residentAfterImport / 1024.0);
    std::printf("%-54s %9.1f MB\n", "resident after a rescan adding one file", residentAfterRescan / 1024.0);
    std::printf("%-54s %9.1f MB in use, %7.1f MB free in the heaps\n", "heap after restore and search",
                heapAfterSearch.inUseMB, heapAfterSearch.freeMB);
    std::printf("%-54s %9.1f MB in use, %7.1f MB free in the heaps\n", "heap after the import", heapAfterImport.inUseMB,
                heapAfterImport.freeMB);
    std::printf("%-54s %9.1f MB in use, %7.1f MB free in the heaps\n", "heap after a rescan adding one file",
                heapAfterRescan.inUseMB, heapAfterRescan.freeMB);
    std::printf("%-54s %9.1f MB\n", "peak resident over the whole run", peakOverall / 1024.0);
    std::fflush(stdout);
    model.reset();
    return 0;
}
