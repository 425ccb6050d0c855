// Per-file cost of the technical reader (facts, the 90 s analysis decode and both estimates)
// beside the ffmpeg program decoding and resampling the same window to mono 22050 Hz float.
//
// usage: bench_TechnicalReader [FIXTURE_DIR] [REPEATS]
// Fixtures (4 files of 3 to 4 minutes per format) are generated into FIXTURE_DIR when missing,
// or into a temporary folder.

#include "Core/Services/AudioTechnicalMetadataExtractor.h"
#include "Platform/MediaFile.h"

#include "support/AsyncTest.h"
#include "support/Fixtures.h"
#include "support/MediaFixtures.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QTemporaryDir>

#include <algorithm>
#include <cstdlib>
#include <clocale>
#include <cstdio>
#include <map>
#include <vector>

using namespace qv;

namespace {

// The machine may be shared: the figures mean little without the load they were taken under.
void printLoadAverage(const char *when)
{
    // getloadavg returns how many samples it filled; the line is printed only when all three came
    // back.
    double load[3] = {0, 0, 0};
    if (getloadavg(load, 3) == 3)
        std::printf("load average %s: %.2f %.2f %.2f\n", when, load[0], load[1], load[2]);
}

// Takes a copy to sort; for an even count this is the upper middle, e.g. {3, 1, 4, 2} sorts to
// index 2, giving 3, and an empty list gives 0.
double median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    return values.empty() ? 0 : values[values.size() / 2];
}

// One format's timings in milliseconds, one entry per file and run on each side.
struct Row {
    std::vector<double> reader;
    std::vector<double> ffmpeg;
};

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    std::setlocale(LC_NUMERIC, "C");
    // Arguments after the program name: the fixture folder first, the repeat count second.
    const QStringList args = app.arguments().mid(1);
    QTemporaryDir temporary;
    // With a folder given, fixtures already there are reused across runs; otherwise they live in a
    // temporary folder removed at exit.
    const QString dir = args.size() > 0 ? args[0] : temporary.path();
    // A non-numeric count parses as 0 and is raised to 1.
    const int repeats = args.size() > 1 ? std::max(1, args[1].toInt()) : 3;
    QDir().mkpath(dir);

    // A music-like signal: a chord, a click on every beat at 124 BPM and a little noise.
    const QString signal = QStringLiteral(
        "0.15*sin(2*PI*220*t)+0.15*sin(2*PI*261.63*t)+0.15*sin(2*PI*329.63*t)"
        "+0.4*lt(mod(t\\,0.48387)\\,0.01)+0.02*(random(0)-0.5)|"
        "0.15*sin(2*PI*220*t)+0.12*sin(2*PI*329.63*t)+0.4*lt(mod(t\\,0.48387)\\,0.01)+0.02*(random(1)-0.5)");
    // Indexed by the file number 0 to 3, so each format gets files of 180, 200, 220 and 240 s, the
    // second at 48000 Hz.
    const double lengths[] = {180, 200, 220, 240};
    const int rates[] = {44100, 48000, 44100, 44100};

    std::vector<std::pair<QString, QString>> files;  // format name, path
    for (const auto &format : qvtest::media::supportedFormats()) {
        for (int i = 0; i < 4; ++i) {
            const QString stem = QStringLiteral("%1-%2").arg(QString(format.name).replace(' ', '_')).arg(i);
            QString path = dir + "/" + stem + "." + format.extension;
            // An existing file is taken as it is, without checking its length or rate.
            if (!QFileInfo::exists(path)) {
                std::fprintf(stderr, "generating %s\n", qPrintable(path));
                // The path writeSignal returns replaces the guessed one, and an empty return stops
                // the bench.
                path = qvtest::media::writeSignal(dir, stem, signal, lengths[i], rates[i], format);
                if (path.isEmpty()) {
                    std::fprintf(stderr, "could not generate %s\n", qPrintable(stem));
                    return 1;
                }
            }
            files.emplace_back(QString::fromUtf8(format.name), path);
        }
    }

    printLoadAverage("before");
    AudioTechnicalMetadataExtractor extractor;
    std::map<QString, Row> rows;
    std::vector<QString> order;
    // order keeps formats in their first-seen order, since the map iterates sorted by name.
    for (const auto &[format, path] : files) {
        if (!rows.count(format))
            order.push_back(format);
        const double duration = qv::media::readMediaFacts(QFile::encodeName(path)).durationSeconds;
        // Centres a 90 s window, e.g. 200 s gives a start of 55 s; files shorter than 90 s start
        // at 0.
        const double start = std::max(0.0, (duration - 90) / 2);
        for (int r = 0; r < repeats; ++r) {
            QElapsedTimer clock;
            clock.start();
            // The timing includes awaiting the analysis of one file, with a two-minute limit.
            const auto results = qvtest::awaitTask(extractor.analyze({QUrl::fromLocalFile(path)}), std::chrono::minutes(2));
            rows[format].reader.push_back(double(clock.nsecsElapsed()) / 1e6);
            // Checked after the time is stored, so the check is not counted.
            if (results.size() != 1 || !results[0].analysis) {
                std::fprintf(stderr, "reader failed on %s\n", qPrintable(path));
                return 1;
            }

            clock.restart();
            // ffmpeg decodes the same window to mono 22050 Hz float and discards it; -nostdin
            // keeps it from reading the terminal.
            const bool ok = qvtest::runProgram(
                qvtest::ffmpegProgram(),
                {"-hide_banner", "-loglevel", "error", "-nostdin", "-ss", QString::number(start, 'f', 6), "-t", "90",
                 "-i", path, "-ac", "1", "-ar", "22050", "-f", "f32le", "-y", "/dev/null"});
            rows[format].ffmpeg.push_back(double(clock.nsecsElapsed()) / 1e6);
            if (!ok) {
                std::fprintf(stderr, "ffmpeg failed on %s\n", qPrintable(path));
                return 1;
            }
        }
    }

    std::printf("%-10s %6s %14s %14s %8s\n", "format", "files", "reader ms", "ffmpeg ms", "ratio");
    for (const QString &format : order) {
        const Row &row = rows[format];
        const double reader = median(row.reader);
        const double ffmpeg = median(row.ffmpeg);
        // The files column is runs divided by repeats, four per format; a ratio below 1 means the
        // reader beat ffmpeg, and 0 is printed when ffmpeg's median is 0.
        std::printf("%-10s %6zu %14.1f %14.1f %8.2f\n", qPrintable(format), row.reader.size() / std::size_t(repeats),
                    reader, ffmpeg, ffmpeg > 0 ? reader / ffmpeg : 0.0);
    }
    std::printf("(median per file over %d runs each; reader = facts + 90 s decode + key and tempo)\n", repeats);
    printLoadAverage("after");
    return 0;
}
