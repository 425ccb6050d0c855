#include "Core/Services/WaveformAnalyzer.h"

#include "Platform/MediaFile.h"
#include "tests/support/AsyncTest.h"
#include "Platform/FileUrl.h"
#include "tests/support/Fifo.h"
#include "tests/support/MediaFixtures.h"
#include "tests/support/NonUtf8Name.h"

#include <gtest/gtest.h>

#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

using namespace qv;

namespace {

// A 32-bit float WAV holding exactly the given frames (interleaved), so sample values are known.
QString writeFloatWav(const QString &path, const std::vector<float> &interleaved, int channels, int rate = 44100)
{
    QByteArray bytes;
    auto put32 = [&](quint32 v) { bytes.append(reinterpret_cast<const char *>(&v), 4); };
    auto put16 = [&](quint16 v) { bytes.append(reinterpret_cast<const char *>(&v), 2); };
    const quint32 dataSize = quint32(interleaved.size() * sizeof(float));
    bytes += "RIFF";
    put32(4 + 8 + 16 + 8 + 4 + 8 + dataSize);
    bytes += "WAVE";
    bytes += "fmt ";
    put32(16);
    put16(3); // IEEE float
    put16(quint16(channels));
    put32(quint32(rate));
    put32(quint32(rate * channels * 4));
    put16(quint16(channels * 4));
    put16(32);
    bytes += "fact";
    put32(4);
    put32(quint32(interleaved.size() / std::size_t(channels)));
    bytes += "data";
    put32(dataSize);
    bytes.append(reinterpret_cast<const char *>(interleaved.data()), qsizetype(dataSize));
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size())
        return {};
    return path;
}

// The whole-file rule, over the fully decoded file: the reference the analyser must match.
QList<float> wholeFileRule(const qv::media::PlanarBuffers &buffers, int bins)
{
    if (bins <= 0 || buffers.channelCount <= 0)
        return {};
    const long long n = buffers.frameLength;
    const long long perBin = std::max(1LL, n / bins);
    std::vector<float> peaks(std::size_t(bins), 0.0f);
    for (long long b = 0; b < bins; ++b) {
        const long long start = b * perBin;
        const long long end = std::min(start + perBin, n);
        float peak = 0.0f;
        for (const auto &channel : buffers.channels)
            for (long long i = start; i < end; ++i)
                peak = std::max(peak, std::fabs(channel[std::size_t(i)]));
        peaks[std::size_t(b)] = peak;
    }
    const float largest = *std::max_element(peaks.begin(), peaks.end());
    QList<float> out;
    for (float p : peaks)
        out.append(largest > 0 ? p / largest : p);
    return out;
}

QList<float> wholeFileRule(const QString &path, int bins)
{
    return wholeFileRule(qv::media::readPlanarFloat(QFile::encodeName(path)), bins);
}

class WaveformAnalyzerTest : public ::testing::Test {
protected:
    void TearDown() override
    {
        WaveformAnalyzer::setPerFrameLimitForTesting(std::size_t(8) << 20);
        qv::media::failReadsFromOffsetForTesting(-1);
    }
    QString file(const QString &name) const { return dir.filePath(name); }
    QTemporaryDir dir;
};

TEST_F(WaveformAnalyzerTest, BinRuleOnKnownSamples)
{
    struct Case {
        const char *name;
        int channels;
        std::vector<float> interleaved;
        int bins;
        std::vector<float> expected;
    };
    std::vector<Case> cases;

    cases.push_back({"silence gives zeros", 1, std::vector<float>(1000, 0.0f), 150, std::vector<float>(150, 0.0f)});
    {
        // 100 frames, 150 bins: one frame per bin, then 50 empty bins.
        Case c{"fewer frames than bins", 1, {}, 150, {}};
        for (int i = 0; i < 100; ++i)
            c.interleaved.push_back(float(i + 1) / 200.0f);
        for (int i = 0; i < 100; ++i)
            c.expected.push_back((float(i + 1) / 200.0f) / 0.5f);
        c.expected.resize(150, 0.0f);
        cases.push_back(c);
    }
    cases.push_back({"minus one counts as one", 1, {0.25f, -1.0f, 0.5f, 0.25f}, 2, {1.0f, 0.5f}});
    cases.push_back({"stereo takes the peak of both channels", 2,
                     {0.1f, -0.4f, 0.2f, 0.0f, /* bin 2 */ 0.8f, 0.1f, 0.0f, 0.05f},
                     2, {0.4f / 0.8f, 1.0f}});
    {
        // 7 bins over 7·3 + 2 frames: 3 frames per bin; the loud last two frames lie beyond 7·3.
        Case c{"frames after T times s are not looked at", 1, std::vector<float>(23, 0.25f), 7,
               std::vector<float>(7, 1.0f)};
        c.interleaved[21] = 1.0f;
        c.interleaved[22] = -1.0f;
        c.interleaved[5] = 0.5f; // last frame of bin 1
        c.interleaved[6] = 0.375f; // first frame of bin 2
        c.expected = {0.5f, 1.0f, 0.75f, 0.5f, 0.5f, 0.5f, 0.5f};
        cases.push_back(c);
    }
    cases.push_back({"no bins", 1, {0.5f, 0.5f}, 0, {}});
    cases.push_back({"negative bins", 1, {0.5f, 0.5f}, -3, {}});
    cases.push_back({"an empty file gives zeros", 2, {}, 4, {0, 0, 0, 0}});

    int index = 0;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const QString path = writeFloatWav(file(QStringLiteral("case%1.wav").arg(index++)), c.interleaved, c.channels);
        ASSERT_FALSE(path.isEmpty());
        const auto data = WaveformAnalyzer::compute(QFile::encodeName(path), c.bins);
        ASSERT_EQ(data.samples.size(), qsizetype(c.expected.size()));
        for (std::size_t i = 0; i < c.expected.size(); ++i)
            EXPECT_FLOAT_EQ(data.samples[qsizetype(i)], c.expected[i]) << "bin " << i;
        // The same with per-frame peaks (the way for files whose length is not known ahead).
        WaveformAnalyzer::setPerFrameLimitForTesting(1u << 20);
        EXPECT_EQ(data.samples, wholeFileRule(path, c.bins));
    }
}

TEST_F(WaveformAnalyzerTest, UnreadableFilesFail)
{
    QFile text(file(QStringLiteral("notes.mp3")));
    ASSERT_TRUE(text.open(QIODevice::WriteOnly));
    text.write("this is not audio at all, just some words in a file\n");
    text.close();
    for (const QString &path : {file(QStringLiteral("notes.mp3")), file(QStringLiteral("missing.flac"))}) {
        SCOPED_TRACE(path.toStdString());
        EXPECT_THROW(WaveformAnalyzer::compute(QFile::encodeName(path), 150), qv::media::MediaError);
        WaveformAnalyzer analyzer;
        EXPECT_THROW(qvtest::awaitTask(analyzer.generateWaveform(QUrl::fromLocalFile(path), 150)),
                     qv::media::MediaError);
    }
}

// The streaming extraction gives exactly the values of the whole-file rule on every format,
// whether the frame count is known ahead (folded as it streams), unknown (per-frame peaks),
// or unknown and too long for the per-frame limit (counted, then folded).
class WaveformFormatTest : public WaveformAnalyzerTest,
                           public ::testing::WithParamInterface<qvtest::media::EncodedFormat> {};

TEST_P(WaveformFormatTest, StreamingMatchesTheWholeFileRule)
{
    // A tone whose loudness changes over time, different on the two channels.
    const QString signal = QStringLiteral("0.8*sin(2*PI*220*t)*(0.2+0.8*abs(sin(PI*t/3)))|"
                                          "0.6*sin(2*PI*330*t)*(1-t/5)");
    struct Limit {
        const char *name;
        std::size_t frames;
    };
    const Limit limits[] = {{"roomy per-frame limit", std::size_t(8) << 20}, {"tiny per-frame limit", 5000}};
    const auto &format = GetParam();
    const QString path = qvtest::media::writeSignal(dir.path(), QStringLiteral("signal"), signal, 4.0, 44100, format);
    ASSERT_FALSE(path.isEmpty()) << format.name;
    const auto decoded = qv::media::readPlanarFloat(QFile::encodeName(path));
    for (const Limit &limit : limits) {
        WaveformAnalyzer::setPerFrameLimitForTesting(limit.frames);
        for (int bins : {150, 1, 7, 1000}) {
            SCOPED_TRACE(std::string(limit.name) + ", bins " + std::to_string(bins));
            const auto data = WaveformAnalyzer::compute(QFile::encodeName(path), bins);
            ASSERT_EQ(data.samples.size(), bins);
            EXPECT_EQ(data.samples, wholeFileRule(decoded, bins));
            EXPECT_EQ(*std::max_element(data.samples.begin(), data.samples.end()), 1.0f);
        }
    }
}

// A lossy file long enough for the header's length to be used: the bins come out of one
// decoding pass, keeping far fewer values than the file has frames, and still match the
// whole-file rule exactly.
TEST_P(WaveformFormatTest, LongFilesTakeOnePass)
{
    const auto &format = GetParam();
    if (format.lossless)
        GTEST_SKIP() << "lossless files announce their exact length";
    const QString signal = QStringLiteral("0.7*sin(2*PI*180*t)*(0.3+0.7*abs(sin(PI*t/7)))|"
                                          "0.5*sin(2*PI*270*t)*(1-t/50)");
    const QString path = qvtest::media::writeSignal(dir.path(), QStringLiteral("long"), signal, 45.0, 44100, format);
    ASSERT_FALSE(path.isEmpty()) << format.name;
    const auto decoded = qv::media::readPlanarFloat(QFile::encodeName(path));
    // Fewer frames than the file has may be kept one by one: one value per frame would not fit.
    WaveformAnalyzer::setPerFrameLimitForTesting(std::size_t(decoded.frameLength / 2));
    for (int bins : {150, 7}) {
        SCOPED_TRACE("bins " + std::to_string(bins));
        const int before = WaveformAnalyzer::secondPasses();
        const auto data = WaveformAnalyzer::compute(QFile::encodeName(path), bins);
        EXPECT_EQ(data.samples, wholeFileRule(decoded, bins));
        EXPECT_EQ(WaveformAnalyzer::secondPasses(), before);
    }
}

INSTANTIATE_TEST_SUITE_P(SupportedFormats, WaveformFormatTest, ::testing::ValuesIn(qvtest::media::supportedFormats()),
                         [](const auto &info) {
                             std::string name = info.param.name;
                             std::replace(name.begin(), name.end(), ' ', '_');
                             return name;
                         });

// A WAV cut short: its header announces more frames than come, and the bins spread over the
// frames that did come.
TEST_F(WaveformAnalyzerTest, AFileShorterThanItsHeaderSays)
{
    const QString whole = qvtest::media::writeSignal(dir.path(), QStringLiteral("whole"),
                                                     QStringLiteral("sin(2*PI*220*t)*(1+t)/6"), 5.0, 44100,
                                                     qvtest::media::supportedFormats().front());
    const QString cut = qvtest::media::writeTruncatedCopy(whole, file(QStringLiteral("cut.wav")), 0.6);
    ASSERT_FALSE(cut.isEmpty());
    const auto data = WaveformAnalyzer::compute(QFile::encodeName(cut), 150);
    EXPECT_EQ(data.samples, wholeFileRule(cut, 150));
    EXPECT_EQ(data.samples.back(), 1.0f) << "the loudest (last) bin must hold the last frames that came";
}

TEST_F(WaveformAnalyzerTest, RunsOffTheCallersThreadAndMatchesTheDirectCall)
{
    const QString path = qvtest::media::writeSignal(dir.path(), QStringLiteral("tone"), QStringLiteral("sin(2*PI*100*t)*t"),
                                                    2.0, 22050, qvtest::media::supportedFormats()[4]);
    ASSERT_FALSE(path.isEmpty());
    WaveformAnalyzer analyzer;
    const auto data = qvtest::awaitTask(analyzer.generateWaveform(QUrl::fromLocalFile(path), 150));
    EXPECT_EQ(data, WaveformAnalyzer::compute(QFile::encodeName(path), 150));
    EXPECT_EQ(data.samples.size(), 150);
}

TEST_F(WaveformAnalyzerTest, ANewRequestStopsTheOlderOne)
{
    // Long enough that the first extraction is still running when the second request comes.
    const QString longFile = qvtest::media::writeSignal(dir.path(), QStringLiteral("long"),
                                                        QStringLiteral("sin(2*PI*50*t)|cos(2*PI*60*t)"), 60.0,
                                                        48000, qvtest::media::supportedFormats()[4]);
    const QString shortFile = writeFloatWav(file(QStringLiteral("short.wav")), {0.5f, -1.0f, 0.25f, 0.0f}, 1);
    ASSERT_FALSE(longFile.isEmpty());
    ASSERT_FALSE(shortFile.isEmpty());

    WaveformAnalyzer analyzer;
    auto first = analyzer.generateWaveform(QUrl::fromLocalFile(longFile), 150);
    auto second = analyzer.generateWaveform(QUrl::fromLocalFile(shortFile), 4);
    EXPECT_THROW(qvtest::awaitTask(std::move(first)), qv::CancelledError);
    const auto data = qvtest::awaitTask(std::move(second));
    EXPECT_EQ(data.samples, (QList<float>{0.5f, 1.0f, 0.25f, 0.0f}));

    // The caller's own token stops its request too.
    qv::CancellationSource source;
    auto third = analyzer.generateWaveform(QUrl::fromLocalFile(longFile), 150, source.get_token());
    source.request_stop();
    EXPECT_THROW(qvtest::awaitTask(std::move(third)), qv::CancelledError);
}

// A read error partway through a file fails the extraction: the waveform of the part before
// it would be drawn as if it were the whole track.
TEST_F(WaveformAnalyzerTest, AReadErrorPartwayFailsTheWaveform)
{
    const auto &formats = qvtest::media::supportedFormats();
    for (int index : {0, 4, 5, 6, 8, 9}) {
        const auto &format = formats[std::size_t(index)];
        SCOPED_TRACE(format.name);
        const QString path = qvtest::media::writeSignal(dir.path(), QStringLiteral("partway%1").arg(index),
                                                        QStringLiteral("0.5*sin(2*PI*440*t)*(1+t)/7"), 6.0, 44100,
                                                        format);
        ASSERT_FALSE(path.isEmpty());
        const QByteArray bytes = QFile::encodeName(path);
        const bool mp4 = format.codecArguments.contains(QStringLiteral("mp4"))
            || format.codecArguments.contains(QStringLiteral("ipod"));
        ASSERT_EQ(WaveformAnalyzer::compute(bytes, 150).samples.size(), 150);
        qv::media::failReadsFromOffsetForTesting(QFileInfo(path).size() * 6 / 10);
        try {
            WaveformAnalyzer::compute(bytes, 150);
            ADD_FAILURE() << "the waveform of part of the file came back";
        } catch (const qv::media::MediaError &error) {
            // Where the container's index lies at the end (MP4 as written here) opening fails.
            EXPECT_TRUE(error.kind() == qv::media::MediaError::Kind::readFailed
                        || (error.kind() == qv::media::MediaError::Kind::cannotOpen && mp4))
                << error.what();
            EXPECT_NE(std::string(error.what()).find(QFileInfo(path).fileName().toStdString()), std::string::npos);
        }
        WaveformAnalyzer analyzer;
        EXPECT_THROW(qvtest::awaitTask(analyzer.generateWaveform(QUrl::fromLocalFile(path), 150)),
                     qv::media::MediaError);
        qv::media::failReadsFromOffsetForTesting(-1);
    }
}

// A track is opened by the exact bytes of its URL's path, and a FIFO fails at once.
TEST_F(WaveformAnalyzerTest, OpensAnyFileNameAndRefusesAFifo)
{
    const QString path = qvtest::media::writeSignal(dir.path(), QStringLiteral("plain"),
                                                    QStringLiteral("sin(2*PI*100*t)*t"), 2.0, 44100,
                                                    qvtest::media::supportedFormats()[6]);
    ASSERT_FALSE(path.isEmpty());
    const qvtest::NonUtf8Copy copy(path, dir.path(), "s");
    ASSERT_FALSE(copy.path().isEmpty());
    WaveformAnalyzer analyzer;
    const auto data = qvtest::awaitTask(analyzer.generateWaveform(qv::fileUrlFromPathBytes(copy.path()), 150));
    EXPECT_EQ(data, WaveformAnalyzer::compute(QFile::encodeName(path), 150));

    qvtest::ScopedFifo fifo(file(QStringLiteral("pipe.mp3")));
    ASSERT_TRUE(fifo.made());
    try {
        qvtest::awaitTask(analyzer.generateWaveform(qv::fileUrlFromPathBytes(fifo.path()), 150),
                          std::chrono::seconds(10));
        ADD_FAILURE() << "a FIFO gave a waveform";
    } catch (const qv::media::MediaError &error) {
        EXPECT_EQ(error.kind(), qv::media::MediaError::Kind::cannotOpen);
    } catch (const qvtest::TimeoutError &) {
        fifo.release();
        ADD_FAILURE() << "the analyser blocked on a FIFO";
    }
}

} // namespace
