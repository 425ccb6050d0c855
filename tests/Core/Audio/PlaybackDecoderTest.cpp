/*
 * Exercises the platform PlaybackDecoder on real encoded files written by the media fixtures:
 * sample-exact seeking for each supported format, the ended and failed states, and opening unusual
 * names and FIFOs. readAll drains a decoder in 4096-frame pieces and supplies the straight decode
 * that the seek checks compare against.
 */
#include "Platform/MediaFile.h"
#include "Platform/PlaybackDecoder.h"

#include "tests/support/Fifo.h"
#include "tests/support/MediaFixtures.h"
#include "tests/support/NonUtf8Name.h"

#include <gtest/gtest.h>

#include <QFile>

#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <algorithm>
#include <cmath>
#include <vector>

namespace {

// Reads until read returns 0, which happens both at the end and on a failure; callers check
// state() to tell them apart.
std::vector<float> readAll(qv::media::PlaybackDecoder &decoder)
{
    std::vector<float> all;
    // Room for 4096 frames of interleaved samples across all channels.
    std::vector<float> piece(4096 * std::size_t(decoder.channelCount()));
    for (;;) {
        const long long got = decoder.read(piece.data(), 4096);
        if (got == 0)
            break;
        // read counts frames, so each piece contributes got times channelCount samples.
        all.insert(all.end(), piece.begin(), piece.begin() + got * decoder.channelCount());
    }
    return all;
}

// Parameterized over the encoded formats, with a fresh temporary directory for each test.
class PlaybackDecoderTest : public ::testing::TestWithParam<qvtest::media::EncodedFormat> {
protected:
    QTemporaryDir dir;
};

// After a seek the decoder continues with exactly the frames a straight decode has there:
// a sweep makes any shift visible.
TEST_P(PlaybackDecoderTest, SeeksToTheSample)
{
    const auto &format = GetParam();
    // A 3 s stereo signal at 44100 Hz whose frequency keeps changing, so a frame taken from the
    // wrong position differs from the expected one.
    const QString path = qvtest::media::writeSignal(
        dir.path(), QStringLiteral("sweep"), QStringLiteral("0.7*sin(2*PI*(200*t+300*t*t))|0.5*sin(2*PI*(900*t-100*t*t))"),
        3.0, 44100, format);
    ASSERT_FALSE(path.isEmpty());
    auto decoder = qv::media::PlaybackDecoder::open(QFile::encodeName(path));
    ASSERT_EQ(decoder->sampleRate(), 44100);
    ASSERT_EQ(decoder->channelCount(), 2);
    EXPECT_NEAR(decoder->durationSeconds(), 3.0, 0.06);
    EXPECT_EQ(decoder->state(), qv::media::PlaybackDecoder::State::reading);
    const std::vector<float> straight = readAll(*decoder);
    EXPECT_NEAR(double(straight.size()) / 2 / 44100, 3.0, 0.06);
    // A zero-frame read after the end still returns 0, and the state is then ended, not failed.
    EXPECT_EQ(decoder->read(nullptr, 0), 0);
    EXPECT_EQ(decoder->state(), qv::media::PlaybackDecoder::State::ended);
    EXPECT_TRUE(decoder->errorText().isEmpty());

    // Lossless formats must match bit for bit; lossy ones after settling to within coding noise.
    const float tolerance = format.lossless ? 0.0f : 0.02f;
    for (double target : {1.5, 0.25, 2.5, 0.0}) {
        SCOPED_TRACE(target);
        decoder->seek(target);
        // The expected first frame: 1.5 s at 44100 Hz is frame 66150, found in straight at sample
        // 132300 because two channels are interleaved.
        const long long first = std::llround(target * 44100);
        EXPECT_EQ(decoder->nextFrame(), first);
        std::vector<float> piece(2 * 4096);
        const long long got = decoder->read(piece.data(), 4096);
        // Each target leaves at least 4096 frames before the 3 s end; the latest, 2.5 s, leaves
        // 22050.
        ASSERT_EQ(got, 4096);
        float worst = 0.0f;
        for (long long i = 0; i < got * 2; ++i)
            worst = std::max(worst, std::fabs(piece[std::size_t(i)] - straight[std::size_t(first * 2 + i)]));
        EXPECT_LE(worst, tolerance);
    }

    // A seek to the end reads nothing more.
    decoder->seek(10.0);
    std::vector<float> piece(2 * 4096);
    EXPECT_EQ(decoder->read(piece.data(), 4096), 0);
}

// Test names come from format names with spaces turned into underscores, since gtest test names
// may not contain spaces.
INSTANTIATE_TEST_SUITE_P(SupportedFormats, PlaybackDecoderTest, ::testing::ValuesIn(qvtest::media::supportedFormats()),
                         [](const auto &info) {
                             std::string name = info.param.name;
                             std::replace(name.begin(), name.end(), ' ', '_');
                             return name;
                         });

TEST(PlaybackDecoderErrors, UnreadableFilesFail)
{
    EXPECT_THROW(qv::media::PlaybackDecoder::open(QFile::encodeName(QStringLiteral("/nonexistent/track.flac"))), qv::media::MediaError);
}

// The end of the stream and a failure are told apart: a read error partway stops the stream
// as failed, after the frames before it.
TEST(PlaybackDecoderErrors, AReadErrorIsNotTheEnd)
{
    QTemporaryDir dir;
    const QString path = qvtest::media::writeSignal(dir.path(), QStringLiteral("tone"), QStringLiteral("0.5*sin(2*PI*440*t)"),
                                                    4.0, 44100, qvtest::media::supportedFormats()[4]);
    ASSERT_FALSE(path.isEmpty());
    auto decoder = qv::media::PlaybackDecoder::open(QFile::encodeName(path));
    // Reads at or beyond half the file's byte size fail, so decoding stops partway; the call with
    // -1 turns this off again for later tests.
    qv::media::failReadsFromOffsetForTesting(QFileInfo(path).size() / 2);
    const std::vector<float> part = readAll(*decoder);
    qv::media::failReadsFromOffsetForTesting(-1);
    EXPECT_GT(part.size(), 0u);
    // Fewer samples than the full 4 s of stereo at 44100 Hz, which is 352800.
    EXPECT_LT(part.size(), std::size_t(2 * 4 * 44100));
    EXPECT_EQ(decoder->state(), qv::media::PlaybackDecoder::State::failed);
    EXPECT_NE(decoder->errorText().indexOf(QStringLiteral("tone.flac")), -1) << decoder->errorText().toStdString();
}

TEST(PlaybackDecoderErrors, AnyFileNameOpensAndAFifoFailsAtOnce)
{
    QTemporaryDir dir;
    const QString path = qvtest::media::writeSignal(dir.path(), QStringLiteral("tone"), QStringLiteral("0.5*sin(2*PI*440*t)"),
                                                    1.0, 44100, qvtest::media::supportedFormats()[6]);
    ASSERT_FALSE(path.isEmpty());
    // A copy whose file name is not valid UTF-8; opened by its raw path bytes, it must decode to
    // the same samples as the original.
    const qvtest::NonUtf8Copy copy(path, dir.path(), "p");
    ASSERT_FALSE(copy.path().isEmpty());
    auto odd = qv::media::PlaybackDecoder::open(copy.path());
    auto plain = qv::media::PlaybackDecoder::open(QFile::encodeName(path));
    EXPECT_EQ(readAll(*odd), readAll(*plain));

    qvtest::ScopedFifo fifo(dir.filePath(QStringLiteral("pipe.mp3")));
    ASSERT_TRUE(fifo.made());
    bool refused = false;
    // A FIFO with no writer could block an open; here opening it must throw MediaError within 10
    // s.
    EXPECT_TRUE(qvtest::finishesWithin(std::chrono::seconds(10), fifo, [&] {
        try {
            qv::media::PlaybackDecoder::open(fifo.path());
        } catch (const qv::media::MediaError &) {
            refused = true;
        }
    })) << "opening a FIFO blocked";
    EXPECT_TRUE(refused);
}

} // namespace
