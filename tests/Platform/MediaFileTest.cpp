/*
 * Tests the audio reading layer on generated files. readMediaFacts gives codec, rate, channels and
 * length. MediaFile::open then decodeMono gives a mono window resampled to 22050 samples a second.
 * streamPlanarFloat and readPlanarFloat give per-channel floats, and failures arrive as MediaError
 * or qv::CancelledError. The qvtest::media helpers write every file into one temporary folder
 * shared by the whole suite. Each test therefore builds its own file names from its format index
 * and rate. Memory is measured in a forked child, so only the window's own cost is counted.
 */
#include "Platform/Async.h"
#include "Platform/MediaFile.h"

#include "support/Fifo.h"
#include "support/Fixtures.h"
#include "support/MediaFixtures.h"
#include "support/NonUtf8Name.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <algorithm>
#include <cmath>
#include <memory>
#include <optional>
#include <span>

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

using namespace qv::media;
using qvtest::media::EncodedFormat;

namespace {

// Left channel 0.6·sin, right 0.2·sin at 1 kHz, but only between 15 s and 105 s of a 120 s
// file: a window of 90 s from the middle holds the tone from its first sample to its last,
// and a window off by a few milliseconds holds silence at one end.
const QString kCentralTone = QStringLiteral("between(t\\,15\\,105)*0.6*sin(2*PI*1000*t)|"
                                            "between(t\\,15\\,105)*0.2*sin(2*PI*1000*t)");

// Root mean square of the values: a constant 0.5 gives 0.5, a sine of amplitude A gives A/√2. An
// empty span returns 0 rather than dividing by zero.
double rms(std::span<const float> values)
{
    double sum = 0;
    for (float v : values)
        sum += double(v) * v;
    return values.empty() ? 0.0 : std::sqrt(sum / double(values.size()));
}

// One folder serves the whole suite: made before the first test, removed after the last. Files
// left by one test stay visible to the next, so names must differ between tests.
class MediaFileTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() { dir = std::make_unique<QTemporaryDir>(); }
    static void TearDownTestSuite() { dir.reset(); }
    static QString path(const QString &name) { return dir->filePath(name); }
    static inline std::unique_ptr<QTemporaryDir> dir;
};

// Each case picks a format by its position in supportedFormats and gives the four-character codec
// code readMediaFacts must report. It also says whether the container states an exact frame count.
TEST_F(MediaFileTest, FactsOfEachFormatComeFromTheContent)
{
    struct Case {
        int format;
        QString codecCode;
        bool exactLength;
    };
    const auto &formats = qvtest::media::supportedFormats();
    const Case cases[] = {
        {0, "lpcm", true}, {1, "lpcm", true}, {2, "lpcm", true}, {3, "lpcm", true}, {4, "flac", true},
        {5, "alac", true}, {6, ".mp3", false}, {7, ".mp3", false}, {8, "aac ", false}, {9, "aac ", false},
    };
    for (const Case &c : cases) {
        const EncodedFormat &format = formats[std::size_t(c.format)];
        SCOPED_TRACE(format.name);
        // Four seconds of a 440/660 Hz stereo pair at 48000 Hz, so an exact count is 4 × 48000 =
        // 192000 frames.
        const QString file = qvtest::media::writeSignal(dir->path(), QStringLiteral("facts%1").arg(c.format),
                                                        "0.3*sin(2*PI*440*t)|0.3*sin(2*PI*660*t)", 4.0, 48000, format);
        ASSERT_FALSE(file.isEmpty());
        // A misleading extension must not matter: the content decides.
        const QString renamed = file + ".txt";
        ASSERT_TRUE(QFile::rename(file, renamed));
        // Facts come from the renamed .txt file, so they cannot come from the extension.
        const MediaFacts facts = readMediaFacts(QFile::encodeName(renamed));
        ASSERT_TRUE(facts.audio.has_value());
        EXPECT_EQ(facts.audio->codecCode, c.codecCode);
        EXPECT_EQ(facts.audio->sampleRate, 48000);
        EXPECT_EQ(facts.audio->channels, 2);
        EXPECT_NEAR(facts.durationSeconds, 4.0, 0.1);
        // A lower bound only; the rate is an estimate, so no exact value is checked.
        EXPECT_GT(facts.audio->estimatedDataRate, 32000);
        EXPECT_EQ(facts.audio->exactFrameCount.has_value(), c.exactLength);
        if (c.exactLength) {
            EXPECT_EQ(*facts.audio->exactFrameCount, 4 * 48000);
        }
    }
}

// A three-second WAV is encoded twice per container, once bare and once with a noise picture over
// 200000 bytes attached as a PNG stream. The estimated rates of the two files must agree.
TEST_F(MediaFileTest, DataRateLeavesOutCoverArt)
{
    const QString wav = qvtest::media::writeSignal(dir->path(), "cover-src", "0.3*sin(2*PI*440*t)", 3.0, 44100,
                                                   qvtest::media::supportedFormats()[0]);
    const QString picture = qvtest::media::writeNoisePicture(path("cover.png"), 400);
    ASSERT_FALSE(wav.isEmpty());
    ASSERT_FALSE(picture.isEmpty());
    ASSERT_GT(QFile(picture).size(), 200000);
    struct Case {
        const char *extension;
        QStringList codec;
    };
    const Case cases[] = {
        {"flac", {"-c:a", "flac"}},
        {"m4a", {"-c:a", "alac", "-f", "ipod"}},
        {"mp3", {"-c:a", "libmp3lame", "-b:a", "128k", "-id3v2_version", "3"}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.extension);
        const QString bare = qvtest::media::encode(wav, path(QStringLiteral("bare.") + c.extension), c.codec);
        // The picture enters as a second input mapped as a video stream marked attached_pic; the
        // audio options follow it.
        QStringList withCover{"-i", picture, "-map", "0:a", "-map", "1:v", "-c:v", "png", "-disposition:v",
                              "attached_pic"};
        const QString covered = qvtest::media::encode(wav, path(QStringLiteral("covered.") + c.extension),
                                                      withCover + c.codec);
        ASSERT_FALSE(bare.isEmpty());
        ASSERT_FALSE(covered.isEmpty());
        const double bareRate = readMediaFacts(QFile::encodeName(bare)).audio->estimatedDataRate;
        const double coveredRate = readMediaFacts(QFile::encodeName(covered)).audio->estimatedDataRate;
        ASSERT_GT(bareRate, 0);
        // The picture alone is worth over 500 kbit/s over 3 s; it must not show in the rate.
        EXPECT_NEAR(coveredRate, bareRate, bareRate * 0.05);
    }
}

// Each case writes a 120 s file of kCentralTone in one format at one rate. It asks for a window
// from 15 s lasting 90 s, with positions counted at 44100 per second whatever the file's own rate.
TEST_F(MediaFileTest, MonoWindowIsSampleExactAndFromTheMiddle)
{
    struct Case {
        int format;
        int rate;
    };
    const Case cases[] = {{0, 44100}, {1, 48000}, {2, 44100}, {3, 48000}, {4, 44100}, {4, 48000},
                          {5, 44100}, {6, 44100}, {7, 48000}, {8, 44100}, {9, 48000}};
    const auto &formats = qvtest::media::supportedFormats();
    for (const Case &c : cases) {
        const EncodedFormat &format = formats[std::size_t(c.format)];
        SCOPED_TRACE(std::string(format.name) + " " + std::to_string(c.rate));
        const QString file = qvtest::media::writeSignal(dir->path(), QStringLiteral("window%1-%2").arg(c.format).arg(c.rate),
                                                        kCentralTone, 120.0, c.rate, format);
        ASSERT_FALSE(file.isEmpty());
        auto media = MediaFile::open(QFile::encodeName(file));
        // 90 s at 22050 output samples a second is 1984500 samples, the size asserted next.
        const std::vector<float> pcm = media->decodeMono(15 * 44100, 90 * 44100, 44100, 22050, 1984500);
        ASSERT_EQ(pcm.size(), 1984500u);
        // The mean of the channels: (0.6 + 0.2) / 2 = 0.4 amplitude, RMS 0.4/√2.
        const double toneRms = 0.4 / std::sqrt(2.0);
        const std::span<const float> all(pcm);
        const double tolerance = format.lossless ? 0.03 : 0.12;
        // Raw ADTS cannot say that the encoder put 1024 priming samples first, so there the
        // tone starts that much into the window.
        const std::size_t lead = QString(format.extension) == "aac" ? 600 : 0;
        // 110 samples is about 5 ms at 22050 Hz. A window starting a few milliseconds early would
        // hold silence here and its RMS would fall well below the tone's.
        EXPECT_NEAR(rms(all.subspan(lead, 110)), toneRms, toneRms * tolerance);
        // The same check at the window's end, which a window ending late would fill with silence.
        EXPECT_NEAR(rms(all.subspan(pcm.size() - 110)), toneRms, toneRms * tolerance);
        // One second from sample 900000 (about 40.8 s into the window), where the tone is steady,
        // so the tolerance is tighter.
        EXPECT_NEAR(rms(all.subspan(900000, 22050)), toneRms, toneRms * (format.lossless ? 0.005 : 0.05));
    }
}

// Sets the process-wide mono decode path for one scope.
struct MonoPathScope {
    explicit MonoPathScope(MonoDecodePath path) { setMonoDecodePath(path); }
    ~MonoPathScope() { setMonoDecodePath(MonoDecodePath::fast); }
};

// Compares the default decode with the one taken under MonoDecodePath::reference, sample by
// sample, over the same window.
TEST_F(MediaFileTest, MonoDecodeOnOneThreadMatchesTheGeneralResampler)
{
    struct Case {
        int format;
        int rate;
    };
    // 44100 Hz takes the half-rate filter; 48000 Hz the general resampler on both paths.
    const Case cases[] = {{0, 44100}, {1, 44100}, {3, 44100}, {4, 44100}, {5, 44100},
                          {6, 44100}, {9, 44100}, {4, 48000}, {5, 48000}};
    const QString chord = QStringLiteral("0.3*sin(2*PI*220*t)+0.2*sin(2*PI*3000*t)+0.2*sin(2*PI*10500*t)"
                                         "+0.1*sin(2*PI*15000*t)+0.3*lt(mod(t\\,0.5)\\,0.01)|"
                                         "0.3*sin(2*PI*330*t)+0.2*sin(2*PI*9000*t)+0.1*(random(0)-0.5)");
    const auto &formats = qvtest::media::supportedFormats();
    for (const Case &c : cases) {
        const EncodedFormat &format = formats[std::size_t(c.format)];
        SCOPED_TRACE(std::string(format.name) + " " + std::to_string(c.rate));
        const QString file = qvtest::media::writeSignal(dir->path(), QStringLiteral("paths%1-%2").arg(c.format).arg(c.rate),
                                                        chord, 30.0, c.rate, format);
        ASSERT_FALSE(file.isEmpty());
        // A window from 10 s (a seek where the container allows it) and one from the start.
        for (const long long start : {10LL * 44100, 0LL}) {
            SCOPED_TRACE(start);
            auto fastFile = MediaFile::open(QFile::encodeName(file));
            // A length of 12 × 44100 + 7 is 529207 units; halved that is 264603.5, which gives 12
            // × 22050 + 4 = 264604 samples.
            const std::vector<float> fast = fastFile->decodeMono(start, 12 * 44100 + 7, 44100, 22050, 0);
            // The fast file must have decoded on a single thread.
            EXPECT_EQ(fastFile->decoderThreadCount(), 1);
            std::vector<float> reference;
            {
                const MonoPathScope scope(MonoDecodePath::reference);
                reference = MediaFile::open(QFile::encodeName(file))->decodeMono(start, 12 * 44100 + 7, 44100, 22050, 0);
            }
            ASSERT_EQ(fast.size(), 12u * 22050 + 4);
            ASSERT_EQ(reference.size(), fast.size());
            float largest = 0;
            for (std::size_t i = 0; i < fast.size(); ++i)
                largest = std::max(largest, std::abs(fast[i] - reference[i]));
            // Every sample of the two paths must agree within 1e-6.
            EXPECT_LE(largest, 1e-6f);
        }
    }
}

// At 48 kHz up to 192 kHz the fast and reference paths must give bit-identical samples, stricter
// than the 1e-6 bound above.
TEST_F(MediaFileTest, MonoDecodeAtTheOtherCommonRatesGivesTheGeneralResamplersSamples)
{
    struct Case {
        int format;
        int rate;
    };
    // 16-bit and 24-bit PCM, FLAC, and the float output of AAC and MP3 at the rates they allow.
    const Case cases[] = {{0, 48000}, {1, 48000}, {4, 48000}, {6, 48000}, {9, 48000}, {0, 88200}, {4, 88200},
                          {9, 88200}, {1, 96000}, {4, 96000}, {9, 96000}, {0, 176400}, {1, 176400}, {4, 192000},
                          {1, 192000}};
    // waves[0] is the stereo mix, waves[1] the mono square wave; s picks one.
    const QString waves[] = {
        // Stereo: tones on both sides of the cut-off, clicks and noise.
        QStringLiteral("0.3*sin(2*PI*220*t)+0.2*sin(2*PI*10500*t)+0.2*sin(2*PI*15000*t)+0.3*lt(mod(t\\,0.5)\\,0.01)|"
                       "0.3*sin(2*PI*330*t)+0.2*sin(2*PI*9000*t)+0.1*(random(0)-0.5)"),
        // Mono: a full-scale square wave.
        QStringLiteral("0.99*(2*lt(mod(t\\,0.01)\\,0.005)-1)"),
    };
    const auto &formats = qvtest::media::supportedFormats();
    for (const Case &c : cases) {
        for (int s = 0; s < 2; ++s) {
            const EncodedFormat &format = formats[std::size_t(c.format)];
            SCOPED_TRACE(std::string(format.name) + " " + std::to_string(c.rate) + (s ? " mono" : " stereo"));
            const QString file = qvtest::media::writeSignal(
                dir->path(), QStringLiteral("rates%1-%2-%3").arg(c.format).arg(c.rate).arg(s), waves[s], 7.0, c.rate, format);
            ASSERT_FALSE(file.isEmpty());
            for (const long long start : {2LL * 44100, 0LL}) {
                SCOPED_TRACE(start);
                const std::vector<float> fast = MediaFile::open(QFile::encodeName(file))->decodeMono(start, 4 * 44100 + 7, 44100, 22050, 0);
                std::vector<float> reference;
                {
                    const MonoPathScope scope(MonoDecodePath::reference);
                    reference = MediaFile::open(QFile::encodeName(file))->decodeMono(start, 4 * 44100 + 7, 44100, 22050, 0);
                }
                // The window's ends round to whole samples at the file's own rate.
                ASSERT_NEAR(double(fast.size()), 4 * 22050 + 4, 1.0);
                ASSERT_EQ(reference.size(), fast.size());
                std::size_t differing = 0;
                for (std::size_t i = 0; i < fast.size(); ++i)
                    differing += fast[i] != reference[i];
                // Exact float equality: any sample that differs counts.
                EXPECT_EQ(differing, 0u);
            }
        }
    }
}

// A 2 s file asked for 90 s gives its 2 × 22050 = 44100 samples.
TEST_F(MediaFileTest, MonoWindowPastTheEndKeepsWhatThereIs)
{
    const QString file = qvtest::media::writeSignal(dir->path(), "short", "0.5*sin(2*PI*440*t)", 2.0, 44100,
                                                    qvtest::media::supportedFormats()[0]);
    auto media = MediaFile::open(QFile::encodeName(file));
    EXPECT_EQ(media->decodeMono(0, 90 * 44100, 44100, 22050, 0).size(), 44100u);
    // A second decode on the same file starts over.
    EXPECT_EQ(media->decodeMono(44100, 22050, 44100, 22050, 0).size(), 11025u);
}

// FLAC of two constant channels, 0.5 left and −0.25 right, streamed whole. Each chunk must keep
// both channels apart and exact to within 1e-4.
TEST_F(MediaFileTest, PlanarStreamDeliversEveryFrameOfEachChannel)
{
    const QString file = qvtest::media::writeSignal(dir->path(), "planar", "0.5|-0.25", 3.0, 44100,
                                                    qvtest::media::supportedFormats()[4]);
    ASSERT_FALSE(file.isEmpty());
    PlanarFormat announced;
    long long frames = 0;
    int chunks = 0;
    double worstLeft = 0;
    double worstRight = 0;
    // The second argument caps the seconds read (1.5 gives 66150 frames below), so infinity reads
    // the whole file.
    const StreamOutcome outcome = streamPlanarFloat(
        QFile::encodeName(file), std::numeric_limits<double>::infinity(), [&](const PlanarFormat &f) { announced = f; },
        [&](std::span<const float *const> channels, long long count) {
            ASSERT_EQ(channels.size(), 2u);
            for (long long i = 0; i < count; ++i) {
                worstLeft = std::max(worstLeft, std::abs(channels[0][i] - 0.5));
                worstRight = std::max(worstRight, std::abs(channels[1][i] + 0.25));
            }
            frames += count;
            ++chunks;
        });
    EXPECT_EQ(outcome.end, StreamEnd::complete);
    EXPECT_EQ(announced.sampleRate, 44100);
    EXPECT_EQ(announced.channelCount, 2);
    ASSERT_TRUE(announced.totalFrames.has_value());
    EXPECT_EQ(*announced.totalFrames, 3 * 44100);
    EXPECT_EQ(frames, 3 * 44100);
    EXPECT_EQ(outcome.framesDelivered, frames);
    EXPECT_GT(chunks, 10);  // delivered in pieces, never as one whole-file buffer
    EXPECT_LT(worstLeft, 1e-4);
    EXPECT_LT(worstRight, 1e-4);

    // 1.5 s × 44100 = 66150 frames in each channel; a limit asked for does not count as
    // truncation.
    const PlanarBuffers start = readPlanarFloat(QFile::encodeName(file), 1.5);
    EXPECT_EQ(start.frameLength, 66150);
    ASSERT_EQ(start.channels.size(), 2u);
    EXPECT_EQ(start.channels[1].size(), 66150u);
    EXPECT_FALSE(start.truncated);
}

// Every supported format, 2.5 s at 48000 Hz, which is 120000 frames.
TEST_F(MediaFileTest, PlanarStreamOfEachFormatHasTheFileLength)
{
    const auto &formats = qvtest::media::supportedFormats();
    for (std::size_t i = 0; i < formats.size(); ++i) {
        const EncodedFormat &format = formats[i];
        SCOPED_TRACE(format.name);
        const QString file = qvtest::media::writeSignal(dir->path(), QStringLiteral("stream%1").arg(i),
                                                        "0.5*sin(2*PI*440*t)|0.25*sin(2*PI*440*t)", 2.5, 48000, format);
        ASSERT_FALSE(file.isEmpty());
        PlanarFormat announced;
        double peakLeft = 0;
        double peakRight = 0;
        const StreamOutcome outcome = streamPlanarFloat(
            QFile::encodeName(file), std::numeric_limits<double>::infinity(), [&](const PlanarFormat &f) { announced = f; },
            [&](std::span<const float *const> channels, long long count) {
                for (long long k = 0; k < count; ++k) {
                    peakLeft = std::max(peakLeft, double(std::abs(channels[0][k])));
                    peakRight = std::max(peakRight, double(std::abs(channels[1][k])));
                }
            });
        EXPECT_EQ(outcome.end, StreamEnd::complete);
        EXPECT_EQ(announced.channelCount, 2);
        EXPECT_EQ(announced.sampleRate, 48000);
        if (format.lossless) {
            ASSERT_TRUE(announced.totalFrames.has_value());
            EXPECT_EQ(outcome.framesDelivered, 120000);
            EXPECT_EQ(*announced.totalFrames, 120000);
        } else {
            // Lossy streams may carry priming and padding the container does not describe.
            EXPECT_NEAR(double(outcome.framesDelivered), 120000, 2200);
        }
        // Channels stay apart and in order; lossy codecs overshoot at the tone's onset.
        const double slack = format.lossless ? 0.001 : 0.15;
        EXPECT_NEAR(peakLeft, 0.5, slack);
        EXPECT_NEAR(peakRight, 0.25, slack);
    }
}

// The stop is requested from inside the first chunk's callback, so fewer than one second's frames
// may arrive before the throw.
TEST_F(MediaFileTest, StoppedStreamEndsWithTheCancellationError)
{
    const QString file = qvtest::media::writeSignal(dir->path(), "stop", "0.5", 5.0, 44100,
                                                    qvtest::media::supportedFormats()[6]);
    std::stop_source source;
    long long frames = 0;
    EXPECT_THROW(streamPlanarFloat(
                     QFile::encodeName(file), 1e9, {},
                     [&](std::span<const float *const>, long long count) {
                         frames += count;
                         source.request_stop();
                     },
                     source.get_token()),
                 qv::CancelledError);
    EXPECT_LT(frames, 44100);
    // A token already stopped makes decodeMono throw too.
    EXPECT_THROW(MediaFile::open(QFile::encodeName(file))->decodeMono(0, 44100, 44100, 22050, 0, source.get_token()),
                 qv::CancelledError);
}

// A text file must fail with cannotOpen and a message quoting its name, and a missing file must
// also fail. A video-only file opens but has no audio facts, and decoding it fails with
// noAudioStream. A zero-frame WAV gives an empty window and zero frames yet still reports two
// channels.
TEST_F(MediaFileTest, DamagedAndEmptyFiles)
{
    const auto &formats = qvtest::media::supportedFormats();
    QFile text(path("notes.wav"));
    ASSERT_TRUE(text.open(QIODevice::WriteOnly));
    text.write("this is not audio at all, only a few words of text\n");
    text.close();
    try {
        MediaFile::open(QFile::encodeName(text.fileName()));
        ADD_FAILURE() << "a text file opened as media";
    } catch (const MediaError &error) {
        EXPECT_EQ(error.kind(), MediaError::Kind::cannotOpen);
        EXPECT_NE(std::string(error.what()).find("'notes.wav'"), std::string::npos);
    }
    EXPECT_THROW(MediaFile::open(QFile::encodeName(path("missing.flac"))), MediaError);

    const QString video = qvtest::media::writeVideoOnly(path("picture.mp4"));
    ASSERT_FALSE(video.isEmpty());
    auto silentVideo = MediaFile::open(QFile::encodeName(video));
    EXPECT_FALSE(silentVideo->facts().audio.has_value());
    try {
        silentVideo->decodeMono(0, 44100, 44100, 22050, 0);
        ADD_FAILURE() << "decoded audio from a file without audio";
    } catch (const MediaError &error) {
        EXPECT_EQ(error.kind(), MediaError::Kind::noAudioStream);
    }

    const QString empty = qvtest::media::writeZeroFrameWav(path("empty.wav"));
    auto emptyMedia = MediaFile::open(QFile::encodeName(empty));
    ASSERT_TRUE(emptyMedia->facts().audio.has_value());
    EXPECT_TRUE(emptyMedia->decodeMono(0, 90 * 44100, 44100, 22050, 0).empty());
    const PlanarBuffers none = readPlanarFloat(QFile::encodeName(empty));
    EXPECT_EQ(none.frameLength, 0);
    EXPECT_EQ(none.channelCount, 2);

    // Each chosen format is written for 10 s, then cut to half its bytes.
    for (int index : {0, 4, 6, 9}) {
        SCOPED_TRACE(formats[std::size_t(index)].name);
        const QString whole = qvtest::media::writeSignal(dir->path(), QStringLiteral("whole%1").arg(index),
                                                         "0.5*sin(2*PI*440*t)", 10.0, 44100, formats[std::size_t(index)]);
        const QString cut = qvtest::media::writeTruncatedCopy(whole, path(QStringLiteral("cut%1.%2").arg(index).arg(
                                                                  formats[std::size_t(index)].extension)),
                                                              0.5);
        // Half the bytes: the decoders give roughly the first half and never more than the file.
        try {
            // At most 10 s × 22050 samples; the catch accepts a file that does not open at all.
            const auto pcm = MediaFile::open(QFile::encodeName(cut))->decodeMono(0, 10 * 44100, 44100, 22050, 0);
            EXPECT_LE(pcm.size(), 10u * 22050);
        } catch (const MediaError &) {
            // A container whose index sits at the end (MP4) may not open at all when cut.
        }
    }
}

// Names that look like options or protocol prefixes must still be read as local files, and the
// copy must show the source's 1 s length.
TEST_F(MediaFileTest, FileNamesAreNeverReadAsOptionsOrProtocols)
{
    const QString source = qvtest::media::writeSignal(dir->path(), "plain", "0.5", 1.0, 44100,
                                                      qvtest::media::supportedFormats()[0]);
    for (const QString &name : {QStringLiteral("-i.wav"), QStringLiteral("concat:plain.wav|plain.wav"),
                               QStringLiteral("http:x.wav")}) {
        SCOPED_TRACE(name.toStdString());
        ASSERT_TRUE(QFile::copy(source, path(name)));
        const MediaFacts facts = readMediaFacts(QFile::encodeName(path(name)));
        ASSERT_TRUE(facts.audio.has_value());
        EXPECT_NEAR(facts.durationSeconds, 1.0, 0.01);
    }
}

} // namespace

// NonUtf8Copy puts the source under a name that is not UTF-8, and its path is handed over as
// bytes.
TEST_F(MediaFileTest, NamesThatAreNotUtf8OpenByTheirBytes)
{
    const QString source = qvtest::media::writeSignal(dir->path(), "utf8-src", "0.5*sin(2*PI*440*t)", 2.0, 44100,
                                                      qvtest::media::supportedFormats()[4]);
    ASSERT_FALSE(source.isEmpty());
    const qvtest::NonUtf8Copy copy(source, dir->path(), "a");
    const QByteArray &odd = copy.path();
    ASSERT_FALSE(odd.isEmpty());
    // The lossy text form of the name points at no file: only the bytes reach it.
    ASSERT_FALSE(QFileInfo::exists(QFile::decodeName(odd)));
    const MediaFacts facts = readMediaFacts(odd);
    ASSERT_TRUE(facts.audio.has_value());
    EXPECT_NEAR(facts.durationSeconds, 2.0, 0.01);
    const auto pcm = MediaFile::open(odd)->decodeMono(0, 2 * 44100, 44100, 22050, 0);
    // Decoding through the odd name must give exactly the samples of the source.
    EXPECT_EQ(pcm, MediaFile::open(QFile::encodeName(source))->decodeMono(0, 2 * 44100, 44100, 22050, 0));
    EXPECT_EQ(pcm.size(), 2u * 22050);
}

// A FIFO, a device and a folder are refused at once; a FIFO without a writer would otherwise
// block the reader forever.
TEST_F(MediaFileTest, OnlyRegularFilesAreOpened)
{
    // Each target is opened under a 10 s limit; a blocked open fails the test instead of hanging
    // it.
    qvtest::ScopedFifo fifo(path("pipe.flac"));
    ASSERT_TRUE(fifo.made());
    ASSERT_TRUE(QDir(dir->path()).mkpath("folder.wav"));
    for (const QByteArray &target : {fifo.path(), QFile::encodeName(path("folder.wav")), QByteArray("/dev/zero")}) {
        SCOPED_TRACE(target.toStdString());
        std::optional<MediaError> failure;
        const bool finished = qvtest::finishesWithin(std::chrono::seconds(10), fifo, [&] {
            try {
                MediaFile::open(target);
            } catch (const MediaError &error) {
                failure = error;
            }
        });
        ASSERT_TRUE(finished) << "opening blocked";
        ASSERT_TRUE(failure.has_value());
        EXPECT_EQ(failure->kind(), MediaError::Kind::cannotOpen);
        // The message must say why, not only carry the kind.
        EXPECT_NE(std::string(failure->what()).find("not a regular file"), std::string::npos) << failure->what();
    }
}

// Pictures are never decoded by the audio readers, and they do not hide the audio.
TEST_F(MediaFileTest, AttachedPicturesAreDiscarded)
{
    // An MP3 with a PNG attached as a picture must still report .mp3 as its codec. It must read
    // about 2 s of audio, within 0.06 s, without truncation.
    const QString wav = qvtest::media::writeSignal(dir->path(), "pic-src", "0.3*sin(2*PI*440*t)", 2.0, 44100,
                                                   qvtest::media::supportedFormats()[0]);
    const QString picture = qvtest::media::writeNoisePicture(path("pic.png"), 300);
    ASSERT_FALSE(wav.isEmpty());
    ASSERT_FALSE(picture.isEmpty());
    const QString covered = qvtest::media::encode(
        wav, path("pic.mp3"),
        {"-i", picture, "-map", "0:a", "-map", "1:v", "-c:v", "png", "-disposition:v", "attached_pic", "-c:a",
         "libmp3lame", "-id3v2_version", "3"});
    ASSERT_FALSE(covered.isEmpty());
    auto file = MediaFile::open(QFile::encodeName(covered));
    ASSERT_TRUE(file->facts().audio.has_value());
    EXPECT_EQ(file->facts().audio->codecCode, ".mp3");
    const PlanarBuffers buffers = readPlanarFloat(QFile::encodeName(covered));
    EXPECT_NEAR(double(buffers.frameLength) / 44100, 2.0, 0.06);
    EXPECT_FALSE(buffers.truncated);
}

namespace {

// Little-endian bytes: 44100 (0xAC44) gives 44 AC 00 00.
QByteArray le32(uint32_t v)
{
    QByteArray b(4, '\0');
    for (int i = 0; i < 4; ++i)
        b[i] = char((v >> (8 * i)) & 0xFF);
    return b;
}

// A 16-bit stereo WAV of `frames` frames of silence, made byte by byte, with `before` placed
// between its format and data chunks and `after` behind the data.
QByteArray byteMadeWav(int frames, const QByteArray &before, const QByteArray &after)
{
    // The format chunk holds PCM tag 1, 2 channels, 44100 Hz, 176400 bytes a second, 4-byte frames
    // and 16 bits.
    const auto le16 = [](uint16_t v) { return QByteArray(1, char(v & 0xFF)) + QByteArray(1, char(v >> 8)); };
    const QByteArray format = le16(1) + le16(2) + le32(44100) + le32(44100 * 4) + le16(4) + le16(16);
    // Four zero bytes a frame: 75000 frames make 300000 bytes.
    const QByteArray data(frames * 4, '\0');
    const QByteArray body = QByteArray("WAVE") + "fmt " + le32(uint32_t(format.size())) + format + before + "data"
        + le32(uint32_t(data.size())) + data + after;
    // The RIFF size counts every byte after its own header.
    return QByteArray("RIFF") + le32(uint32_t(body.size())) + body;
}

// A LIST INFO chunk with a title. The sizes its header and its title's header give are the
// true ones, or where not 0 those claimed.
QByteArray listChunk(uint32_t claimed, const QByteArray &title, uint32_t titleClaimed = 0)
{
    // The title gets its NUL and is padded to even length: "x" takes 2 bytes, "title" 6, "A title"
    // 8.
    QByteArray name = title + '\0';
    if (name.size() % 2)
        name += '\0';
    const QByteArray info
        = QByteArray("INFO") + "INAM" + le32(titleClaimed ? titleClaimed : uint32_t(title.size() + 1)) + name;
    // With "title", INFO, INAM, the size and 6 name bytes make 18; a claim of 19 is one byte more
    // than the chunk, and at the file's end more than the file holds.
    return QByteArray("LIST") + le32(claimed ? claimed : uint32_t(info.size())) + info;
}

// Resident memory of this process now, in KB.
long residentKilobytes()
{
    // The second field of statm counts resident pages, turned into KB by the page size; 0 when the
    // file cannot be read.
    QFile statm(QStringLiteral("/proc/self/statm"));
    if (!statm.open(QIODevice::ReadOnly))
        return 0;
    const QList<QByteArray> fields = statm.readAll().split(' ');
    return fields.size() > 1 ? fields[1].toLong() * (::sysconf(_SC_PAGESIZE) / 1024) : 0;
}

// What the analysis of one file adds to a lane at its peak, in MB (capped at 250): the file
// opened and its 90 s window decoded in a child process, so that nothing else the test
// program holds or held counts.
int peakMegabytesOfAWindow(const QByteArray &file)
{
    // The child measures only its own peak. ru_maxrss is in KB on Linux, and the difference in MB,
    // clamped to 0–250, is sent back as the exit status, which holds 0–255.
    const pid_t pid = ::fork();
    if (pid == 0) {
        const long start = residentKilobytes();
        try {
            // Failures are swallowed so that a refused file still reports its peak.
            MediaFile::open(file)->decodeMono(0, 90LL * 44100, 44100, 22050, 90 * 22050);
        } catch (...) {
        }
        rusage usage {};
        ::getrusage(RUSAGE_SELF, &usage);
        ::_exit(int(std::clamp<long>((usage.ru_maxrss - start) / 1024, 0, 250)));
    }
    int status = 0;
    // −1 when the fork fails, the wait fails or the child does not exit normally.
    if (pid < 0 || ::waitpid(pid, &status, 0) != pid || !WIFEXITED(status))
        return -1;
    return WEXITSTATUS(status);
}

} // namespace

// A WAV whose header lies about a chunk's size (a few hundred KB claiming 2 GB) costs no more
// than the window's own memory: the file is refused as damaged, and a WAV whose chunks fit
// opens and decodes as before.
TEST_F(MediaFileTest, AWavWhoseChunkClaimsMoreThanTheFileIsRefusedInBoundedMemory)
{
    // 0x7FFFFFF0 and 0x4FFFFFFF are the claimed sizes of about 2 GB and 1.3 GB named in the case
    // titles.
    const struct Case {
        const char *name;
        QByteArray bytes;
        bool refused;
    } cases[] = {
        {"a LIST and its title before the audio claim 2 GB",
         byteMadeWav(75000, listChunk(0x7FFFFFF0u, "x", 0x4FFFFFFFu), {}), true},
        {"a LIST and its title after the audio claim 2 GB",
         byteMadeWav(75000, {}, listChunk(0x7FFFFFF0u, "x", 0x4FFFFFFFu)), true},
        {"a LIST claims a byte more than the file", byteMadeWav(75000, {}, listChunk(19u, "title")), true},
        {"a LIST that fits, before the audio", byteMadeWav(75000, listChunk(0, "A title"), {}), false},
        {"a LIST that fits, after the audio", byteMadeWav(75000, {}, listChunk(0, "A title")), false},
        {"a LIST that fits, its title claims 1.3 GB", byteMadeWav(75000, {}, listChunk(0, "A title", 0x4FFFFFFFu)), false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const QString file = path(QStringLiteral("lying.wav"));
        // Every case rewrites the same lying.wav.
        ASSERT_TRUE(qvtest::writeFile(file, c.bytes));
        const QByteArray name = QFile::encodeName(file);
        if (c.refused) {
            try {
                MediaFile::open(name);
                ADD_FAILURE() << "opened";
            } catch (const MediaError &error) {
                EXPECT_EQ(error.kind(), MediaError::Kind::cannotOpen);
                EXPECT_NE(std::string(error.what()).find("'lying.wav' is damaged"), std::string::npos) << error.what();
            }
        } else {
            const auto pcm = MediaFile::open(name)->decodeMono(0, 90LL * 44100, 44100, 22050, 0);
            // 75000 frames at 44100 Hz halved to 22050 give 37500 samples.
            EXPECT_EQ(pcm.size(), 75000u / 2);
        }
        // Refused or not, the peak of opening and decoding must stay under 48 MB.
        const int peak = peakMegabytesOfAWindow(name);
        EXPECT_GE(peak, 0);
        EXPECT_LT(peak, 48);
    }
}
