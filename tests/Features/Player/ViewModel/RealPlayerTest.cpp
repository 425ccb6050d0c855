/*
 * Runs the player view model end to end against a sound server that has only a null sink. ffmpeg
 * writes a three-second 440 Hz stereo WAV, and the test selects it and waits for its waveform. It
 * then checks that the waveform has 150 values in 0..1, toggles playback on, watches duration and
 * position advance, and toggles playback off. Every wait is bounded by waitUntil, so a stage that
 * never finishes fails with a message instead of hanging.
 */
#include "Features/Player/ViewModel/PlayerViewModel.h"

#include "tests/support/AsyncTest.h"
#include "tests/support/Fixtures.h"
#include "tests/support/PulseNullSink.h"

#include <gtest/gtest.h>

#include <QTemporaryDir>

#include <algorithm>
#include <chrono>

using namespace qv;

using namespace std::chrono_literals;
using qv::PlayerViewModel;

namespace {

// The whole chain on the platform player, against a sound server with only a null sink.
TEST(RealPlayer, SelectedWavShowsItsWaveformAndPlays)
{
    // The sink starts before anything plays; if it cannot start, the test stops and shows the
    // sink's own error text.
    qvtest::PulseNullSink sink;
    QString error;
    ASSERT_TRUE(sink.start(&error)) << error.toStdString();

    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("tone.wav"));
    ASSERT_TRUE(qvtest::runFfmpeg({"-f", "lavfi", "-i", "sine=frequency=440:duration=3", "-ac", "2", "-ar",
        "44100", "-c:a", "pcm_s16le", path}));
    AudioFile tone;
    tone.id = QUuid::createUuid();
    tone.url = QUrl::fromLocalFile(path);

    PlayerViewModel model;
    model.handleSelectionChange({tone});
    ASSERT_TRUE(qvtest::waitUntil([&] { return !model.isGeneratingWaveform(); }))
        << "waveform never finished";
    const QList<float> waveform = model.waveformData();
    ASSERT_EQ(waveform.size(), 150);
    for (float v : waveform) {
        EXPECT_GE(v, 0.0f);
        EXPECT_LE(v, 1.0f);
    }
    // The peak must be exactly 1.0, so the values are scaled until the loudest one reaches the
    // top.
    EXPECT_EQ(*std::max_element(waveform.begin(), waveform.end()), 1.0f);
    EXPECT_FALSE(model.isPlaying());

    model.togglePlayback();
    ASSERT_TRUE(qvtest::waitUntil([&] { return model.isPlaying(); }));
    ASSERT_TRUE(qvtest::waitUntil([&] { return model.duration() > 0; }));
    EXPECT_NEAR(model.duration(), 3.0, 0.1);
    ASSERT_TRUE(qvtest::waitUntil([&] { return model.currentPosition() > 0.3; }))
        << "position stuck at " << model.currentPosition();
    // Position is sampled twice: passing 0.3 s shows that playback began, and moving another 0.2 s
    // past that sample shows it keeps moving.
    const double earlier = model.currentPosition();
    ASSERT_TRUE(qvtest::waitUntil([&] { return model.currentPosition() > earlier + 0.2; }))
        << "position stuck at " << model.currentPosition();

    model.togglePlayback();
    ASSERT_TRUE(qvtest::waitUntil([&] { return !model.isPlaying(); }));
    // Stops the engine outright after the pause, before model, file and sink are destroyed in
    // reverse order of declaration.
    model.engine().stop();
}

} // namespace
