/*
 * Tests for AudioTechnicalMetadataExtractor. Most tests write short synthetic tracks into one
 * temporary directory shared by the suite, run analyze() on a list of file URLs and wait for its
 * task with qvtest::awaitTask. They check the per-file results, which come back in input order as
 * a URL plus an optional AudioAnalysis. The timing observer is called per file with a FileTiming,
 * and tests use its usedFallback flag to see whether the secondary analyser ran. The static
 * helpers codec, bitrateFromDataRate and applyFallbackResult are checked on their own with tables
 * of cases.
 */
#include "Core/Services/AudioTechnicalMetadataExtractor.h"

#include "support/AsyncTest.h"
#include "Platform/FileUrl.h"
#include "support/Fifo.h"
#include "support/MediaFixtures.h"
#include "support/NonUtf8Name.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QEvent>
#include <QFile>
#include <QTemporaryDir>

#include <cmath>
#include <limits>

#include <sys/inotify.h>
#include <unistd.h>

using namespace qv;

namespace {

// Each test writes under its own file-name prefix (f, once, first, turns, side by side, clicks,
// named), so the one directory can serve the whole suite without clashes.
class AudioTechnicalMetadataExtractorTest : public ::testing::Test {
protected:
    // The directory is made once before the first test and removed after the last, so files from
    // one test stay on disk for the others.
    static void SetUpTestSuite() { dir = std::make_unique<QTemporaryDir>(); }
    static void TearDownTestSuite() { dir.reset(); }
    static inline std::unique_ptr<QTemporaryDir> dir;
};

TEST_F(AudioTechnicalMetadataExtractorTest, FieldsOfEachFormat)
{
    // format indexes supportedFormats(); minBitrate and maxBitrate bound the reported bitrate,
    // equal for PCM and a range for compressed codecs.
    struct Case {
        int format;
        AudioCodec codec;
        qint64 minBitrate;
        qint64 maxBitrate;
    };
    // 1411200 is 44100 Hz × 2 channels × 16 bits and 2116800 is 44100 × 2 × 24, so those PCM
    // entries must match the uncompressed rate exactly.
    const Case cases[] = {
        {0, AudioCodec::wav, 1411200, 1411200},   {1, AudioCodec::wav, 2116800, 2116800},
        {2, AudioCodec::aiff, 1411200, 1411200},  {3, AudioCodec::aiff, 2116800, 2116800},
        {4, AudioCodec::flac, 100000, 1411200},   {5, AudioCodec::alac, 100000, 1411200},
        {6, AudioCodec::mp3, 190000, 194000},     {7, AudioCodec::mp3, 32000, 320000},
        {8, AudioCodec::aac, 64000, 200000},      {9, AudioCodec::aac, 64000, 200000},
    };
    const auto &formats = qvtest::media::supportedFormats();
    QList<QUrl> urls;
    for (const Case &c : cases) {
        // The two channels carry 440 Hz and 554 Hz tones. The left one adds a 10 ms click every
        // 0.5 s (lt(mod(t,0.5),0.01)), which gives tempo detection a beat; the escaped commas are
        // passed through to writeSignal's expression.
        const QString path = qvtest::media::writeSignal(
            dir->path(), QStringLiteral("f%1").arg(c.format),
            "0.3*sin(2*PI*440*t)+0.3*lt(mod(t\\,0.5)\\,0.01)|0.3*sin(2*PI*554*t)", 5.0, 44100,
            formats[std::size_t(c.format)]);
        ASSERT_FALSE(path.isEmpty());
        urls.append(QUrl::fromLocalFile(path));
    }
    AudioTechnicalMetadataExtractor extractor;
    int fallbacks = 0;
    // Counts files that needed the fallback analyser; the test expects none, so the main analysis
    // must decode every format.
    extractor.setTimingObserver([&](const QUrl &, const AudioTechnicalMetadataExtractor::FileTiming &timing) {
        fallbacks += timing.usedFallback ? 1 : 0;
    });
    const auto results = qvtest::awaitTask(extractor.analyze(urls), std::chrono::seconds(60));
    ASSERT_EQ(results.size(), urls.size());
    EXPECT_EQ(fallbacks, 0);
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        const Case &c = cases[i];
        SCOPED_TRACE(formats[std::size_t(c.format)].name);
        EXPECT_EQ(results[qsizetype(i)].url, urls[qsizetype(i)]);
        ASSERT_TRUE(results[qsizetype(i)].analysis.has_value());
        const AudioAnalysis &a = *results[qsizetype(i)].analysis;
        EXPECT_EQ(a.codec, c.codec);
        EXPECT_EQ(a.sampleRate, 44100.0);
        EXPECT_EQ(a.channels, 2);
        ASSERT_TRUE(a.bitrate.has_value());
        EXPECT_GE(*a.bitrate, c.minBitrate);
        EXPECT_LE(*a.bitrate, c.maxBitrate);
        EXPECT_NEAR(a.duration, 5.0, 0.1);
        EXPECT_TRUE(a.bpm.has_value());
        EXPECT_TRUE(a.camelotKey.has_value());
        // The Camelot key has to agree with the musical key chosen for the same file.
        EXPECT_EQ(a.camelotKey->musicalKey(), a.musicalKey);
    }
}

// Reading a file's facts and decoding its window share one opening and one probe of the file.
TEST_F(AudioTechnicalMetadataExtractorTest, EachFileIsOpenedOnce)
{
    const auto &formats = qvtest::media::supportedFormats();
    AudioTechnicalMetadataExtractor extractor;
    // Indexes 0, 4, 6 and 9 are one WAV, FLAC, MP3 and AAC entry from the table above.
    for (int format : {0, 4, 6, 9}) {
        SCOPED_TRACE(formats[std::size_t(format)].name);
        const QString path = qvtest::media::writeSignal(
            dir->path(), QStringLiteral("once%1").arg(format),
            "0.3*sin(2*PI*440*t)+0.3*lt(mod(t\\,0.5)\\,0.01)|0.3*sin(2*PI*554*t)", 5.0, 44100,
            formats[std::size_t(format)]);
        ASSERT_FALSE(path.isEmpty());
        // The watch is set up only after writeSignal has finished, so the writer's own opens are
        // not counted. IN_NONBLOCK makes read() return -1 once the queue is empty, which ends the
        // drain loop below.
        const int watch = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
        ASSERT_GE(watch, 0);
        ASSERT_GE(::inotify_add_watch(watch, QFile::encodeName(path).constData(), IN_OPEN), 0);
        const auto results = qvtest::awaitTask(extractor.analyze({QUrl::fromLocalFile(path)}), std::chrono::seconds(60));
        ASSERT_EQ(results.size(), 1);
        ASSERT_TRUE(results[0].analysis.has_value());
        EXPECT_GT(results[0].analysis->bpm, 0);
        int opens = 0;
        // Aligned so the bytes can be read as inotify_event headers.
        alignas(inotify_event) char buffer[4096];
        for (ssize_t n; (n = ::read(watch, buffer, sizeof buffer)) > 0;) {
            for (char *p = buffer; p < buffer + n;) {
                const auto *event = reinterpret_cast<const inotify_event *>(p);
                opens += (event->mask & IN_OPEN) ? 1 : 0;
                // Events vary in length: each header is followed by event->len bytes of name.
                p += sizeof(inotify_event) + event->len;
            }
        }
        ::close(watch);
        // Exactly one IN_OPEN means reading the facts and decoding the window shared a single open
        // of the file.
        EXPECT_EQ(opens, 1);
    }
}

TEST_F(AudioTechnicalMetadataExtractorTest, CodecFromTheStreamThenFromTheExtension)
{
    struct Case {
        QString code;
        QString file;
        AudioCodec codec;
    };
    // The four-character stream code decides first, so ".mp3" wins over a .wav name and "flac"
    // over .ogg. "lpcm" defers to the extension in any letter case to choose WAV or AIFF, and
    // .aifc stays unknown. With no code the extension alone decides, and x.m4a then gives m4a
    // rather than aac.
    const Case cases[] = {
        {".mp3", "x.wav", AudioCodec::mp3},   {"aac ", "x.m4a", AudioCodec::aac},
        {"alac", "x.m4a", AudioCodec::alac},  {"flac", "x.ogg", AudioCodec::flac},
        {"lpcm", "TONE.WAV", AudioCodec::wav}, {"lpcm", "x.wave", AudioCodec::wav},
        {"lpcm", "x.aif", AudioCodec::aiff},  {"lpcm", "x.AIFF", AudioCodec::aiff},
        {"lpcm", "x.aifc", AudioCodec::unknown}, {"", "x.alac", AudioCodec::alac},
        {"", "x.mp3", AudioCodec::mp3},       {"", "x.aac", AudioCodec::aac},
        {"", "x.m4a", AudioCodec::m4a},       {"", "x.flac", AudioCodec::flac},
        {"", "noextension", AudioCodec::unknown}, {"", "x.ogg", AudioCodec::unknown},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE((c.code + " " + c.file).toStdString());
        EXPECT_EQ(AudioTechnicalMetadataExtractor::codec(QUrl::fromLocalFile("/music/" + c.file), c.code), c.codec);
    }
}

TEST_F(AudioTechnicalMetadataExtractorTest, BitrateRounding)
{
    struct Case {
        double rate;
        std::optional<qint64> bitrate;
    };
    // Zero, negative, NaN and infinite rates give no bitrate. Positive rates round half up:
    // 128000.5 → 128001, 128000.49 → 128000, and even 0.5 → 1.
    const Case cases[] = {
        {0, std::nullopt}, {-8000, std::nullopt}, {std::numeric_limits<double>::quiet_NaN(), std::nullopt},
        {std::numeric_limits<double>::infinity(), std::nullopt}, {128000.5, 128001}, {128000.49, 128000},
        {0.5, 1}, {1411200, 1411200},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.rate);
        EXPECT_EQ(AudioTechnicalMetadataExtractor::bitrateFromDataRate(c.rate), c.bitrate);
    }
}

TEST_F(AudioTechnicalMetadataExtractorTest, FallbackResultsCarryNoConfidence)
{
    struct Case {
        std::optional<int> bpm;
        std::optional<QString> keyName;
        std::optional<double> expectedBpm;
        std::optional<MusicalKey> key;
    };
    // "C Major" and "F♯ Minor" with the sharp sign parse into a key. "F# Minor" with an ASCII hash
    // and lower-case "c major" do not, while the BPM still applies when given.
    const Case cases[] = {
        {128, QStringLiteral("C Major"), 128.0, MusicalKey::cMajor},
        {90, QString::fromUtf8("F\u266F Minor"), 90.0, MusicalKey::fSharpMinor},
        {128, QStringLiteral("F# Minor"), 128.0, std::nullopt},
        {std::nullopt, QStringLiteral("c major"), std::nullopt, std::nullopt},
        {std::nullopt, std::nullopt, std::nullopt, std::nullopt},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.keyName.value_or("none").toStdString());
        AudioAnalysis analysis;
        // Nonzero starting confidences prove that applyFallbackResult resets them to 0 in every
        // case, even when the fallback supplied nothing.
        analysis.bpmConfidence = 0.9;
        analysis.keyConfidence = 0.8;
        AudioTechnicalMetadataExtractor::applyFallbackResult(analysis, {c.bpm, c.keyName});
        EXPECT_EQ(analysis.bpm, c.expectedBpm);
        EXPECT_EQ(analysis.musicalKey, c.key);
        if (c.key) {
            EXPECT_EQ(analysis.camelotKey, CamelotKey::fromMusicalKey(*c.key));
        } else {
            EXPECT_FALSE(analysis.camelotKey.has_value());
        }
        EXPECT_EQ(analysis.bpmConfidence, 0.0);
        EXPECT_EQ(analysis.keyConfidence, 0.0);
    }
}

TEST_F(AudioTechnicalMetadataExtractorTest, BatchKeepsOrderAndNeverFails)
{
    const auto &formats = qvtest::media::supportedFormats();
    // The batch mixes a 48 kHz WAV, a text file named .flac, an MP3, a video-only MP4, a missing
    // path and a WAV with no frames. Only the real audio, including the empty WAV, should yield an
    // analysis.
    const QString first = qvtest::media::writeSignal(dir->path(), "first", "0.3*sin(2*PI*440*t)", 2.0, 48000, formats[0]);
    const QString third = qvtest::media::writeSignal(dir->path(), "third", "0.3*sin(2*PI*440*t)", 3.0, 44100, formats[6]);
    QFile text(dir->filePath("second.flac"));
    ASSERT_TRUE(text.open(QIODevice::WriteOnly));
    text.write("not audio\n");
    text.close();
    const QString video = qvtest::media::writeVideoOnly(dir->filePath("fourth.mp4"));
    const QString empty = qvtest::media::writeZeroFrameWav(dir->filePath("fifth.wav"));
    const QList<QUrl> urls{QUrl::fromLocalFile(first), QUrl::fromLocalFile(text.fileName()),
                           QUrl::fromLocalFile(third), QUrl::fromLocalFile(video),
                           QUrl::fromLocalFile(dir->filePath("gone.mp3")), QUrl::fromLocalFile(empty)};
    AudioTechnicalMetadataExtractor extractor;
    const auto results = qvtest::awaitTask(extractor.analyze(urls));
    ASSERT_EQ(results.size(), urls.size());
    for (qsizetype i = 0; i < urls.size(); ++i)
        EXPECT_EQ(results[i].url, urls[i]);
    ASSERT_TRUE(results[0].analysis.has_value());
    EXPECT_EQ(results[0].analysis->sampleRate, 48000.0);
    EXPECT_FALSE(results[1].analysis.has_value());
    ASSERT_TRUE(results[2].analysis.has_value());
    EXPECT_EQ(results[2].analysis->codec, AudioCodec::mp3);
    EXPECT_FALSE(results[3].analysis.has_value());
    EXPECT_FALSE(results[4].analysis.has_value());
    // A file with an audio stream but no frames is measured; neither analysis finds anything.
    ASSERT_TRUE(results[5].analysis.has_value());
    EXPECT_FALSE(results[5].analysis->bpm.has_value());
    EXPECT_FALSE(results[5].analysis->musicalKey.has_value());
    EXPECT_EQ(results[5].analysis->duration, 0.0);
    // With no frames to measure, the bitrate still comes out at the PCM rate of the header (44100
    // × 2 × 16).
    EXPECT_EQ(results[5].analysis->bitrate, 1411200);
}

// Counts the calls posted to the application object: each is a turn in which the main thread
// picks up a result from a worker.
class PostedCallCounter : public QObject {
public:
    // Filters on the application object itself, so queued calls delivered to it pass through
    // eventFilter while the counter lives.
    PostedCallCounter() { QCoreApplication::instance()->installEventFilter(this); }
    ~PostedCallCounter() override { QCoreApplication::instance()->removeEventFilter(this); }
    int count = 0;

protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        // QEvent::MetaCall is the event type that carries a queued invocation, so each one counts
        // a turn of the main thread.
        if (watched == QCoreApplication::instance() && event->type() == QEvent::MetaCall)
            ++count;
        // Returning false lets the event be delivered as usual; the counter only watches.
        return false;
    }
};

// A file is opened, read, decoded and analysed on one worker without returning to the main
// thread between the steps: the awaiting side comes back once per file (and once each to
// size and to join the batch's results).
TEST_F(AudioTechnicalMetadataExtractorTest, TheMainThreadTakesUpEachFileOnce)
{
    const auto &formats = qvtest::media::supportedFormats();
    QList<QUrl> urls;
    // Alternates WAV (index 0) and MP3 (index 6), each with the 0.5 s click so every file gets a
    // BPM.
    for (int i = 0; i < 4; ++i) {
        const QString path = qvtest::media::writeSignal(dir->path(), QStringLiteral("turns%1").arg(i),
                                                        "0.3*sin(2*PI*440*t)+0.3*lt(mod(t\\,0.5)\\,0.01)", 3.0,
                                                        44100, formats[std::size_t(i % 2 == 0 ? 0 : 6)]);
        ASSERT_FALSE(path.isEmpty());
        urls.append(QUrl::fromLocalFile(path));
    }
    AudioTechnicalMetadataExtractor extractor;
    PostedCallCounter turns;
    const auto results = qvtest::awaitTask(extractor.analyze(urls), std::chrono::seconds(60));
    ASSERT_EQ(results.size(), urls.size());
    for (const AudioTechnicalMetadataResult &result : results) {
        ASSERT_TRUE(result.analysis.has_value());
        EXPECT_TRUE(result.analysis->bpm.has_value());
    }
    // For 4 files the bound is 6: one turn per file plus the two for sizing and joining.
    EXPECT_LE(turns.count, urls.size() + 2);
}

TEST_F(AudioTechnicalMetadataExtractorTest, ABatchReadSideBySideEqualsReadingEachFileAlone)
{
    // More files than processors, of every format and with unreadable ones between them, so
    // readers finish out of order.
    const auto &formats = qvtest::media::supportedFormats();
    QList<QUrl> urls;
    for (int i = 0; i < 14; ++i) {
        // Indexes 3, 8 and 13 are missing paths, so 3 of the 14 entries must come back without an
        // analysis.
        if (i % 5 == 3) {
            urls.append(QUrl::fromLocalFile(dir->filePath(QStringLiteral("missing %1.wav").arg(i))));
            continue;
        }
        // Each file differs in pitch (220 + 40·i Hz) and length (1.0 to 2.5 s), so swapped results
        // would show up as unequal analyses.
        const QString expression = QStringLiteral("0.3*sin(2*PI*%1*t)").arg(220 + 40 * i);
        urls.append(QUrl::fromLocalFile(qvtest::media::writeSignal(dir->path(), "side by side " + QString::number(i),
                                                                   expression, 1.0 + 0.5 * (i % 4), 44100,
                                                                   formats[size_t(i) % formats.size()])));
    }
    AudioTechnicalMetadataExtractor batchReader;
    const auto batch = qvtest::awaitTask(batchReader.analyze(urls), std::chrono::seconds(120));
    ASSERT_EQ(batch.size(), urls.size());
    // A separate extractor analyses one file at a time, giving the reference that the concurrent
    // batch must match exactly.
    AudioTechnicalMetadataExtractor singleReader;
    for (qsizetype i = 0; i < urls.size(); ++i) {
        SCOPED_TRACE(urls[i].fileName().toStdString());
        const auto alone = qvtest::awaitTask(singleReader.analyze({urls[i]}), std::chrono::seconds(60));
        ASSERT_EQ(alone.size(), 1);
        EXPECT_EQ(batch[i].url, urls[i]);
        EXPECT_EQ(batch[i].analysis, alone[0].analysis);
        EXPECT_EQ(batch[i].analysis.has_value(), i % 5 != 3);
    }
}

TEST_F(AudioTechnicalMetadataExtractorTest, FallbackAnalyserTakesOverWhenTheWindowHoldsNothing)
{
    // A 240 s MP3 whose header keeps its full length but whose data stops after about 36 s:
    // the window in the middle is empty, the first 30 s are there.
    const QString whole = qvtest::media::writeSignal(
        dir->path(), "clicks",
        "0.15*sin(2*PI*261.63*t)+0.15*sin(2*PI*329.63*t)+0.15*sin(2*PI*392*t)+0.5*lt(mod(t\\,0.5)\\,0.005)", 240.0,
        44100, qvtest::media::supportedFormats()[6]);
    ASSERT_FALSE(whole.isEmpty());
    // 0.15 of the 240 s file keeps about 36 s of data, while the header still reports the full
    // length.
    const QString cut = qvtest::media::writeTruncatedCopy(whole, dir->filePath("cut.mp3"), 0.15);
    AudioTechnicalMetadataExtractor extractor;
    bool usedFallback = false;
    extractor.setTimingObserver([&](const QUrl &, const AudioTechnicalMetadataExtractor::FileTiming &timing) {
        usedFallback = timing.usedFallback;
    });
    const auto results = qvtest::awaitTask(extractor.analyze({QUrl::fromLocalFile(cut)}));
    ASSERT_EQ(results.size(), 1);
    ASSERT_TRUE(results[0].analysis.has_value());
    const AudioAnalysis &a = *results[0].analysis;
    EXPECT_TRUE(usedFallback);
    // Clicks every 0.5 s make 120 beats per minute.
    EXPECT_EQ(a.bpm, 120.0);
    // The fallback's key name for the C major triad parses into both key fields.
    EXPECT_EQ(a.musicalKey, MusicalKey::cMajor);
    EXPECT_EQ(a.camelotKey, CamelotKey::fromMusicalKey(MusicalKey::cMajor));
    EXPECT_EQ(a.bpmConfidence, 0.0);
    EXPECT_EQ(a.keyConfidence, 0.0);
    // Duration comes from the header's 240 s, not from the 36 s of data that remain.
    EXPECT_NEAR(a.duration, 240.0, 0.5);
    EXPECT_EQ(a.codec, AudioCodec::mp3);
}

// A track whose name is not UTF-8 is measured through the bytes of its URL; a FIFO among the
// tracks fails at once (no analysis) and the batch goes on.
TEST_F(AudioTechnicalMetadataExtractorTest, AnyFileNameIsMeasuredAndAFifoFailsAtOnce)
{
    const QString path = qvtest::media::writeSignal(dir->path(), "named", "0.3*sin(2*PI*440*t)|0.3*sin(2*PI*554*t)",
                                                    4.0, 44100, qvtest::media::supportedFormats()[5]);
    ASSERT_FALSE(path.isEmpty());
    const qvtest::NonUtf8Copy copy(path, dir->path(), "a");
    ASSERT_FALSE(copy.path().isEmpty());
    qvtest::ScopedFifo fifo(dir->filePath("pipe.flac"));
    ASSERT_TRUE(fifo.made());
    // Order: non-UTF-8 copy, FIFO, then the original, so the results for indexes 0 and 2 describe
    // the same audio.
    const QList<QUrl> urls{qv::fileUrlFromPathBytes(copy.path()), qv::fileUrlFromPathBytes(fifo.path()),
                           QUrl::fromLocalFile(path)};
    AudioTechnicalMetadataExtractor extractor;
    bool fallback = false;
    extractor.setTimingObserver([&](const QUrl &url, const AudioTechnicalMetadataExtractor::FileTiming &timing) {
        fallback = fallback || (url == urls[0] && timing.usedFallback);
    });
    QList<AudioTechnicalMetadataResult> results;
    // A reader that opened the FIFO would block until the timeout. release() then unblocks it so
    // the test can end and report the failure.
    try {
        results = qvtest::awaitTask(extractor.analyze(urls), std::chrono::seconds(60));
    } catch (const qvtest::TimeoutError &) {
        fifo.release();
        FAIL() << "the reader blocked on a FIFO";
    }
    ASSERT_EQ(results.size(), 3);
    ASSERT_TRUE(results[0].analysis.has_value());
    EXPECT_FALSE(results[1].analysis.has_value());
    ASSERT_TRUE(results[2].analysis.has_value());
    // The fallback must not have run for the odd-named file, so its main analysis decoded it
    // through the byte path.
    EXPECT_FALSE(fallback) << "the main analysis could not decode the file";
    EXPECT_EQ(results[0].analysis->codec, AudioCodec::alac);
    // Equal duration, BPM and bitrate to the UTF-8 original show that the renamed copy was read in
    // full.
    EXPECT_EQ(results[0].analysis->duration, results[2].analysis->duration);
    EXPECT_EQ(results[0].analysis->bpm, results[2].analysis->bpm);
    EXPECT_EQ(results[0].analysis->bitrate, results[2].analysis->bitrate);
}

} // namespace
