// The optimised engines against the plain transcription, bit for bit.
#include "LiteralAnalysis.h"
#include "support/Signals.h"

#include "QuorvelAudioCore/QuorvelKeyEngine.h"
#include "QuorvelAudioCore/QuorvelTempoEngine.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>

using namespace qv::audiocore;

namespace {

using signals::midi;

// Each case builds its signal lazily, so a 90 s signal is only created when its turn comes in the
// loop.
struct SignalCase {
    std::string name;
    std::function<std::vector<float>()> make;
};

// 1984500 samples for 90 s means the test signals use 22050 samples per second.
constexpr std::size_t kWindow = 1984500; // 90 s

// The threshold lengths sit on each side of a count change. 4096 is the tempo minimum and 8192 the
// key minimum. 12288 is the second key frame, which enables stability. 13696 is the first length
// with 50 tempo lags, and 54144 the first where the lag cap of 208 applies.
std::vector<SignalCase> signalCases()
{
    return {
        {"silence 90 s", [] { return signals::silence(kWindow); }},
        {"dc offset", [] { return signals::dc(200000, 0.25f); }},
        {"tone on bin 111", [] { return signals::tones(100000, {111 * 22050.0 / 8192}); }},
        {"tone between bins", [] { return signals::tones(100000, {111.5 * 22050.0 / 8192}); }},
        {"tone at 53.8 Hz", [] { return signals::tones(60000, {20 * 22050.0 / 8192}); }},
        {"tone at 1999.9 Hz", [] { return signals::tones(60000, {743 * 22050.0 / 8192}); }},
        {"C major chord", [] { return signals::chord(300000, {midi(60), midi(64), midi(67)}); }},
        {"A minor chord", [] { return signals::chord(300000, {midi(57), midi(60), midi(64)}); }},
        {"F# major chord", [] { return signals::chord(300000, {midi(66), midi(70), midi(73)}); }},
        {"D minor chord", [] { return signals::chord(300000, {midi(62), midi(65), midi(69)}); }},
        {"clicks 120 bpm", [] { return signals::clicks(400000, 120.0); }},
        {"clicks 87.5 bpm", [] { return signals::clicks(400000, 87.5); }},
        {"clicks 174 bpm", [] { return signals::clicks(400000, 174.0); }},
        {"clicks 60 bpm", [] { return signals::clicks(600000, 60.0); }},
        {"noise", [] { return signals::noise(300000, 42); }},
        {"90 s clicks over chord",
         [] {
             return signals::mix(signals::clicks(kWindow, 126.0),
                                 signals::chord(kWindow, {midi(57), midi(60), midi(64)}));
         }},
        {"90 s noise", [] { return signals::noise(kWindow, 3); }},
        // Lengths at the thresholds of both algorithms.
        {"4095 clicks", [] { return signals::clicks(4095, 120.0); }},
        {"4096 clicks", [] { return signals::clicks(4096, 120.0); }},
        {"8191 chord", [] { return signals::chord(8191, {midi(60)}); }},
        {"8192 chord", [] { return signals::chord(8192, {midi(60), midi(64)}); }},
        {"12287 chord", [] { return signals::chord(12287, {midi(62), midi(66)}); }},
        {"12288 chord", [] { return signals::chord(12288, {midi(62), midi(66)}); }},
        {"12289 chord", [] { return signals::chord(12289, {midi(62), midi(66)}); }},
        {"16383 chord", [] { return signals::chord(16383, {midi(62), midi(66)}); }},
        {"13695 clicks", [] { return signals::clicks(13695, 140.0); }},
        {"13696 clicks", [] { return signals::clicks(13696, 140.0); }},
        {"54143 clicks", [] { return signals::clicks(54143, 100.0); }},
        {"54144 clicks", [] { return signals::clicks(54144, 100.0); }},
    };
}

// The comparison uses exact equality on doubles, not a tolerance, because the engine must
// reproduce the reference's rounding exactly. Correlations are printed to show how far apart
// mismatching candidates are.
void expectSameKey(const AudioCoreKeyResult &got, const AudioCoreKeyResult &want)
{
    EXPECT_EQ(got.camelotNumber(), want.camelotNumber());
    EXPECT_EQ(got.isMinor(), want.isMinor());
    EXPECT_EQ(got.confidence(), want.confidence());
    // ASSERT stops this helper before the loop could index past the shorter candidate list.
    ASSERT_EQ(got.candidates().size(), want.candidates().size());
    for (std::size_t i = 0; i < got.candidates().size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(got.candidates()[i], want.candidates()[i]) << got.candidates()[i].correlation() << " vs "
                                                             << want.candidates()[i].correlation();
    }
}

void expectSameTempo(const AudioCoreTempoResult &got, const AudioCoreTempoResult &want)
{
    EXPECT_EQ(got.bpm(), want.bpm());
    EXPECT_EQ(got.confidence(), want.confidence());
    ASSERT_EQ(got.candidates().size(), want.candidates().size());
    for (std::size_t i = 0; i < got.candidates().size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(got.candidates()[i], want.candidates()[i]);
    }
}

TEST(Equivalence, EnginesEqualThePlainTranscriptionBitForBit)
{
    const QuorvelKeyEngine key;
    const QuorvelTempoEngine tempo;
    for (const auto &c : signalCases()) {
        SCOPED_TRACE(c.name);
        // The signal is built once, so the engine and the reference read the very same samples.
        const std::vector<float> pcm = c.make();
        expectSameKey(key.detectKeyNow(pcm), literal::detectKey(pcm));
        expectSameTempo(tempo.detectTempoNow(pcm), literal::detectTempo(pcm));
    }
}

} // namespace
