/*
 * Checks AudioAnalyzerEngine's static detectBPM, detectKey and pearsonCorrelation on synthetic
 * PlanarBuffers built by makeBuffer, along with the file-level analyze. Signals come from small
 * generator functions of time and channel. A final test reads a 40 s file and checks that only
 * kReadSeconds of it is used.
 */
#include "Core/Services/Analysis/AudioAnalyzerEngine.h"

#include "Core/Models/MusicalKey.h"
#include "Platform/MediaFile.h"

#include "support/AsyncTest.h"
#include "support/MediaFixtures.h"

#include <gtest/gtest.h>

#include <QFile>

#include <QTemporaryDir>

#include <cmath>
#include <functional>

using namespace qv;

namespace {

using qv::media::PlanarBuffers;

// Samples f at t = i / rate for every channel; frameLength truncates rate × seconds, so 44100 ×
// 0.5 gives 22050 frames and 50 Hz × 60 s gives 3000.
PlanarBuffers makeBuffer(double rate, double seconds, int channels, const std::function<float(double t, int c)> &f)
{
    PlanarBuffers buffer;
    buffer.sampleRate = rate;
    buffer.channelCount = channels;
    buffer.frameLength = (long long)(rate * seconds);
    buffer.channels.assign(std::size_t(channels), std::vector<float>(std::size_t(buffer.frameLength)));
    for (int c = 0; c < channels; ++c)
        for (long long i = 0; i < buffer.frameLength; ++i)
            buffer.channels[std::size_t(c)][std::size_t(i)] = f(double(i) / rate, c);
    return buffer;
}

std::function<float(double, int)> clicks(double period)
{
    // Each period starts with a 5 ms pulse at 0.8 and is zero for the rest.
    return [period](double t, int) { return std::fmod(t, period) < 0.005 ? 0.8f : 0.0f; };
}

std::function<float(double, int)> chord(std::vector<double> frequencies)
{
    // Sums 0.2-amplitude sines and gives the same value on every channel.
    return [frequencies](double t, int) {
        double v = 0;
        for (double f : frequencies)
            v += 0.2 * std::sin(2 * M_PI * f * t);
        return float(v);
    };
}

TEST(AudioAnalyzerEngineTempo, WholeNumberTempoFromTheFluxPeriod)
{
    struct Case {
        const char *name;
        double rate;
        double seconds;
        std::function<float(double, int)> signal;
        std::optional<int> bpm;
    };
    // The expected tempo is 60 / period, for example 60 / 0.75 = 80. A silent buffer still gets
    // 200, because every lag scores 0 and the first one wins. Too few envelope values, or a sample
    // rate below 100 Hz, gives no tempo.
    const Case cases[] = {
        {"clicks every 0.5 s", 44100, 20, clicks(0.5), 120},
        {"clicks every 0.75 s", 44100, 20, clicks(0.75), 80},
        {"clicks every 0.5 s at 48 kHz", 48000, 20, clicks(0.5), 120},
        {"silence: every lag scores 0, the first wins", 44100, 5, [](double, int) { return 0.0f; }, 200},
        {"0.5 s: only 50 envelope values", 44100, 0.5, clicks(0.1), std::nullopt},
        {"rate below 100 Hz", 50, 60, clicks(0.5), std::nullopt},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(AudioAnalyzerEngine::detectBPM(makeBuffer(c.rate, c.seconds, 2, c.signal)), c.bpm);
    }
}

TEST(AudioAnalyzerEngineKey, KeyNamesAreMusicalKeyRawValues)
{
    struct Case {
        const char *name;
        double seconds;
        std::function<float(double, int)> signal;
        std::optional<MusicalKey> key;
    };
    // The triads are C-E-G, A-C-E and F#-A#-C#. Silence and a buffer shorter than one analysis
    // frame give no key, while 0.5 s is still long enough.
    const Case cases[] = {
        {"C major triad", 3, chord({261.63, 329.63, 392.00}), MusicalKey::cMajor},
        {"A minor triad", 3, chord({220.00, 261.63, 329.63}), MusicalKey::aMinor},
        {"F sharp major triad", 3, chord({369.99, 466.16, 554.37}), MusicalKey::fSharpMajor},
        {"0.5 s still holds 5 frames", 0.5, chord({261.63, 329.63, 392.00}), MusicalKey::cMajor},
        {"silence has no chroma", 3, [](double, int) { return 0.0f; }, std::nullopt},
        {"under one frame", 4095.0 / 44100, chord({261.63, 329.63, 392.00}), std::nullopt},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const auto name = AudioAnalyzerEngine::detectKey(makeBuffer(44100, c.seconds, 1, c.signal));
        if (!c.key) {
            EXPECT_FALSE(name.has_value());
            continue;
        }
        ASSERT_TRUE(name.has_value());
        // The returned name must parse as a MusicalKey raw value, which ties detectKey's strings
        // to the model enum.
        EXPECT_EQ(musicalKeyFromRawValue(*name), c.key) << name->toStdString();
    }
}

TEST(AudioAnalyzerEngineKey, ChannelsAreAveraged)
{
    // Opposite channels cancel: the mono mix is silent, so there is no key.
    const auto buffer = makeBuffer(44100, 2, 2, [](double t, int c) {
        const float v = float(0.3 * std::sin(2 * M_PI * 440 * t));
        return c == 0 ? v : -v;
    });
    EXPECT_FALSE(AudioAnalyzerEngine::detectKey(buffer).has_value());
}

TEST(AudioAnalyzerEngineKey, PearsonCorrelation)
{
    const std::vector<float> x{1, 2, 3, 4};
    EXPECT_FLOAT_EQ(AudioAnalyzerEngine::pearsonCorrelation(x, std::vector<float>{2, 4, 6, 8}), 1.0f);
    EXPECT_FLOAT_EQ(AudioAnalyzerEngine::pearsonCorrelation(x, std::vector<float>{8, 6, 4, 2}), -1.0f);
    // A constant vector has zero variance; the result is exactly 0 rather than the outcome of a
    // division by zero.
    EXPECT_EQ(AudioAnalyzerEngine::pearsonCorrelation(x, std::vector<float>{5, 5, 5, 5}), 0.0f);
    // Both inputs constant also gives exactly 0.
    EXPECT_EQ(AudioAnalyzerEngine::pearsonCorrelation(std::vector<float>(12, 1.0f / 12), std::vector<float>(12, 2)), 0.0f);
}

TEST(AudioAnalyzerEngineFile, ReadsAtMostThirtySecondsOfTheFile)
{
    QTemporaryDir dir;
    const QString path = qvtest::media::writeSignal(dir.path(), "long", "0.8*lt(mod(t\\,0.5)\\,0.005)|0", 40.0,
                                                    44100, qvtest::media::supportedFormats()[0]);
    ASSERT_FALSE(path.isEmpty());
    const PlanarBuffers buffer = qv::media::readPlanarFloat(QFile::encodeName(path), AudioAnalyzerEngine::kReadSeconds);
    // 30 s × 44100 = 1323000 frames, even though the file is 40 s long.
    EXPECT_EQ(buffer.frameLength, 1323000);
    AudioAnalyzerEngine engine;
    const auto result = qvtest::awaitTask(engine.analyze(QUrl::fromLocalFile(path)));
    EXPECT_EQ(result.bpm, 120);
    // A missing file fails with the media layer's MediaError, not with an AudioDecoderError.
    EXPECT_THROW(qvtest::awaitTask(engine.analyze(QUrl::fromLocalFile(dir.filePath("absent.wav")))),
                 qv::media::MediaError);
}

} // namespace
