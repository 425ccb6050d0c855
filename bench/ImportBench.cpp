// The whole import of a folder of 3-minute files through `qvtool import` into an empty profile,
// beside the ffmpeg program decoding the same 90 s windows to /dev/null with as many processes
// at once as there are cores.
//
// usage: bench_ImportBench [FIXTURE_DIR] [FILES]   (default: a temporary folder, 1000 files)
// One file per supported format is encoded; the others are copies of those under new names, so
// the fixture costs nine encodings. Fixtures already in FIXTURE_DIR are reused.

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

#include <algorithm>
#include <atomic>
#include <clocale>
#include <cstdio>
#include <thread>
#include <vector>

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    std::setlocale(LC_NUMERIC, "C");
    const QStringList args = app.arguments().mid(1);
    QTemporaryDir temporary;
    const QString dir = args.size() > 0 ? args[0] : temporary.path() + "/music";
    const int count = args.size() > 1 ? std::max(1, args[1].toInt()) : 1000;
    QDir().mkpath(dir + "/templates");
    QDir().mkpath(dir + "/library");

    const QString signal = QStringLiteral(
        "0.2*sin(2*PI*110*t)+0.1*sin(2*PI*440*t)+0.4*lt(mod(t\\,0.46875)\\,0.01)+0.02*(random(0)-0.5)|"
        "0.15*sin(2*PI*220*t)+0.12*sin(2*PI*329.63*t)+0.4*lt(mod(t\\,0.46875)\\,0.01)+0.02*(random(1)-0.5)");
    const auto &formats = qvtest::media::supportedFormats();
    std::vector<QString> templates;
    for (const auto &format : formats) {
        const QString stem = QString::fromUtf8(format.name).replace(u' ', u'_');
        QString path = dir + "/templates/" + stem + "." + format.extension;
        if (!QFileInfo::exists(path)) {
            std::fprintf(stderr, "encoding %s\n", qPrintable(path));
            path = qvtest::media::writeSignal(dir + "/templates", stem, signal, 180, 44100, format);
            if (path.isEmpty()) {
                std::fprintf(stderr, "could not encode %s\n", qPrintable(stem));
                return 1;
            }
        }
        templates.push_back(path);
    }
    std::vector<QString> files;
    for (int i = 0; i < count; ++i) {
        const QString &source = templates[size_t(i) % templates.size()];
        const QString path = dir + QStringLiteral("/library/track %1.").arg(i, 4, 10, QLatin1Char('0'))
            + QFileInfo(source).suffix();
        if (!QFileInfo::exists(path) && !QFile::copy(source, path)) {
            std::fprintf(stderr, "could not copy %s\n", qPrintable(path));
            return 1;
        }
        files.push_back(path);
    }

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
    clock.start();
    import.start(QCoreApplication::applicationDirPath() + "/qvtool", {QStringLiteral("import"), dir + "/library"});
    import.waitForStarted(-1);
    import.waitForFinished(-1);
    const double importMs = clock.nsecsElapsed() / 1e6;
    const QString output = QString::fromUtf8(import.readAll()).trimmed();
    if (import.exitCode() != 0) {
        std::fprintf(stderr, "import failed:\n%s\n", qPrintable(output));
        return 1;
    }

    // The same windows decoded by ffmpeg, one process per core at a time.
    const int workers = std::max(1, QThread::idealThreadCount());
    std::atomic<size_t> next{0};
    std::atomic<int> failures{0};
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

    std::printf("%s\n", qPrintable(output.section(u'\n', -2)));
    std::printf("%-44s %10s\n", "step", "ms");
    std::printf("%-44s %10.0f\n", qPrintable(QStringLiteral("qvtool import of %1 files").arg(files.size())), importMs);
    std::printf("%-44s %10.0f\n", qPrintable(QStringLiteral("ffmpeg 90 s windows, %1 at once").arg(workers)), decodeMs);
    std::printf("%-44s %10.2f  (goal: at most 1.5)\n", "ratio", decodeMs > 0 ? importMs / decodeMs : 0.0);
    if (failures > 0)
        std::printf("ffmpeg failed on %d files\n", int(failures));
    return 0;
}
