// The whole import of a folder of 3-minute files through `qvtool import` into an empty profile,
// beside the ffmpeg program decoding the same 90 s windows to /dev/null with as many processes
// at once as there are cores; then the import's analysis in this process, format by format, on
// the fast decode path and on the reference one (frame-threaded decoders, the general
// resampler) in turn, with the CPU time of each and every file's tempo and key compared.
//
// usage: bench_ImportBench [FIXTURE_DIR] [FILES] [RATE] [threads]
// (default: a temporary folder, 1000 files, 44100 Hz). Three signals are encoded in each
// supported format at RATE; the other files are hard links to those (copies where a link fails)
// under new names. Fixtures already in FIXTURE_DIR are reused, so give each rate a folder of its
// own. With `threads`, the in-process analysis sets the fast path beside the fast path with
// frame threads in the decoder instead of beside the reference path.

#include "Core/Services/AudioTechnicalMetadataExtractor.h"
#include "Platform/Allocator.h"
#include "Platform/MediaFile.h"
#include "support/AsyncTest.h"
#include "support/Fixtures.h"
#include "support/MediaFixtures.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>
#include <QThread>

#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <clocale>
#include <cmath>
#include <cstdio>
#include <map>
#include <thread>
#include <vector>

namespace {

// Seconds of the analysis window in each 180 s file.
constexpr double kWindowSeconds = 90;

double cpuSeconds(int who)
{
    rusage usage{};
    getrusage(who, &usage);
    auto seconds = [](const timeval &t) { return double(t.tv_sec) + double(t.tv_usec) / 1e6; };
    return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

double loadAverage()
{
    double load[1] = {0};
    return getloadavg(load, 1) == 1 ? load[0] : 0.0;
}

struct Run {
    double wallSeconds = 0;
    double cpuSeconds = 0;
    QList<qv::AudioTechnicalMetadataResult> results;
};

Run analyse(qv::AudioTechnicalMetadataExtractor &extractor, const QList<QUrl> &urls, qv::media::MonoDecodePath path)
{
    qv::media::setMonoDecodePath(path);
    Run run;
    const double cpuBefore = cpuSeconds(RUSAGE_SELF);
    QElapsedTimer clock;
    clock.start();
    run.results = qvtest::awaitTask(extractor.analyze(urls), std::chrono::hours(2));
    run.wallSeconds = double(clock.nsecsElapsed()) / 1e9;
    run.cpuSeconds = cpuSeconds(RUSAGE_SELF) - cpuBefore;
    qv::media::setMonoDecodePath(qv::media::MonoDecodePath::fast);
    return run;
}

} // namespace

int main(int argc, char **argv)
{
    // As qvtool and the application do, so the analysis here allocates as it does there.
    qv::keepLargeBlocksInHeap();
    QCoreApplication app(argc, argv);
    std::setlocale(LC_NUMERIC, "C");
    const QStringList args = app.arguments().mid(1);
    QTemporaryDir temporary;
    const QString dir = args.size() > 0 ? args[0] : temporary.path() + "/music";
    const int count = args.size() > 1 ? std::max(1, args[1].toInt()) : 1000;
    const int rate = args.size() > 2 ? std::max(8000, args[2].toInt()) : 44100;
    const bool weighThreads = args.size() > 3 && args[3] == QLatin1String("threads");
    const auto other = weighThreads ? qv::media::MonoDecodePath::fastWithFrameThreads
                                    : qv::media::MonoDecodePath::reference;
    QDir().mkpath(dir + "/templates");
    QDir().mkpath(dir + "/library");

    // Chords in three keys over clicks at three tempi, with noise and some treble near the
    // output's cut-off.
    const QStringList waveforms = {
        QStringLiteral("0.2*sin(2*PI*110*t)+0.1*sin(2*PI*440*t)+0.4*lt(mod(t\\,0.46875)\\,0.01)+0.02*(random(0)-0.5)|"
                       "0.15*sin(2*PI*220*t)+0.12*sin(2*PI*329.63*t)+0.4*lt(mod(t\\,0.46875)\\,0.01)+0.02*(random(1)-0.5)"),
        QStringLiteral("0.2*sin(2*PI*261.63*t)+0.15*sin(2*PI*329.63*t)+0.1*sin(2*PI*392*t)+0.05*sin(2*PI*10400*t)"
                       "+0.4*lt(mod(t\\,0.5)\\,0.01)+0.05*lt(mod(t\\,0.25)\\,0.004)*(random(0)-0.5)|"
                       "0.2*sin(2*PI*196*t)+0.1*sin(2*PI*523.25*t)+0.4*lt(mod(t\\,0.5)\\,0.01)+0.03*(random(1)-0.5)"),
        QStringLiteral("0.2*sin(2*PI*164.81*t)+0.15*sin(2*PI*207.65*t)+0.15*sin(2*PI*246.94*t)+0.05*sin(2*PI*13000*t)"
                       "+0.3*lt(mod(t\\,0.428571)\\,0.008)*sin(2*PI*60*t)+0.02*(random(0)-0.5)"),
    };
    const auto &formats = qvtest::media::supportedFormats();
    struct Template {
        QString path;
        QString format;
    };
    std::vector<Template> templates;
    for (int s = 0; s < waveforms.size(); ++s) {
        for (const auto &format : formats) {
            const QString stem = QString::fromUtf8(format.name).replace(u' ', u'_') + QStringLiteral("_%1").arg(s);
            QString path = dir + "/templates/" + stem + "." + format.extension;
            if (!QFileInfo::exists(path)) {
                std::fprintf(stderr, "encoding %s\n", qPrintable(path));
                path = qvtest::media::writeSignal(dir + "/templates", stem, waveforms[s], 180, rate, format);
                if (path.isEmpty() && rate != 44100) {
                    // MP3 stops at 48 kHz, AAC at 96 kHz.
                    std::fprintf(stderr, "%s cannot hold %d Hz: left out\n", qPrintable(stem), rate);
                    continue;
                }
                if (path.isEmpty()) {
                    std::fprintf(stderr, "could not encode %s\n", qPrintable(stem));
                    return 1;
                }
            }
            templates.push_back({path, QString::fromUtf8(format.name)});
        }
    }
    std::vector<QString> files;
    std::map<QString, QList<QUrl>> byFormat;
    for (int i = 0; i < count; ++i) {
        const Template &source = templates[size_t(i) % templates.size()];
        const QString path = dir + QStringLiteral("/library/track %1.").arg(i, 4, 10, QLatin1Char('0'))
            + QFileInfo(source.path).suffix();
        // A hard link where the file system allows one: a thousand copies of 3-minute files would
        // fill tens of gigabytes.
        const bool linked = QFileInfo::exists(path)
            || ::link(QFile::encodeName(source.path).constData(), QFile::encodeName(path).constData()) == 0;
        if (!linked && !QFile::copy(source.path, path)) {
            std::fprintf(stderr, "could not copy %s\n", qPrintable(path));
            return 1;
        }
        files.push_back(path);
        byFormat[source.format].append(QUrl::fromLocalFile(path));
    }
    const double windowSeconds = kWindowSeconds * double(files.size());
    const double loadBefore = loadAverage();

    // The import, in a profile of its own.
    QTemporaryDir profile;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    for (const auto &[variable, folder] : {std::pair{"HOME", ""}, std::pair{"XDG_DATA_HOME", "/.local/share"},
                                           std::pair{"XDG_CONFIG_HOME", "/.config"}, std::pair{"XDG_CACHE_HOME", "/.cache"}}) {
        QDir().mkpath(profile.path() + folder);
        environment.insert(QString::fromLatin1(variable), profile.path() + folder);
    }
    QProcess import;
    import.setProcessEnvironment(environment);
    import.setProcessChannelMode(QProcess::MergedChannels);
    import.setStandardInputFile(QProcess::nullDevice());
    QElapsedTimer clock;
    double childCpu = cpuSeconds(RUSAGE_CHILDREN);
    clock.start();
    import.start(QCoreApplication::applicationDirPath() + "/qvtool", {QStringLiteral("import"), dir + "/library"});
    import.waitForStarted(-1);
    import.waitForFinished(-1);
    const double importMs = clock.nsecsElapsed() / 1e6;
    const double importCpu = cpuSeconds(RUSAGE_CHILDREN) - childCpu;
    const QString output = QString::fromUtf8(import.readAll()).trimmed();
    if (import.exitCode() != 0) {
        std::fprintf(stderr, "import failed:\n%s\n", qPrintable(output));
        return 1;
    }

    // The same windows decoded by ffmpeg, one process per core at a time.
    const int workers = std::max(1, QThread::idealThreadCount());
    std::atomic<size_t> next{0};
    std::atomic<int> failures{0};
    childCpu = cpuSeconds(RUSAGE_CHILDREN);
    clock.restart();
    std::vector<std::thread> pool;
    for (int w = 0; w < workers; ++w) {
        pool.emplace_back([&] {
            for (size_t i = next++; i < files.size(); i = next++) {
                if (!qvtest::runProgram(qvtest::ffmpegProgram(),
                                        {"-hide_banner", "-loglevel", "error", "-nostdin", "-ss", "45", "-t", "90", "-i",
                                         files[i], "-ac", "1", "-ar", "22050", "-f", "f32le", "-y", "/dev/null"}))
                    ++failures;
            }
        });
    }
    for (std::thread &t : pool)
        t.join();
    const double decodeMs = clock.nsecsElapsed() / 1e6;
    const double decodeCpu = cpuSeconds(RUSAGE_CHILDREN) - childCpu;

    std::printf("%s\n", qPrintable(output.section(u'\n', -2)));
    std::printf("%-44s %10s %10s %12s\n", "step", "ms", "cpu s", "x realtime");
    auto row = [&](const QString &step, double ms, double cpu) {
        std::printf("%-44s %10.0f %10.1f %12.0f\n", qPrintable(step), ms, cpu, ms > 0 ? windowSeconds / (ms / 1e3) : 0.0);
    };
    row(QStringLiteral("qvtool import of %1 files").arg(files.size()), importMs, importCpu);
    row(QStringLiteral("ffmpeg 90 s windows, %1 at once").arg(workers), decodeMs, decodeCpu);
    std::printf("%-44s %10.2f  (goal: at most 1.5)\n", "ratio", decodeMs > 0 ? importMs / decodeMs : 0.0);
    if (failures > 0)
        std::printf("ffmpeg failed on %d files\n", int(failures));

    // The analysis alone, each format on both paths in turn (the order swapped from one format to
    // the next, so a change in the machine's load falls on both).
    qv::AudioTechnicalMetadataExtractor extractor;
    std::printf("\nanalysis of the %.0f s of windows, %d lanes (load average %.1f before, %.1f now)\n", windowSeconds,
                workers, loadBefore, loadAverage());
    std::printf("%-12s %6s | %10s %10s %9s | %10s %10s %9s | %s\n", "format", "files", "fast ms", "cpu ms/file",
                "x rt", weighThreads ? "threads ms" : "ref ms", "cpu ms/file", "x rt", "tempo and key");
    Run fastTotal, referenceTotal;
    int differing = 0;
    int flip = 0;
    for (const auto &[format, urls] : byFormat) {
        Run fast, reference;
        if (flip++ % 2 == 0) {
            fast = analyse(extractor, urls, qv::media::MonoDecodePath::fast);
            reference = analyse(extractor, urls, other);
        } else {
            reference = analyse(extractor, urls, other);
            fast = analyse(extractor, urls, qv::media::MonoDecodePath::fast);
        }
        int changed = 0;
        double largestBpmChange = 0;
        for (qsizetype i = 0; i < urls.size(); ++i) {
            const auto &a = fast.results[i].analysis;
            const auto &b = reference.results[i].analysis;
            const bool bothThere = a && b && a->bpm.has_value() == b->bpm.has_value();
            const double bpmChange = bothThere && a->bpm ? std::abs(*a->bpm - *b->bpm) : 0.0;
            largestBpmChange = std::max(largestBpmChange, bpmChange);
            if (!bothThere || bpmChange > 0.05 || a->camelotKey != b->camelotKey) {
                ++changed;
                std::fprintf(stderr, "analysis differs: %s\n", qPrintable(urls[i].toLocalFile()));
            }
        }
        differing += changed;
        const double n = double(urls.size());
        const double windows = kWindowSeconds * n;
        std::printf("%-12s %6d | %10.0f %10.1f %9.0f | %10.0f %10.1f %9.0f | %s (bpm moved at most %.4f)\n",
                    qPrintable(format), int(urls.size()), fast.wallSeconds * 1e3, fast.cpuSeconds * 1e3 / n,
                    windows / fast.wallSeconds, reference.wallSeconds * 1e3, reference.cpuSeconds * 1e3 / n,
                    windows / reference.wallSeconds, changed ? "CHANGED" : "same", largestBpmChange);
        fastTotal.wallSeconds += fast.wallSeconds;
        fastTotal.cpuSeconds += fast.cpuSeconds;
        referenceTotal.wallSeconds += reference.wallSeconds;
        referenceTotal.cpuSeconds += reference.cpuSeconds;
    }
    const double n = double(files.size());
    std::printf("%-12s %6d | %10.0f %10.1f %9.0f | %10.0f %10.1f %9.0f | %d files differ (goal: 0; fast at "
                "least 5000x realtime)\n",
                "all", int(files.size()), fastTotal.wallSeconds * 1e3, fastTotal.cpuSeconds * 1e3 / n,
                windowSeconds / fastTotal.wallSeconds, referenceTotal.wallSeconds * 1e3,
                referenceTotal.cpuSeconds * 1e3 / n, windowSeconds / referenceTotal.wallSeconds, differing);
    std::printf("CPU-bound ceiling on %d idle cores: fast %.0fx, reference %.0fx realtime (load average now %.1f)\n",
                workers, windowSeconds * workers / fastTotal.cpuSeconds,
                windowSeconds * workers / referenceTotal.cpuSeconds, loadAverage());
    return differing == 0 ? 0 : 1;
}
