/*
 * Checks AudioAnalysisEngine2 together with the keyResultFrom and tempoResultFrom mappers. The
 * mapping tests pass hand-built raw engine results through those mappers. The file tests write
 * synthetic signals with the media fixtures, run analyze through awaitTask, and compare the result
 * field by field with a separate decode of the same window (decodeAnalysisPCM with 90 seconds) fed
 * synchronously to fresh QuorvelKeyEngine and QuorvelTempoEngine instances. Further tests cover
 * the fixed answers for very short files, the decoder's error passing through unchanged, engine
 * reuse after a failure, and agreement between the fast and reference mono decode paths.
 */
#include "Core/Services/Analysis/AudioAnalysisEngine2.h"

#include "Platform/MediaFile.h"
#include "support/AsyncTest.h"
#include "support/MediaFixtures.h"

#include <gtest/gtest.h>

#include <QTemporaryDir>

using namespace qv;

using namespace qv::audiocore;

namespace {

// Numbers 1 to 12 map onto the wheel as given. Any number outside that range (13, 0, -3) reads as
// 8B / C major whatever the minor flag says, so {13, true} gives 8B and not 8A.
TEST(AudioAnalysisEngine2Mapping, CamelotNumbersOutsideTheWheelReadAsEightB)
{
    struct Case {
        std::int64_t number;
        bool minor;
        QString code;
        MusicalKey key;
    };
    const Case cases[] = {
        {8, false, "8B", MusicalKey::cMajor}, {8, true, "8A", MusicalKey::aMinor},
        {1, true, "1A", MusicalKey::gSharpMinor}, {12, false, "12B", MusicalKey::eMajor},
        {13, true, "8B", MusicalKey::cMajor}, {0, false, "8B", MusicalKey::cMajor},
        {-3, true, "8B", MusicalKey::cMajor},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.number);
        // Arguments are number, minor, confidence and candidates. The second candidate, 3 minor,
        // checks that candidates are mapped one by one and stay in their order.
        const AudioCoreKeyResult raw(c.number, c.minor, 0.75,
                                     {AudioCoreKeyCandidate(c.number, c.minor, 0.5), AudioCoreKeyCandidate(3, true, 0.25)});
        const KeyResult key = keyResultFrom(raw);
        EXPECT_EQ(key.camelotKey.code(), c.code);
        EXPECT_EQ(key.musicalKey, c.key);
        EXPECT_EQ(key.confidence, 0.75);
        ASSERT_EQ(key.candidates.size(), 2u);
        EXPECT_EQ(key.candidates[0].camelotKey.code(), c.code);
        EXPECT_EQ(key.candidates[0].musicalKey, c.key);
        EXPECT_EQ(key.candidates[0].correlation, 0.5);
        EXPECT_EQ(key.candidates[1].camelotKey.code(), "3A");
        EXPECT_EQ(key.candidates[1].correlation, 0.25);
    }
}

TEST(AudioAnalysisEngine2Mapping, TempoResultIsCopiedInOrderUnrounded)
{
    // 120.185 is deliberately not a round value, so any rounding in tempoResultFrom would show up
    // as an exact mismatch.
    const AudioCoreTempoResult raw(120.185, 0.6, {AudioCoreTempoCandidate(120.185, 3.5, 1.0), AudioCoreTempoCandidate(60.1, 1.75, 0.5)});
    const TempoResult tempo = tempoResultFrom(raw);
    EXPECT_EQ(tempo.bpm, 120.185);
    EXPECT_EQ(tempo.confidence, 0.6);
    ASSERT_EQ(tempo.candidates.size(), 2u);
    EXPECT_EQ(tempo.candidates[1], (TempoCandidate{60.1, 1.75, 0.5}));
}

class AudioAnalysisEngine2Test : public ::testing::Test {
protected:
    QTemporaryDir dir;
};

TEST_F(AudioAnalysisEngine2Test, ResultIsTheEnginesAnswerOnTheDecodedWindow)
{
    // A 220/261.63/329.63 Hz triad plus a 10 ms click every 0.5 s, 12 s long at 44.1 kHz.
    const QString path = qvtest::media::writeSignal(
        dir.path(), "chord",
        "0.2*sin(2*PI*220*t)+0.2*sin(2*PI*261.63*t)+0.2*sin(2*PI*329.63*t)+0.3*lt(mod(t\\,0.5)\\,0.01)",
        12.0, 44100, qvtest::media::supportedFormats()[4]);
    ASSERT_FALSE(path.isEmpty());
    AudioAnalysisEngine2 engine;
    AnalysisTiming timing;
    // The timing out-parameter is filled in by analyze; its decode time is checked at the end.
    const AudioAnalysisResult2 result = qvtest::awaitTask(engine.analyze(QUrl::fromLocalFile(path), &timing));

    // The same window decoded separately and given to fresh engines synchronously.
    AudioDecoder decoder;
    // This repeats the window analyze must use; the later EXPECT_EQs compare doubles exactly, so
    // any difference in the window or in rounding would fail.
    const auto decoded = decoder.decodeAnalysisPCM(QUrl::fromLocalFile(path), 90);
    const KeyResult key = keyResultFrom(QuorvelKeyEngine().detectKeyNow(decoded.pcm));
    const TempoResult tempo = tempoResultFrom(QuorvelTempoEngine().detectTempoNow(decoded.pcm));
    EXPECT_EQ(result.url, QUrl::fromLocalFile(path));
    EXPECT_NEAR(result.durationSeconds, 12.0, 1e-6);
    EXPECT_EQ(result.bpm, tempo.bpm);
    EXPECT_EQ(result.bpmConfidence, tempo.confidence);
    EXPECT_EQ(result.camelotKey, key.camelotKey);
    EXPECT_EQ(result.musicalKey, key.musicalKey);
    EXPECT_EQ(result.keyConfidence, key.confidence);
    EXPECT_EQ(result.keyCandidates, key.candidates);
    EXPECT_EQ(result.tempoCandidates, tempo.candidates);
    EXPECT_GT(timing.decodeMilliseconds, 0);
}

TEST_F(AudioAnalysisEngine2Test, VeryShortFileGetsTheEnginesFixedAnswers)
{
    // 0.1 s: 2205 samples, too short for either engine.
    const QString path = qvtest::media::writeSignal(dir.path(), "blip", "0.5*sin(2*PI*440*t)", 0.1, 44100,
                                                    qvtest::media::supportedFormats()[0]);
    AudioAnalysisEngine2 engine;
    const AudioAnalysisResult2 result = qvtest::awaitTask(engine.analyze(QUrl::fromLocalFile(path)));
    EXPECT_EQ(result.bpm, 120.0);
    EXPECT_EQ(result.bpmConfidence, 0.0);
    EXPECT_EQ(result.camelotKey.code(), "8B");
    EXPECT_EQ(result.musicalKey, MusicalKey::cMajor);
    EXPECT_EQ(result.keyConfidence, 0.0);
    // Key candidates must be empty, while tempo candidates are not checked for this case.
    EXPECT_TRUE(result.keyCandidates.empty());
}

TEST_F(AudioAnalysisEngine2Test, DecodeFailureIsTheDecodersError)
{
    // A WAV with no frames makes the decoder throw emptyAudioData, and analyze lets that
    // AudioDecoderError through without wrapping it.
    const QString empty = qvtest::media::writeZeroFrameWav(dir.filePath("silent.wav"));
    AudioAnalysisEngine2 engine;
    try {
        qvtest::awaitTask(engine.analyze(QUrl::fromLocalFile(empty)));
        ADD_FAILURE() << "analysed a file without frames";
    } catch (const AudioDecoderError &error) {
        EXPECT_EQ(error.kind(), AudioDecoderError::Kind::emptyAudioData);
    }
    // Several analyses in a row on the one pair of engines.
    const QString tone = qvtest::media::writeSignal(dir.path(), "tone", "0.5*sin(2*PI*440*t)", 1.0, 48000,
                                                    qvtest::media::supportedFormats()[6]);
    // The same engine that just failed is reused three times and must still report about 1.0 s
    // each time.
    for (int i = 0; i < 3; ++i)
        EXPECT_NEAR(qvtest::awaitTask(engine.analyze(QUrl::fromLocalFile(tone))).durationSeconds, 1.0, 0.05);
}

TEST_F(AudioAnalysisEngine2Test, KeyAndTempoAreTheSameOnTheFastAndTheGeneralDecodePaths)
{
    struct Case {
        const char *name;
        QString signal;
    };
    const Case cases[] = {
        {"a minor at 120", "0.2*sin(2*PI*220*t)+0.15*sin(2*PI*261.63*t)+0.15*sin(2*PI*329.63*t)"
                           "+0.4*lt(mod(t\\,0.5)\\,0.01)+0.02*(random(0)-0.5)"},
        {"c major at 128", "0.2*sin(2*PI*261.63*t)+0.15*sin(2*PI*329.63*t)+0.15*sin(2*PI*392*t)"
                           "+0.4*lt(mod(t\\,0.46875)\\,0.01)+0.05*lt(mod(t\\,0.234375)\\,0.004)*(random(1)-0.5)"},
        {"e major at 140", "0.2*sin(2*PI*164.81*t)+0.15*sin(2*PI*207.65*t)+0.15*sin(2*PI*246.94*t)"
                           "+0.3*lt(mod(t\\,0.428571)\\,0.008)*sin(2*PI*60*t)+0.1*sin(2*PI*9800*t)"},
    };
    const auto &formats = qvtest::media::supportedFormats();
    for (const Case &c : cases) {
        for (const int format : {0, 4, 5, 6}) {
            SCOPED_TRACE(std::string(c.name) + " " + formats[std::size_t(format)].name);
            // The file name depends only on the format, so each signal case rewrites the same
            // per-format file.
            const QString path = qvtest::media::writeSignal(dir.path(), QStringLiteral("paths%1").arg(format), c.signal,
                                                            40.0, 44100, formats[std::size_t(format)]);
            ASSERT_FALSE(path.isEmpty());
            AudioDecoder decoder;
            const auto fast = decoder.decodeAnalysisPCM(QUrl::fromLocalFile(path), 90).pcm;
            // The mono decode path is a process-wide switch; it is set back to fast before the
            // ASSERT below, so an early exit cannot leave it on reference.
            qv::media::setMonoDecodePath(qv::media::MonoDecodePath::reference);
            const auto reference = decoder.decodeAnalysisPCM(QUrl::fromLocalFile(path), 90).pcm;
            qv::media::setMonoDecodePath(qv::media::MonoDecodePath::fast);
            ASSERT_EQ(fast.size(), reference.size());
            const KeyResult fastKey = keyResultFrom(QuorvelKeyEngine().detectKeyNow(fast));
            const KeyResult referenceKey = keyResultFrom(QuorvelKeyEngine().detectKeyNow(reference));
            // The key code must match exactly, while the tempo may differ by up to 0.05 bpm
            // between the two paths.
            EXPECT_EQ(fastKey.camelotKey.code(), referenceKey.camelotKey.code());
            EXPECT_NEAR(tempoResultFrom(QuorvelTempoEngine().detectTempoNow(fast)).bpm,
                        tempoResultFrom(QuorvelTempoEngine().detectTempoNow(reference)).bpm, 0.05);
        }
    }
}

} // namespace
