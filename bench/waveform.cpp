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

namespace {

struct Measure {
    double ms = 0;
    double peakMb = 0;
    bool ok = false;
};

// Runs `work` in a forked child; wall time and the child's peak resident size.
template <typename F>
Measure inChild(F work)
{
    const auto start = std::chrono::steady_clock::now();
    const pid_t pid = fork();
    if (pid == 0)
        _exit(work() ? 0 : 1);
    int status = 0;
    rusage usage {};
    wait4(pid, &status, 0, &usage);
    Measure m;
    m.ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
    m.peakMb = usage.ru_maxrss / 1024.0;
    m.ok = WIFEXITED(status) && WEXITSTATUS(status) == 0;
    return m;
}

Measure waveform(const QString &path)
{
    return inChild([&] {
        try {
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
        const char *args[] = {"ffmpeg", "-nostdin", "-v", "error", "-i", file.constData(), "-f", "null", "-", nullptr};
        execv("/usr/bin/ffmpeg", const_cast<char *const *>(args));
        return false;
    });
}

struct Source {
    const char *label;
    const char *extension;
    QStringList encode;
    double seconds;
    int rate;
};

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    std::setlocale(LC_NUMERIC, "C");
    QTemporaryDir temp;
    const QString folder = argc > 1 ? QString::fromLocal8Bit(argv[1]) : temp.path();
    QDir().mkpath(folder);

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
    };

    std::printf("| file | waveform ms | waveform peak MB | ffmpeg decode ms | ffmpeg peak MB | ratio |\n");
    std::printf("|---|---:|---:|---:|---:|---:|\n");
    for (const Source &s : sources) {
        const QString path = folder + QStringLiteral("/bench_%1s_%2.%3").arg(int(s.seconds)).arg(s.rate).arg(s.extension);
        if (!QFileInfo::exists(path)) {
            QStringList args{"-f", "lavfi", "-i",
                             QStringLiteral("sine=frequency=220:sample_rate=%1:duration=%2").arg(s.rate).arg(s.seconds),
                             "-f", "lavfi", "-i",
                             QStringLiteral("anoisesrc=color=pink:sample_rate=%1:duration=%2:amplitude=0.3").arg(s.rate).arg(s.seconds),
                             "-filter_complex", "[0][1]amerge=inputs=2", "-ac", "2"};
            args += s.encode;
            args << path;
            if (!qvtest::runFfmpeg(args)) {
                std::printf("| %s | could not make the file |\n", s.label);
                continue;
            }
        }
        // Warm the page cache once so neither side pays for the first read.
        ffmpegDecode(path);
        const Measure decode = ffmpegDecode(path);
        const Measure wave = waveform(path);
        std::printf("| %s | %.0f%s | %.1f | %.0f%s | %.1f | %.2f |\n", s.label, wave.ms, wave.ok ? "" : " (failed)",
                    wave.peakMb, decode.ms, decode.ok ? "" : " (failed)", decode.peakMb, wave.ms / decode.ms);
        std::fflush(stdout);
        if (argc <= 1)
            QFile::remove(path);
    }
    return 0;
}
