/*
 * Checks AudioDecoder: where the analysis window sits and how long it is, which error kind and
 * message each bad input gets, decoding a video's audio stream, non-UTF-8 file names, and refusing
 * a FIFO. All tests in the suite share one temporary directory created in SetUpTestSuite and
 * removed in TearDownTestSuite, so fixture files persist from one test to the next. Output PCM is
 * mono at 22050 Hz, which the sample-count expectations rely on.
 */
#include "Core/Services/Analysis/AudioDecoder.h"

#include "support/AsyncTest.h"
#include "Platform/FileUrl.h"
#include "support/Fifo.h"
#include "support/MediaFixtures.h"
#include "support/NonUtf8Name.h"

#include <gtest/gtest.h>

#include <QFile>
#include <QTemporaryDir>

#include <memory>

using namespace qv;

namespace {

using qvtest::media::EncodedFormat;

// 32-bit float WAV, so a ramp keeps its exact values: the sample value tells the time.
const EncodedFormat kFloatWav{"wav f32", "wav", {"-c:a", "pcm_f32le", "-f", "wav"}, true};

class AudioDecoderTest : public ::testing::Test {
protected:
    // The directory lives for the whole suite; url() and the tests assume it exists.
    static void SetUpTestSuite() { dir = std::make_unique<QTemporaryDir>(); }
    static void TearDownTestSuite() { dir.reset(); }
    static QUrl url(const QString &name) { return QUrl::fromLocalFile(dir->filePath(name)); }
    static inline std::unique_ptr<QTemporaryDir> dir;
};

TEST_F(AudioDecoderTest, WindowIsTheMiddleOfTheFileAtMostSecondsLong)
{
    struct Case {
        double fileSeconds;
        int rate;
        double seconds;
        std::size_t samples;
        double firstSecond;  // file time of the window's first sample
    };
    // samples = min(file, window) × 22050, so 90 × 22050 = 1984500. The window is centred, so
    // firstSecond = (file − window) / 2: (240 − 90) / 2 = 75 and (100 − 90) / 2 = 5.
    const Case cases[] = {
        {240, 44100, 90, 1984500, 75},  // 75 s to 165 s
        {240, 48000, 90, 1984500, 75},
        {90, 44100, 90, 1984500, 0},    // exactly the window: read whole
        {100, 48000, 90, 1984500, 5},
        {60, 44100, 90, 1323000, 0},    // shorter: all of it
        {240, 44100, 10, 220500, 115},
    };
    AudioDecoder decoder;
    for (const Case &c : cases) {
        SCOPED_TRACE(QStringLiteral("%1 s at %2 Hz, window %3 s").arg(c.fileSeconds).arg(c.rate).arg(c.seconds).toStdString());
        const QString name = QStringLiteral("ramp%1-%2").arg(c.fileSeconds).arg(c.rate);
        QString path = dir->filePath(name + ".wav");
        // Files are named by length and rate, so the 240 s / 44.1 kHz ramp is written once and
        // reused for both the 90 s and the 10 s window.
        if (!QFile::exists(path))
            path = qvtest::media::writeSignal(dir->path(), name, "t/1000", c.fileSeconds, c.rate, kFloatWav);
        ASSERT_FALSE(path.isEmpty());
        const AudioDecoder::Decoded decoded = decoder.decodeAnalysisPCM(QUrl::fromLocalFile(path), c.seconds);
        EXPECT_NEAR(decoded.totalDuration, c.fileSeconds, 1e-6);
        ASSERT_EQ(decoded.pcm.size(), c.samples);
        // The ramp's value × 1000 is its file time. pcm[1000] lies 1000 / 22050 s after the window
        // start, so in the 240 s case 75.04535 − 0.04535 = 75.
        const double firstTime = decoded.pcm[1000] * 1000.0 - 1000.0 / 22050;
        // pcm[samples − 1000] lies 1000 output samples before the end; adding 1000 / 22050 s gives
        // the window's end time.
        const double lastTime = decoded.pcm[c.samples - 1000] * 1000.0 + 1000.0 / 22050;
        // Two output samples of slack, plus the resampling filter's gain, which differs from 1
        // by about a millionth at 48 kHz and so scales the ramp's value a little.
        const double lastSecond = c.firstSecond + double(c.samples) / 22050;
        EXPECT_NEAR(firstTime, c.firstSecond, 1e-4 + 2e-6 * c.firstSecond);
        EXPECT_NEAR(lastTime, lastSecond, 1e-4 + 2e-6 * lastSecond);
    }
}

TEST_F(AudioDecoderTest, ErrorsNameTheFileInQuotes)
{
    struct Case {
        QString file;
        AudioDecoderError::Kind kind;
        QString text;
    };
    QFile text(dir->filePath("words.mp3"));
    ASSERT_TRUE(text.open(QIODevice::WriteOnly));
    text.write("no audio in here, only text\n");
    text.close();
    ASSERT_FALSE(qvtest::media::writeVideoOnly(dir->filePath("picture only.mp4")).isEmpty());
    ASSERT_FALSE(qvtest::media::writeZeroFrameWav(dir->filePath("empty.wav")).isEmpty());
    // A missing file reports invalidFormat too, not a kind of its own; only a zero-frame file gets
    // emptyAudioData.
    const Case cases[] = {
        {"picture only.mp4", AudioDecoderError::Kind::invalidFormat,
         "Unsupported or invalid audio format in 'picture only.mp4'"},
        {"words.mp3", AudioDecoderError::Kind::invalidFormat, "Unsupported or invalid audio format in 'words.mp3'"},
        {"missing.flac", AudioDecoderError::Kind::invalidFormat,
         "Unsupported or invalid audio format in 'missing.flac'"},
        {"empty.wav", AudioDecoderError::Kind::emptyAudioData, "Audio file 'empty.wav' contains no audio frames"},
    };
    AudioDecoder decoder;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.file.toStdString());
        try {
            qvtest::awaitTask(decoder.decode(url(c.file), 90));
            ADD_FAILURE() << "decoded";
        } catch (const AudioDecoderError &error) {
            EXPECT_EQ(error.kind(), c.kind);
            EXPECT_EQ(error.description(), c.text);
            // what() carries the same text as description(), UTF-8 encoded.
            EXPECT_EQ(QString::fromUtf8(error.what()), c.text);
        }
    }
}

TEST_F(AudioDecoderTest, VideoFileIsDecodedFromItsAudioStream)
{
    const QString path = qvtest::media::writeVideoWithAudio(dir->filePath("clip.mp4"), 3.0);
    ASSERT_FALSE(path.isEmpty());
    AudioDecoder decoder;
    const auto decoded = qvtest::awaitTask(decoder.decode(QUrl::fromLocalFile(path), 90));
    // About 3 s × 22050 samples, within 2048 samples of slack.
    EXPECT_NEAR(double(decoded.pcm.size()), 3 * 22050, 2048);
    EXPECT_NEAR(decoded.totalDuration, 3.0, 0.1);
}

TEST_F(AudioDecoderTest, AnyFileNameDecodesAndAFifoFailsAtOnce)
{
    const QString path = qvtest::media::writeSignal(dir->path(), "named", "0.5*sin(2*PI*440*t)", 3.0, 44100,
                                                    qvtest::media::supportedFormats()[4]);
    ASSERT_FALSE(path.isEmpty());
    const qvtest::NonUtf8Copy copy(path, dir->path(), "d");
    ASSERT_FALSE(copy.path().isEmpty());
    AudioDecoder decoder;
    // fileUrlFromPathBytes keeps the raw name bytes, and decoding through them must give exactly
    // the same PCM as the original path.
    const auto decoded = qvtest::awaitTask(decoder.decode(qv::fileUrlFromPathBytes(copy.path()), 90));
    EXPECT_EQ(decoded.pcm, qvtest::awaitTask(decoder.decode(QUrl::fromLocalFile(path), 90)).pcm);
    EXPECT_EQ(decoded.pcm.size(), 3u * 22050);

    qvtest::ScopedFifo fifo(dir->filePath("pipe.wav"));
    ASSERT_TRUE(fifo.made());
    try {
        // The decoder must reject the FIFO with invalidFormat instead of waiting for a writer; if
        // ten seconds pass, the FIFO is released and the test fails.
        qvtest::awaitTask(decoder.decode(qv::fileUrlFromPathBytes(fifo.path()), 90), std::chrono::seconds(10));
        ADD_FAILURE() << "decoded a FIFO";
    } catch (const AudioDecoderError &error) {
        EXPECT_EQ(error.kind(), AudioDecoderError::Kind::invalidFormat);
    } catch (const qvtest::TimeoutError &) {
        fifo.release();
        ADD_FAILURE() << "the decoder blocked on a FIFO";
    }
}

} // namespace
