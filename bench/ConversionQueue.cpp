// The conversion queue against the floor: COUNT three-minute WAV files to MP3 through the queue
// at a limit of the core count, beside the very same ffmpeg argument lists run by xargs -P with
// as many at once, in the same run. The queue adds the result check and the move into place.
//
// The two are timed twice, alternating, and the faster of each is reported, so neither side
// pays alone for a cold page cache or a busy machine.
//
// usage: bench_ConversionQueue [COUNT=32] [SECONDS=180] [LIMIT=core count]

#include "App/AppSettings.h"
#include "Core/Services/AudioConversionEngine.h"
#include "Features/Conversion/ViewModel/ConversionQueueViewModel.h"
#include "Platform/UserDefaults.h"

#include "tests/support/AsyncTest.h"
#include "tests/support/Fixtures.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QThread>

#include <algorithm>
#include <clocale>
#include <cstdio>

using namespace qv;

namespace {

double runQueue(AppSettings &settings, const QList<AudioFile> &files, const QString &out)
{
    QDir(out).removeRecursively();
    auto engine = std::make_shared<AudioConversionEngine>();
    ConversionQueueViewModel queue(settings, engine);
    ConversionSettings s = settings.conversionSettings(ConversionSettings::OutputFormat::mp3);
    s.preserveFolderStructure = false;
    QElapsedTimer t;
    t.start();
    queue.enqueue(files, s, QUrl::fromLocalFile(out));
    const bool done = qvtest::waitUntil([&] { return !queue.hasActiveJobs(); }, std::chrono::minutes(30));
    const double seconds = t.elapsed() / 1000.0;
    if (!done || queue.completedJobs() != files.size()) {
        std::fprintf(stderr, "queue run did not complete every job\n");
        for (const ConversionJob &j : queue.jobs())
            if (j.errorDescription)
                std::fprintf(stderr, "  %s\n", qPrintable(*j.errorDescription));
        std::exit(1);
    }
    return seconds;
}

double runXargs(const ConversionSettings &settings, const QList<AudioFile> &files, const QString &out, int parallel)
{
    QDir(out).removeRecursively();
    QDir().mkpath(out);
    // One small script per job holding the engine's own argument list, quoted for the shell.
    auto quote = [](const QString &text) {
        QByteArray out = "'";
        for (char c : text.toUtf8())
            out += c == '\'' ? QByteArray("'\\''") : QByteArray(1, c);
        return out + "'";
    };
    QByteArray scripts;
    for (int i = 0; i < files.size(); ++i) {
        ConversionJob job;
        job.sourceURL = files[i].url;
        job.settings = settings;
        const QString target =
            out + QLatin1Char('/') + QFileInfo(files[i].url.toLocalFile()).completeBaseName() + QStringLiteral(".mp3");
        QByteArray line = "exec /usr/bin/ffmpeg";
        for (const QString &a : AudioConversionEngine::arguments(job, target))
            line += ' ' + quote(a);
        const QString name = out + QStringLiteral("/job%1.sh").arg(i);
        qvtest::writeFile(name, line + " < /dev/null > /dev/null 2>&1\n");
        scripts += name.toUtf8() + '\n';
    }
    qvtest::writeFile(out + QStringLiteral("/jobs"), scripts);
    QElapsedTimer t;
    t.start();
    QProcess p;
    p.setProcessChannelMode(QProcess::MergedChannels);
    p.setStandardInputFile(out + QStringLiteral("/jobs"));
    p.start(QStringLiteral("/usr/bin/xargs"),
            {QStringLiteral("-d"), QStringLiteral("\n"), QStringLiteral("-P"), QString::number(parallel), QStringLiteral("-n"),
             QStringLiteral("1"), QStringLiteral("/bin/sh")});
    p.waitForFinished(-1);
    const double seconds = t.elapsed() / 1000.0;
    int made = 0;
    for (const AudioFile &f : files)
        made += QFile::exists(out + QLatin1Char('/') + QFileInfo(f.url.toLocalFile()).completeBaseName() + QStringLiteral(".mp3"));
    if (p.exitCode() != 0 || made != files.size()) {
        std::fprintf(stderr, "xargs run failed (%d of %lld made): %s\n", made, qlonglong(files.size()),
                     p.readAll().constData());
        std::exit(1);
    }
    return seconds;
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    std::setlocale(LC_NUMERIC, "C");
    const int count = argc > 1 ? std::atoi(argv[1]) : 32;
    const int seconds = argc > 2 ? std::atoi(argv[2]) : 180;
    const int limit = argc > 3 ? std::atoi(argv[3]) : QThread::idealThreadCount();

    QTemporaryDir work;
    // The engine's work files live beside the rest, so an interrupted run leaves nothing elsewhere.
    QDir().mkpath(work.filePath(QStringLiteral("tmp")));
    qputenv("TMPDIR", QFile::encodeName(work.filePath(QStringLiteral("tmp"))));
    const QString master = work.filePath(QStringLiteral("master.wav"));
    if (!qvtest::runFfmpeg({QStringLiteral("-f"), QStringLiteral("lavfi"), QStringLiteral("-i"),
                            QStringLiteral("sine=frequency=440:sample_rate=44100:duration=%1").arg(seconds),
                            QStringLiteral("-ac"), QStringLiteral("2"), master})) {
        std::fprintf(stderr, "could not make the source\n");
        return 1;
    }
    // Links of one file: the same bytes from the page cache for every job.
    QList<AudioFile> files;
    QDir().mkpath(work.filePath(QStringLiteral("src")));
    for (int i = 0; i < count; ++i) {
        const QString p = work.filePath(QStringLiteral("src/track%1.wav").arg(i, 2, 10, QLatin1Char('0')));
        QFile::link(master, p);
        AudioFile f;
        f.id = QUuid::createUuid();
        f.url = QUrl::fromLocalFile(p);
        files.append(f);
    }
    AppSettings settings(std::make_shared<qv::UserDefaults>(work.filePath(QStringLiteral("s.conf"))),
                         QThread::idealThreadCount());
    settings.setMaxParallelConversions(limit);

    double queueBest = 1e300, xargsBest = 1e300;
    for (int round = 0; round < 2; ++round) {
        xargsBest = std::min(xargsBest, runXargs(settings.conversionSettings(ConversionSettings::OutputFormat::mp3), files, work.filePath(QStringLiteral("x")), limit));
        queueBest = std::min(queueBest, runQueue(settings, files, work.filePath(QStringLiteral("q"))));
    }
    std::printf("%d x %d s WAV -> MP3 320k, %d at once\n\n", count, seconds, limit);
    std::printf("| run | wall time (s) | per file (s) |\n|---|---|---|\n");
    std::printf("| ffmpeg via xargs -P %d | %.2f | %.3f |\n", limit, xargsBest, xargsBest / count);
    std::printf("| conversion queue | %.2f | %.3f |\n", queueBest, queueBest / count);
    std::printf("| ratio queue / xargs | %.3f | |\n", queueBest / xargsBest);
    return 0;
}
