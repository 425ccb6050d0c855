// Tag edits of a whole selection through the library view model: MP3_COUNT MP3 files (our own
// ID3 writer), FLAC_COUNT FLAC files (our own FLAC block writer) and M4A_COUNT M4A files
// (through the ffmpeg program), with the title and the artist enabled. Each save run is timed from the request to its end (the library saved), and
// beside it a plain copy of the same files, so the figure reads as "so many copies per file".
// Wall and CPU time (this process and its children, ffmpeg included) are printed with the load
// average; the CPU figures are the ones to compare on a busy machine.
//
// usage: bench_TagEditBench [MP3_COUNT=500] [FLAC_COUNT=100] [M4A_COUNT=100] [SECONDS=30]

#include "App/AppViewModel.h"
#include "App/AppViewModelServices.h"

#include "tests/support/AsyncTest.h"
#include "tests/support/TemporaryProfile.h"
#include "tests/support/Fixtures.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>

#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <sys/resource.h>

using namespace qv;

namespace {

double cpuSeconds()
{
    double total = 0;
    for (int who : {RUSAGE_SELF, RUSAGE_CHILDREN}) {
        rusage usage {};
        getrusage(who, &usage);
        total += usage.ru_utime.tv_sec + usage.ru_stime.tv_sec
            + (usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
    }
    return total;
}

QString loadAverage()
{
    return QString::fromLatin1(qvtest::readFile(QStringLiteral("/proc/loadavg"))).section(u' ', 0, 2);
}

struct Timing {
    double wall = 0;
    double cpu = 0;
};

// count copies of one encoded master, so every file has the same size.
QStringList makeFiles(const QString &folder, const QString &extension, int count, int seconds)
{
    QDir().mkpath(folder);
    const QString master = folder + QStringLiteral("/../master.") + extension;
    QStringList codec;
    if (extension == QLatin1String("mp3"))
        codec = {QStringLiteral("-c:a"), QStringLiteral("libmp3lame"), QStringLiteral("-b:a"), QStringLiteral("192k")};
    if (extension == QLatin1String("m4a"))
        codec = {QStringLiteral("-c:a"), QStringLiteral("aac"), QStringLiteral("-b:a"), QStringLiteral("192k")};
    if (!qvtest::runFfmpeg(QStringList{QStringLiteral("-f"), QStringLiteral("lavfi"), QStringLiteral("-i"),
                                       QStringLiteral("sine=frequency=440:sample_rate=44100:duration=%1").arg(seconds),
                                       QStringLiteral("-ac"), QStringLiteral("2")}
                           + codec + QStringList{master})) {
        std::fprintf(stderr, "could not make the %s master\n", qPrintable(extension));
        std::exit(1);
    }
    QStringList paths;
    for (int i = 0; i < count; ++i) {
        const QString path = folder + QStringLiteral("/track%1.").arg(i, 4, 10, QLatin1Char('0')) + extension;
        if (!QFile::copy(master, path)) {
            std::fprintf(stderr, "could not copy %s\n", qPrintable(path));
            std::exit(1);
        }
        paths.append(path);
    }
    return paths;
}

Timing plainCopy(const QStringList &paths, const QString &target)
{
    QDir(target).removeRecursively();
    QDir().mkpath(target);
    QElapsedTimer t;
    const double cpu = cpuSeconds();
    t.start();
    for (const QString &path : paths)
        QFile::copy(path, target + u'/' + QFileInfo(path).fileName());
    return {t.elapsed() / 1000.0, cpuSeconds() - cpu};
}

Timing saveRun(AppViewModel &model, const QString &folder, int expected, int round)
{
    // The folder's tracks only, all selected, title and artist enabled.
    QSet<QUuid> ids;
    for (const AudioFile &track : model.library())
        if (track.url.toLocalFile().startsWith(folder + u'/'))
            ids.insert(track.id);
    if (ids.size() != expected) {
        std::fprintf(stderr, "%s: %lld tracks in the library, %d expected\n", qPrintable(folder),
                     qlonglong(ids.size()), expected);
        std::exit(1);
    }
    model.setSelectedAudioFileIDs(ids);
    MetadataEditDraft draft(model.selectedAudioFiles());
    draft.title = {true, QStringLiteral("Edited title %1").arg(round)};
    draft.artist = {true, QStringLiteral("Edited artist")};
    model.setMetadataEditDraft(draft);

    QElapsedTimer t;
    const double cpu = cpuSeconds();
    t.start();
    model.applyMetadataEditDraft();
    qvtest::waitUntil([&] { return model.isApplyingMetadataEdits(); }, std::chrono::seconds(10));
    const bool done = qvtest::waitUntil([&] { return !model.isApplyingMetadataEdits(); }, std::chrono::minutes(30));
    const Timing timing{t.elapsed() / 1000.0, cpuSeconds() - cpu};
    const auto status = model.libraryStatus();
    if (!done || !status || status->severity != AppViewModel::LibraryStatus::Severity::information) {
        std::fprintf(stderr, "save run failed: %s\n", status ? qPrintable(status->message) : "no status");
        std::exit(1);
    }
    return timing;
}

} // namespace

int main(int argc, char **argv)
{
    qvtest::useTemporaryProfile();
    QCoreApplication app(argc, argv);
    std::setlocale(LC_NUMERIC, "C");
    const int mp3Count = argc > 1 ? std::atoi(argv[1]) : 500;
    const int flacCount = argc > 2 ? std::atoi(argv[2]) : 100;
    const int m4aCount = argc > 3 ? std::atoi(argv[3]) : 100;
    const int seconds = argc > 4 ? std::atoi(argv[4]) : 30;

    QTemporaryDir work;
    const QString mp3Folder = work.filePath(QStringLiteral("mp3/files"));
    const QString flacFolder = work.filePath(QStringLiteral("flac/files"));
    const QStringList mp3 = makeFiles(mp3Folder, QStringLiteral("mp3"), mp3Count, seconds);
    const QStringList flac = makeFiles(flacFolder, QStringLiteral("flac"), flacCount, seconds);
    const QString m4aFolder = work.filePath(QStringLiteral("m4a/files"));
    const QStringList m4a = makeFiles(m4aFolder, QStringLiteral("m4a"), m4aCount, seconds);

    AppViewModel model(AppViewModelServices::makeDefault(work.filePath(QStringLiteral("library.sqlite"))));
    qvtest::waitUntil([&] { return !model.isRestoringLibrary(); }, std::chrono::minutes(1));
    int imports = 0;
    QObject::connect(&model, &AppViewModel::importFinished, &model, [&] { ++imports; });
    model.handleFileImport({{QUrl::fromLocalFile(mp3Folder), QUrl::fromLocalFile(flacFolder), QUrl::fromLocalFile(m4aFolder)},
                             std::nullopt});
    if (!qvtest::waitUntil([&] { return imports == 1; }, std::chrono::minutes(30))
        || model.library().size() != mp3Count + flacCount + m4aCount) {
        std::fprintf(stderr, "import failed\n");
        return 1;
    }

    struct Row {
        const char *label;
        const QString *folder;
        const QStringList *paths;
        Timing edit{1e300, 1e300};
        Timing copy{1e300, 1e300};
    };
    Row rows[] = {{"MP3 (own ID3 writer)", &mp3Folder, &mp3},
                  {"FLAC (own FLAC writer)", &flacFolder, &flac},
                  {"M4A (ffmpeg)", &m4aFolder, &m4a}};
    const QString before = loadAverage();
    // Twice, alternating, the better of each kept: neither side pays alone for a cold cache.
    for (int round = 0; round < 2; ++round) {
        for (Row &row : rows) {
            const Timing edit = saveRun(model, *row.folder, int(row.paths->size()), round);
            const Timing copy = plainCopy(*row.paths, work.filePath(QStringLiteral("copy")));
            row.edit = {std::min(row.edit.wall, edit.wall), std::min(row.edit.cpu, edit.cpu)};
            row.copy = {std::min(row.copy.wall, copy.wall), std::min(row.copy.cpu, copy.cpu)};
        }
    }
    const QString after = loadAverage();

    std::printf("Tag edits (title and artist) of whole selections, %d s files; load average %s before, %s after\n\n",
                seconds, qPrintable(before), qPrintable(after));
    std::printf("| files | count | size (KiB) | save run wall/file (ms) | save run CPU/file (ms) | copy wall/file (ms) "
                "| copy CPU/file (ms) | wall ratio |\n|---|---|---|---|---|---|---|---|\n");
    for (const Row &row : rows) {
        const double n = row.paths->size();
        std::printf("| %s | %d | %lld | %.2f | %.2f | %.2f | %.2f | %.1f |\n", row.label, int(n),
                    qlonglong(QFileInfo(row.paths->first()).size() / 1024), row.edit.wall * 1000 / n,
                    row.edit.cpu * 1000 / n, row.copy.wall * 1000 / n, row.copy.cpu * 1000 / n,
                    row.edit.wall / row.copy.wall);
    }
    return 0;
}
