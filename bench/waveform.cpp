// Waveform extraction speed and peak memory, beside the ffmpeg program decoding the same file
// to nothing. Each measurement runs in a child process so its peak resident size is its own.
//
//   bench_waveform [FOLDER]   (FOLDER for the generated files; default: a temporary folder)

#include "Core/Services/WaveformAnalyzer.h"

#include "tests/support/Fixtures.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QTemporaryDir>

#include <chrono>
#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <string>
#include <vector>

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

using namespace qv;

namespace {

// The figures of one run. ms is wall time from just before the fork until the child is reaped, and
// peakMb is ru_maxrss divided by 1024. ok is true only when the child exited normally with status
// 0.
struct Measure {
    double ms = 0;
    double cpuMs = 0;  // user + system time of all the child's threads
    double peakMb = 0;
    bool ok = false;
};

// The machine may be shared: the figures mean little without the load they were taken under.
void printLoadAverage(const char *when)
{
    // getloadavg returns how many of the three averages it filled, and the line is printed only
    // when all three came back.
    double load[3] = {0, 0, 0};
    if (getloadavg(load, 3) == 3)
        std::printf("load average %s: %.2f %.2f %.2f\n", when, load[0], load[1], load[2]);
}

// Converts a timeval to milliseconds, e.g. 2 s and 500000 µs give 2000 + 500 = 2500 ms.
double milliseconds(const timeval &t)
{
    return double(t.tv_sec) * 1e3 + double(t.tv_usec) / 1e3;
}

// Runs `work` in a forked child; wall time and the child's peak resident size.
template <typename F>
Measure inChild(F work)
{
    // The clock starts before the fork, so the wall time includes forking and, for ffmpeg, the
    // exec and its startup.
    const auto start = std::chrono::steady_clock::now();
    const pid_t pid = fork();
    // _exit ends the child without unwinding, so the child's copies of the parent's objects, such
    // as the QTemporaryDir that would remove the folder, are never destroyed there.
    if (pid == 0)
        _exit(work() ? 0 : 1);
    int status = 0;
    rusage usage {};
    // wait4 blocks until this child ends and fills usage with that child's own peak resident size
    // and its CPU time summed over all its threads.
    wait4(pid, &status, 0, &usage);
    Measure m;
    m.ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
    // ru_maxrss is in KiB on Linux, so dividing by 1024 gives MiB, which the table labels MB.
    m.peakMb = usage.ru_maxrss / 1024.0;
    m.cpuMs = milliseconds(usage.ru_utime) + milliseconds(usage.ru_stime);
    // A child killed by a signal, or one whose execv failed, counts as not ok.
    m.ok = WIFEXITED(status) && WEXITSTATUS(status) == 0;
    return m;
}

Measure waveform(const QString &path)
{
    return inChild([&] {
        try {
            // Anything other than 150 points, or an exception, makes the child exit with 1, so the
            // row is marked failed.
            const auto data = WaveformAnalyzer::compute(QFile::encodeName(path), 150);
            return data.samples.size() == 150;
        } catch (const std::exception &e) {
            std::fprintf(stderr, "%s\n", e.what());
            return false;
        }
    });
}

Measure ffmpegDecode(const QString &path)
{
    const QByteArray file = QFile::encodeName(path);
    return inChild([&] {
        // The null muxer makes ffmpeg decode the selected streams without writing any output, and
        // -nostdin keeps it from reading the terminal.
        const char *args[] = {"ffmpeg", "-nostdin", "-v", "error", "-i", file.constData(), "-f", "null", "-", nullptr};
        // execv returns only on failure, in which case the lambda returns false and the child
        // exits with 1.
        execv("/usr/bin/ffmpeg", const_cast<char *const *>(args));
        return false;
    });
}

// One generated test file. seconds and rate feed the ffmpeg source filters, encode is added after
// the inputs, and extension names the file and, where encode has no -f, decides the container
// ffmpeg picks.
struct Source {
    const char *label;
    const char *extension;
    QStringList encode;
    double seconds;
    int rate;
    bool bigCover = false;  // a 50 MB PNG as attached picture, which the waveform must not load
};

// A PNG of noise of about 50 MB (4600 × 4600 RGB does not compress).
QString bigCover(const QString &folder)
{
    // The cover is kept across sources: an existing file is reused, otherwise ffmpeg renders one
    // frame of per-pixel random noise, and an empty result means neither worked.
    const QString path = folder + QStringLiteral("/bench_cover_50mb.png");
    if (QFileInfo::exists(path)
        || qvtest::runFfmpeg({"-f", "lavfi", "-i", "nullsrc=s=4600x4600,geq=random(1)*255:random(2)*255:random(3)*255",
                              "-frames:v", "1", path}))
        return path;
    return {};
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    std::setlocale(LC_NUMERIC, "C");
    // Without a FOLDER argument the files go to a temporary folder that is removed on exit.
    QTemporaryDir temp;
    const QString folder = argc > 1 ? QString::fromLocal8Bit(argv[1]) : temp.path();
    QDir().mkpath(folder);

    // The 2 h file at 48 kHz is the long case, and the two cover cases share their length and rate
    // with the 3 min files but get a _cover suffix in their names.
    const std::vector<Source> sources = {
        {"wav 3 min", "wav", {"-c:a", "pcm_s16le"}, 180, 44100},
        {"wave 3 min", "wave", {"-c:a", "pcm_s24le", "-f", "wav"}, 180, 44100},
        {"aif 3 min", "aif", {"-c:a", "pcm_s16be", "-f", "aiff"}, 180, 44100},
        {"aiff 3 min", "aiff", {"-c:a", "pcm_s24be", "-f", "aiff"}, 180, 44100},
        {"flac 3 min", "flac", {"-c:a", "flac"}, 180, 44100},
        {"alac 3 min", "alac", {"-c:a", "alac", "-f", "ipod"}, 180, 44100},
        {"mp3 3 min", "mp3", {"-c:a", "libmp3lame", "-b:a", "320k"}, 180, 44100},
        {"aac 3 min", "aac", {"-c:a", "aac", "-b:a", "256k", "-f", "adts"}, 180, 44100},
        {"m4a 3 min", "m4a", {"-c:a", "aac", "-b:a", "256k", "-f", "ipod"}, 180, 44100},
        {"wav 2 h 48k", "wav", {"-c:a", "pcm_s16le"}, 7200, 48000},
        {"mp3 3 min, 50 MB cover", "mp3", {"-c:a", "libmp3lame", "-b:a", "320k", "-id3v2_version", "3"}, 180, 44100, true},
        {"m4a 3 min, 50 MB cover", "m4a", {"-c:a", "aac", "-b:a", "256k", "-f", "ipod"}, 180, 44100, true},
    };

    printLoadAverage("before");
    std::printf("| file | waveform ms | waveform CPU ms | waveform peak MB | ffmpeg decode ms | ffmpeg CPU ms | "
                "ffmpeg peak MB | ratio |\n");
    std::printf("|---|---:|---:|---:|---:|---:|---:|---:|\n");
    for (const Source &s : sources) {
        // The name is built from duration, rate, cover flag and extension, e.g.
        // bench_180s_44100.wav, so the wav and wave sources differ only by extension.
        const QString path = folder + QStringLiteral("/bench_%1s_%2%3.%4")
                                          .arg(int(s.seconds))
                                          .arg(s.rate)
                                          .arg(s.bigCover ? "_cover" : "")
                                          .arg(s.extension);
        if (!QFileInfo::exists(path)) {
            // A 220 Hz sine and pink noise, each mono, are merged into two channels so the
            // decoders work on real content.
            QStringList args{"-f", "lavfi", "-i",
                             QStringLiteral("sine=frequency=220:sample_rate=%1:duration=%2").arg(s.rate).arg(s.seconds),
                             "-f", "lavfi", "-i",
                             QStringLiteral("anoisesrc=color=pink:sample_rate=%1:duration=%2:amplitude=0.3").arg(s.rate).arg(s.seconds),
                             "-filter_complex", "[0][1]amerge=inputs=2", "-ac", "2"};
            if (s.bigCover) {
                const QString cover = bigCover(folder);
                if (cover.isEmpty()) {
                    std::printf("| %s | could not make the cover |\n", s.label);
                    continue;
                }
                // The cover comes first so it is input 0. The filter labels then shift to 1 and 2,
                // and the merged audio is labelled [a] so it can be mapped next to the cover's
                // video stream, which is copied as an attached picture.
                args = QStringList{"-i", cover} + args;
                // Inputs: 0 the cover, 1 and 2 the signals.
                args.replaceInStrings(QStringLiteral("[0][1]amerge=inputs=2"), QStringLiteral("[1][2]amerge=inputs=2[a]"));
                args << "-map" << "[a]" << "-map" << "0:v" << "-c:v" << "copy" << "-disposition:v" << "attached_pic";
            }
            args += s.encode;
            args << path;
            if (!qvtest::runFfmpeg(args)) {
                std::printf("| %s | could not make the file |\n", s.label);
                continue;
            }
        }
        // Warm the page cache once so neither side pays for the first read.
        ffmpegDecode(path);
        // Decode is timed before the waveform, each in its own fresh child.
        const Measure decode = ffmpegDecode(path);
        const Measure wave = waveform(path);
        // A ratio above 1 means the waveform took longer than ffmpeg's decode, and a failed run
        // still prints its time, marked as failed.
        std::printf("| %s | %.0f%s | %.0f | %.1f | %.0f%s | %.0f | %.1f | %.2f |\n", s.label, wave.ms,
                    wave.ok ? "" : " (failed)", wave.cpuMs, wave.peakMb, decode.ms, decode.ok ? "" : " (failed)",
                    decode.cpuMs, decode.peakMb, wave.ms / decode.ms);
        std::fflush(stdout);
        // Files are kept only when a FOLDER was given, so a later run can reuse them instead of
        // generating them again.
        if (argc <= 1)
            QFile::remove(path);
    }
    printLoadAverage("after");
    std::printf("(ratio = waveform ms / ffmpeg decode ms, wall time)\n");
    return 0;
}
