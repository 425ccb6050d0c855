// A tag edit of a few real MP3 files inside a large library: the other tracks are records of
// the fake services (no files), the tag writer is the real one, the save interval the
// application's own. Printed: the run's wall time, the saves it made along the way, the
// longest stretch the main thread's event loop did not turn (ticks every 2 ms), how many
// stretches were longer than 50 ms, how many search index entries the run's merges looked at,
// and the resident memory before and after. Run it at load 1 and under load: the stretches
// grow with the load, the entry count does not.
//
// usage: bench_TagEditLargeLibraryBench [OTHER_TRACKS=100000] [FILES=300]

#include "tests/support/app/ViewModelFakes.h"
#include "tests/support/AsyncTest.h"
#include "tests/support/EventLoopStallDetector.h"
#include "tests/support/Fixtures.h"
#include "tests/support/TagWriterFixtures.h"

#include "Core/Services/ArtworkCache.h"
#include "Core/Services/AudioMetadataWriter.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>

#include <clocale>
#include <cstdio>
#include <cstdlib>

using namespace qv;

namespace {

qint64 residentKilobytes()
{
    const QByteArray status = qvtest::readFile(QStringLiteral("/proc/self/status"));
    for (const QByteArray &line : status.split('\n'))
        if (line.startsWith("VmRSS:"))
            return line.mid(6).trimmed().split(' ').first().toLongLong();
    return -1;
}

QString loadAverage()
{
    return QString::fromLatin1(qvtest::readFile(QStringLiteral("/proc/loadavg"))).section(u' ', 0, 2);
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    std::setlocale(LC_NUMERIC, "C");
    const int otherTracks = argc > 1 ? std::atoi(argv[1]) : 100000;
    const int fileCount = argc > 2 ? std::atoi(argv[2]) : 300;

    QTemporaryDir work;
    const QString master = work.filePath(QStringLiteral("master.mp3"));
    if (!qvtest::makeToneFile(master)) {
        std::fprintf(stderr, "ffmpeg could not make the master file\n");
        return 1;
    }
    auto world = std::make_shared<qvtest::FakeWorld>();
    qv::LibraryPersistenceSnapshot snapshot;
    QDir().mkpath(work.filePath(QStringLiteral("files")));
    for (int i = 0; i < fileCount; ++i) {
        const QString path = work.filePath(QStringLiteral("files/%1.mp3").arg(i, 5, 10, QLatin1Char('0')));
        QFile::copy(master, path);
        snapshot.tracks.append(qvtest::savedTrack(path));
    }
    for (int i = 0; i < otherTracks; ++i)
        snapshot.tracks.append(qvtest::savedTrack(work.filePath(QStringLiteral("other/%1/%2.mp3").arg(i / 100).arg(i))));
    world->stored = snapshot;
    snapshot = {};
    qv::AppViewModelServices services = qvtest::makeFakeServices(world);
    services.artworkCache = std::make_shared<qv::ArtworkCache>(work.filePath(QStringLiteral("Artwork")));
    services.metadataWriter = std::make_shared<qv::AudioMetadataWriter>();
    AppViewModel model(std::move(services));
    if (!qvtest::waitUntil([&] { return !model.isRestoringLibrary(); }, std::chrono::minutes(5))) {
        std::fprintf(stderr, "the restore did not end\n");
        return 1;
    }
    qvtest::waitUntil([] { return false; }, std::chrono::milliseconds(500));

    QSet<QUuid> selection;
    for (int i = 0; i < fileCount; ++i)
        selection.insert(model.library().at(i).id);
    model.setSelectedAudioFileIDs(selection);
    MetadataEditDraft draft(model.selectedAudioFiles());
    draft.genre = {true, QStringLiteral("Edited genre")};
    model.setMetadataEditDraft(draft);

    bool applying = false;
    int ended = 0;
    QObject::connect(&model, &AppViewModel::busyChanged, &model, [&] {
        if (applying && !model.isApplyingMetadataEdits())
            ++ended;
        applying = model.isApplyingMetadataEdits();
    });
    const int savesBefore = world->saveCalls;
    const qint64 checkedBefore = model.searchIndex().entriesChecked();
    const qint64 residentBefore = residentKilobytes();
    const QString loadBefore = loadAverage();
    qvtest::EventLoopStallDetector stalls(std::chrono::milliseconds(2));
    stalls.start();
    QElapsedTimer wall;
    wall.start();
    model.applyMetadataEditDraft();
    if (!qvtest::waitUntil([&] { return ended == 1; }, std::chrono::minutes(30))) {
        std::fprintf(stderr, "the run did not end\n");
        return 1;
    }
    stalls.stop();
    const qint64 ms = wall.elapsed();

    std::printf("Tag edit of %d MP3 files in a library of %d tracks; load %s before, %s after\n\n", fileCount,
                fileCount + otherTracks, qPrintable(loadBefore), qPrintable(loadAverage()));
    std::printf("| run wall (ms) | saves | longest stall (ms) | stalls > 50 ms | index entries looked at | RSS before/after (MB) |\n");
    std::printf("|---|---|---|---|---|---|\n");
    std::printf("| %lld | %d | %lld | %d | %lld | %lld / %lld |\n", qlonglong(ms), world->saveCalls - savesBefore,
                qlonglong(stalls.longestStall().count()), stalls.stallsLongerThan(std::chrono::milliseconds(50)),
                qlonglong(model.searchIndex().entriesChecked() - checkedBefore), qlonglong(residentBefore / 1024),
                qlonglong(residentKilobytes() / 1024));
    return 0;
}
