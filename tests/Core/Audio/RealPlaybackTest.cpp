/*
 * Plays real files through AudioPlayerEngine with its default backend: each format in kFormats is
 * produced by ffmpeg from a 3 s 440 Hz stereo tone and played into a PulseAudio null sink started
 * once for the whole suite. The parameterized test walks one track through a seek before the file
 * is known, play, pause, a seek while paused, the end and a restart, judging each step by the
 * position ticks the engine emits. Two further tests play with no reachable sound server and from
 * a file name that is not UTF-8.
 */
#include "Core/Audio/AudioPlayerEngine.h"

#include "tests/support/AsyncTest.h"
#include "tests/support/Fixtures.h"
#include "tests/support/NonUtf8Name.h"
#include "tests/support/PulseNullSink.h"
#include "Platform/FileUrl.h"

#include <gtest/gtest.h>

#include <QElapsedTimer>
#include <QEventLoop>
#include <QTemporaryDir>
#include <QTimer>

#include <chrono>
#include <memory>
#include <vector>

using namespace qv;

using namespace std::chrono_literals;

namespace {

// One encoding to test: the file extension and the ffmpeg output options that produce it.
struct Format {
    const char *extension;
    QStringList encode; // ffmpeg output options
};
// Lets gtest print a parameter as its extension.
void PrintTo(const Format &format, std::ostream *out) { *out << format.extension; }

// wave and aiff differ from wav and aif only by extension; alac and m4a are both written with the
// ipod muxer.
const Format kFormats[] = {
    {"wav", {"-c:a", "pcm_s16le", "-f", "wav"}},
    {"wave", {"-c:a", "pcm_s16le", "-f", "wav"}},
    {"aif", {"-c:a", "pcm_s16be", "-f", "aiff"}},
    {"aiff", {"-c:a", "pcm_s16be", "-f", "aiff"}},
    {"flac", {"-c:a", "flac", "-f", "flac"}},
    {"alac", {"-c:a", "alac", "-f", "ipod"}},
    {"mp3", {"-c:a", "libmp3lame", "-b:a", "128k", "-f", "mp3"}},
    {"aac", {"-c:a", "aac", "-b:a", "128k", "-f", "adts"}},
    {"m4a", {"-c:a", "aac", "-b:a", "128k", "-f", "ipod"}},
};

constexpr double kLength = 3.0;

using qvtest::spin;

class RealPlaybackTest : public ::testing::TestWithParam<Format> {
protected:
    // One null sink serves the whole suite; a start failure is kept in startError and reported by
    // each test instead of stopping setup.
    static void SetUpTestSuite()
    {
        sink = new qvtest::PulseNullSink;
        QString error;
        if (!sink->start(&error))
            startError = error;
    }
    static void TearDownTestSuite()
    {
        delete sink;
        sink = nullptr;
    }

    QString makeFile(const Format &format)
    {
        const QString path = dir.filePath(QStringLiteral("tone.") + QLatin1String(format.extension));
        // Input options come first, then the format's encode options, then the output path; an
        // ffmpeg failure returns an empty path, which each test asserts against.
        QStringList args{"-f", "lavfi", "-i", QStringLiteral("sine=frequency=440:duration=%1").arg(kLength),
                         "-ac", "2", "-ar", "44100"};
        args += format.encode;
        args << path;
        return qvtest::runFfmpeg(args) ? path : QString();
    }

    static inline qvtest::PulseNullSink *sink = nullptr;
    static inline QString startError;
    QTemporaryDir dir;
};

TEST_P(RealPlaybackTest, PlaysSeeksPausesAndEnds)
{
    ASSERT_TRUE(sink && sink->isRunning()) << startError.toStdString();
    const QString path = makeFile(GetParam());
    ASSERT_FALSE(path.isEmpty());

    AudioPlayerEngine engine;
    std::vector<double> ticks;
    QObject::connect(&engine, &AudioPlayerEngine::currentPositionChanged,
                     [&](double p) { ticks.push_back(p); });

    // A seek right after loading, before the player knows the file, still lands.
    engine.load(QUrl::fromLocalFile(path));
    engine.seek(1.0);
    engine.play();
    ASSERT_TRUE(qvtest::waitUntil([&] { return engine.duration() > 0; })) << "no duration";
    EXPECT_NEAR(engine.duration(), kLength, 0.1);
    // Only ticks after the duration is known count, and each must be at least 0.95 s, 50 ms short
    // of the seek target.
    ticks.clear();
    ASSERT_TRUE(qvtest::waitUntil([&] { return engine.currentPosition() > 1.3; }))
        << "position stuck at " << engine.currentPosition();
    ASSERT_GE(ticks.size(), 2u);
    for (double p : ticks)
        EXPECT_GE(p, 0.95) << "playback did not start at the sought position";

    // Pause holds the position.
    engine.pause();
    EXPECT_FALSE(engine.isPlaying());
    ticks.clear();
    spin(300ms);
    EXPECT_TRUE(ticks.empty());

    // A seek while paused: playback resumes from there, within 50 ms.
    engine.seek(2.0);
    EXPECT_EQ(engine.currentPosition(), 2.0);
    ticks.clear();
    QElapsedTimer sinceResume;
    sinceResume.start();
    engine.play();
    ASSERT_TRUE(qvtest::waitUntil([&] { return !ticks.empty(); }));
    EXPECT_GE(ticks.front(), 2.0 - 0.05);
    // The first tick may be past 2.0 s by the time since play plus 50 ms.
    EXPECT_LE(ticks.front(), 2.0 + sinceResume.elapsed() / 1000.0 + 0.05);

    // End of the track: not playing any more, the position stays at the end.
    ASSERT_TRUE(qvtest::waitUntil([&] { return !engine.isPlaying(); })) << "never reached the end";
    // The end position must be within 0.15 s of the 3 s length.
    EXPECT_GE(engine.currentPosition(), kLength - 0.15);
    const double end = engine.currentPosition();
    spin(250ms);
    EXPECT_EQ(engine.currentPosition(), end);

    // The next play starts from the beginning.
    engine.play();
    EXPECT_EQ(engine.currentPosition(), 0.0);
    ticks.clear();
    ASSERT_TRUE(qvtest::waitUntil([&] { return ticks.size() >= 2; }));
    // A position under 1.5 s shows playback restarted near the start rather than continuing from
    // the end.
    EXPECT_LT(ticks.back(), 1.5);
    EXPECT_TRUE(engine.isPlaying());
    engine.stop();
}

// Without any sound server the track still advances at the speed of the clock and ends.
TEST(PlaybackWithoutSoundServer, KeepsTimeAndEnds)
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("short.flac"));
    ASSERT_TRUE(qvtest::runFfmpeg({"-f", "lavfi", "-i", "sine=frequency=440:duration=1.5", "-c:a", "flac", path}));
    // PULSE_SERVER points at a socket path that does not exist, so no sound server can be reached;
    // it is unset at the end of the test.
    qputenv("PULSE_SERVER", QFile::encodeName(dir.filePath(QStringLiteral("no-such-server"))).prepend("unix:"));
    AudioPlayerEngine engine;
    engine.load(QUrl::fromLocalFile(path));
    ASSERT_TRUE(qvtest::waitUntil([&] { return engine.duration() > 0; }));
    EXPECT_NEAR(engine.duration(), 1.5, 0.01);
    QElapsedTimer clock;
    clock.start();
    engine.play();
    ASSERT_TRUE(qvtest::waitUntil([&] { return engine.currentPosition() > 0.3; }));
    ASSERT_TRUE(qvtest::waitUntil([&] { return !engine.isPlaying(); }));
    // The 1.5 s track must take more than 1.3 s of wall time, so it is paced by the clock rather
    // than decoded at full speed.
    EXPECT_GT(clock.elapsed(), 1300);
    EXPECT_NEAR(engine.currentPosition(), 1.5, 0.05);
    qunsetenv("PULSE_SERVER");
}

// The player opens a track by the exact bytes of its URL's path.
TEST(PlaybackOfAnyFileName, LoadsATrackWhoseNameIsNotUtf8)
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("named.flac"));
    ASSERT_TRUE(qvtest::runFfmpeg({"-f", "lavfi", "-i", "sine=frequency=440:duration=1.25", "-c:a", "flac", path}));
    const qvtest::NonUtf8Copy copy(path, dir.path(), "t");
    ASSERT_FALSE(copy.path().isEmpty());
    AudioPlayerEngine engine;
    // The URL is built from the copy's raw path bytes.
    engine.load(qv::fileUrlFromPathBytes(copy.path()));
    ASSERT_TRUE(qvtest::waitUntil([&] { return engine.duration() > 0; }));
    EXPECT_NEAR(engine.duration(), 1.25, 0.01);
}

// Test names are the format extensions.
INSTANTIATE_TEST_SUITE_P(AllExtensions, RealPlaybackTest, ::testing::ValuesIn(kFormats),
                         [](const auto &info) { return std::string(info.param.extension); });

} // namespace
