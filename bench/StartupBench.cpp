// Start-up of the application with a saved library of 0, 10,000 and 100,000 tracks: from the
// process start to the first frame of the window, to the end of the splash, and to the library
// screen showing the restored tracks (while the library slot is a stand-in: to the end of the
// restore); and how late the splash's frames came (each is due 16 ms after the one before).
// Every case runs in a fresh process with its own home folder, on the offscreen platform.
//
// usage: bench_StartupBench [TRACKS...]   (default: 0 10000 100000)

#include "Platform/Allocator.h"
#include "App/AppViewModel.h"
#include "Program/QuorvelApp.h"
#include "Core/Services/LibraryPersistenceStore.h"
#include "Features/Main/ContentView.h"
#include "Features/Main/MainWindow.h"
#include "Features/Splash/SplashView.h"
#include "Platform/Paths.h"

#include "ProgramEnvironment.h"
#include "support/AsyncTest.h"
#include "support/LibraryStoreFixtures.h"

#include <QAbstractItemView>
#include <QApplication>
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QStyleFactory>
#include <QTemporaryDir>
#include <QTimer>

#include <algorithm>
#include <clocale>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <vector>

using namespace qv;

namespace {

constexpr double kFrameInterval = 16.0; // ms, the splash's frame timer

// Monotonic nanoseconds. The parent reads this just before it starts the child and passes the
// value as an argument, and the child measures against it; this works because CLOCK_MONOTONIC is
// the same clock in every process on the machine.
qint64 nowNs()
{
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return qint64(ts.tv_sec) * 1000000000 + ts.tv_nsec;
}

// --- child: a saved library of N tracks under $HOME ---

int prepare(int count, const QString &music)
{
    LibraryPersistenceSnapshot snapshot;
    QList<QUrl> urls;
    snapshot.tracks.reserve(count);
    for (int i = 0; i < count; ++i) {
        AudioFile track = qvtest::makeLibraryTrack(i, music);
        qvtest::writePlaceholder(track, 3000000 + qint64(i) * 7);
        urls.append(track.url);
        snapshot.tracks.append(PersistedLibraryTrack{track, std::nullopt});
    }
    LibraryPersistenceStore store(qv::libraryStorePath());
    // The bookmark data for every track is fetched in one task before the save. A track whose URL
    // is missing from the result gets an empty QByteArray from value(). The ten-minute limit
    // leaves room for 100,000 tracks.
    const QHash<QUrl, QByteArray> bookmarks = qvtest::awaitTask(store.bookmarkData(urls), std::chrono::minutes(10));
    for (PersistedLibraryTrack &t : snapshot.tracks)
        t.bookmarkData = bookmarks.value(t.audioFile.url);
    // With zero tracks nothing is saved, so the measured start finds no saved library at all.
    if (count > 0)
        qvtest::awaitTask(store.save(snapshot), std::chrono::minutes(10));
    return 0;
}

// --- child: the application's start, measured ---

class Probe : public QObject {
public:
    Probe(qint64 t0, int count) : m_t0(t0), m_count(count) {}

    double ms(qint64 t) const { return double(t - m_t0) / 1e6; }

    // Installed on the application object, so it sees the paint events of every object. It always
    // returns false, so the painting itself goes ahead unchanged.
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (event->type() != QEvent::Paint)
            return false;
        const qint64 t = nowNs();
        if (!m_firstFrame)
            m_firstFrame = t;
        // Splash paints are recorded only until splashFinished sets m_splashEnd, so the frame gaps
        // cover the splash alone.
        if (qobject_cast<qv::SplashView *>(watched) && !m_splashEnd)
            m_splashFrames.push_back(t);
        // Painting happens on an item view's viewport, whose parent is the view. The row count
        // must equal the saved count exactly. When the count is 0 this never fires, and the quit
        // check does not wait for it.
        if (m_restored && !m_shown) {
            // A table's viewport painting with every restored track in its model.
            if (auto *view = qobject_cast<QAbstractItemView *>(watched ? watched->parent() : nullptr))
                if (view->model() && view->model()->rowCount() == m_count)
                    m_shown = t;
        }
        return false;
    }

    // All times are nowNs readings, and 0 means the event has not happened yet.
    qint64 m_t0;
    int m_count;
    qint64 m_firstFrame = 0;
    qint64 m_splashEnd = 0;
    qint64 m_restored = 0;
    qint64 m_shown = 0;
    qsizetype m_restoredTracks = 0;
    std::vector<qint64> m_splashFrames;
};

int measure(qint64 t0, int count)
{
    // The child builds its own argc and argv, so the application never sees the --measure
    // arguments.
    int argc = 1;
    char name[] = "bench_StartupBench";
    char *argv[] = {name, nullptr};
    QApplication::setApplicationName(QStringLiteral("Quorvel"));
    QApplication::setOrganizationName(QStringLiteral("Quorvel"));
    QApplication app(argc, argv);
    QApplication::setStyle(QStyleFactory::create(QStringLiteral("Fusion")));
    std::setlocale(LC_NUMERIC, "C");

    Probe probe(t0, count);
    app.installEventFilter(&probe);
    QuorvelApp quorvel;
    AppViewModel &state = quorvel.appState();
    // busyChanged can fire many times. Only the first signal that finds the restore over records
    // the time and the library size.
    QObject::connect(&state, &AppViewModel::busyChanged, &probe, [&] {
        if (!probe.m_restored && !state.isRestoringLibrary()) {
            probe.m_restored = nowNs();
            probe.m_restoredTracks = state.library().size();
        }
    });
    qv::MainWindow &window = quorvel.openWindow();
    QObject::connect(window.contentView(), &qv::ContentView::splashFinished, &probe,
                     [&] { probe.m_splashEnd = nowNs(); });

    QTimer check;
    check.setInterval(20);
    QObject::connect(&check, &QTimer::timeout, &app, [&] {
        // The run ends once the splash is over and the library is either shown or empty. The
        // 180000 ms single shot quits in any case, and any time still unset then prints as -1.
        const bool libraryDone = probe.m_restored && (probe.m_shown || count == 0);
        if (probe.m_splashEnd && libraryDone)
            app.quit();
    });
    check.start();
    QTimer::singleShot(180000, &app, [&] { app.quit(); });
    app.exec();

    double worstLate = 0;
    int lateFrames = 0;
    for (std::size_t i = 1; i < probe.m_splashFrames.size(); ++i) {
        // The lateness of a frame is the gap since the previous frame minus 16 ms. For example,
        // paints at 100 ms and 182 ms make a frame 66 ms late, and it counts as over 50. A gap
        // shorter than 16 ms gives a negative value, which never raises worstLate because it
        // starts at 0.
        const double late = double(probe.m_splashFrames[i] - probe.m_splashFrames[i - 1]) / 1e6 - kFrameInterval;
        worstLate = std::max(worstLate, late);
        lateFrames += late > 50 ? 1 : 0;
    }
    auto at = [&](qint64 t) { return t ? probe.ms(t) : -1.0; };
    // The parent reads these eight fields by position, so their order must match the parsing in
    // main.
    std::printf("RESULT %.1f %.1f %.1f %.1f %.1f %d %zu %lld\n", at(probe.m_firstFrame), at(probe.m_splashEnd),
                at(probe.m_restored), at(probe.m_shown), worstLate, lateFrames, probe.m_splashFrames.size(),
                qlonglong(probe.m_restoredTracks));
    std::fflush(stdout);
    return 0;
}

// --- parent ---

QProcessEnvironment childEnvironment(const QString &home)
{
    return qvbench::ownHomeEnvironment(home, QStringLiteral("offscreen"));
}

QString runChild(const QStringList &arguments, const QString &home, qint64 *startNs = nullptr)
{
    QProcess child;
    // Each child gets an environment under its own home folder, with no XDG folders and no session
    // bus of the caller.
    child.setProcessEnvironment(childEnvironment(home));
    // stderr goes straight to the parent's stderr. stdout is captured and read at the end for the
    // RESULT line.
    child.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    child.setStandardInputFile(QProcess::nullDevice());
    QStringList args = arguments;
    const qint64 t0 = nowNs();
    if (startNs) {
        *startNs = t0;
        // The start time becomes the last argument, which is argv[3] in the --measure branch.
        args << QString::number(t0);
    }
    child.start(QCoreApplication::applicationFilePath(), args);
    // A child still running after 15 minutes is killed. Whatever it printed before that is still
    // returned.
    if (!child.waitForFinished(15 * 60 * 1000)) {
        child.kill();
        child.waitForFinished();
    }
    return QString::fromLocal8Bit(child.readAllStandardOutput());
}

QString loadAverage()
{
    QFile f(QStringLiteral("/proc/loadavg"));
    if (!f.open(QIODevice::ReadOnly))
        return QStringLiteral("?");
    // Keeps the first three fields, the 1, 5 and 15 minute averages.
    return QString::fromLatin1(f.readAll()).section(u' ', 0, 2);
}

} // namespace

int main(int argc, char **argv)
{
    // As the application does, so the figures are the ones it shows.
    qv::keepLargeBlocksInHeap();
    if (argc >= 4 && std::strcmp(argv[1], "--prepare") == 0) {
        QCoreApplication app(argc, argv);
        return prepare(std::atoi(argv[2]), QString::fromLocal8Bit(argv[3]));
    }
    // No QCoreApplication is made here, because measure builds its own QApplication.
    if (argc >= 4 && std::strcmp(argv[1], "--measure") == 0)
        return measure(std::atoll(argv[3]), std::atoi(argv[2]));

    QCoreApplication app(argc, argv);
    std::setlocale(LC_NUMERIC, "C");
    QList<int> counts;
    for (int i = 1; i < argc; ++i)
        counts.append(std::atoi(argv[i]));
    if (counts.isEmpty())
        counts = {0, 10000, 100000};

    std::printf("Start-up, ms from the process start (load average %s before)\n", qPrintable(loadAverage()));
    std::printf("%9s %12s %11s %10s %11s %19s %14s\n", "tracks", "first frame", "splash end", "restored",
                "rows shown", "worst frame delay", "frames > 50ms");
    for (int count : counts) {
        // Each count gets a fresh temporary folder, removed when root goes out of scope at the end
        // of the iteration.
        QTemporaryDir root;
        const QString home = root.filePath(QStringLiteral("home"));
        QDir().mkpath(home + QStringLiteral("/run"));
        // The runtime folder is made readable, writable and searchable only by its owner.
        QFile::setPermissions(home + QStringLiteral("/run"), QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
        // Preparing runs in a process of its own and waits for it to finish, so writing the
        // library stays outside the measured start. Both children share the same home.
        runChild({QStringLiteral("--prepare"), QString::number(count), root.filePath(QStringLiteral("music"))}, home);
        qint64 t0 = 0;
        const QString out = runChild({QStringLiteral("--measure"), QString::number(count)}, home, &t0);
        // Takes the text after the first "RESULT " up to the end of its line. A child that crashed
        // or was killed prints fewer than eight fields and is reported as having no result.
        const QString line = out.section(QStringLiteral("RESULT "), 1).section(u'\n', 0, 0);
        const QStringList v = line.split(u' ', Qt::SkipEmptyParts);
        if (v.size() < 8) {
            std::printf("%9d  (no result)\n", count);
            continue;
        }
        // The restored-track count v[7] is printed before the splash frame count v[6], the reverse
        // of their order in the RESULT line.
        std::printf("%9d %12s %11s %10s %11s %16s ms %14s   (%s restored, %s splash frames)\n", count,
                    qPrintable(v[0]), qPrintable(v[1]), qPrintable(v[2]), qPrintable(v[3]),
                    qPrintable(v[4]), qPrintable(v[5]), qPrintable(v[7]), qPrintable(v[6]));
        std::fflush(stdout);
    }
    std::printf("(load average %s after; goals: rows within 1000 ms after the splash end, no frame late by > 50 ms)\n",
                qPrintable(loadAverage()));
    return 0;
}
