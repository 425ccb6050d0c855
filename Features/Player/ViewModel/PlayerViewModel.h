#pragma once

#include "Core/Audio/AudioPlayerEngine.h"
#include "Core/Models/AudioFile.h"
#include "Core/Models/LibraryRows.h"
#include "Core/Services/WaveformAnalyzer.h"
#include "Platform/Async.h"

#include <QList>
#include <QMetaObject>
#include <QObject>
#include <QPointer>
#include <QUrl>

#include <qcoro/qcorotask.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace qv {

// The state behind the player bar: the current track (the first of the selection), loaded into
// the playback engine without starting it, its 150-peak waveform, and mirrors of the engine's
// playing state, position and duration. Main thread only.
//
// The mirrors follow the engine through queued connections: each engine change reaches the
// model one event-loop turn later, in order, and each mirror receives the engine's value once,
// one turn after construction. Decisions taken on the mirror (togglePlayback) therefore see
// the engine as it was at the end of the previous turn.
//
// Every signal is emitted only when its value really changes.
class PlayerViewModel : public QObject {
    Q_OBJECT
    Q_PROPERTY(QList<float> waveformData READ waveformData NOTIFY waveformDataChanged)
    Q_PROPERTY(bool isGeneratingWaveform READ isGeneratingWaveform NOTIFY isGeneratingWaveformChanged)
    Q_PROPERTY(bool isPlaying READ isPlaying NOTIFY isPlayingChanged)
    Q_PROPERTY(double currentPosition READ currentPosition NOTIFY currentPositionChanged)
    Q_PROPERTY(double duration READ duration NOTIFY durationChanged)
    Q_PROPERTY(float volume READ volume WRITE setVolume NOTIFY volumeChanged)
public:
    // Produces the waveform of a file with the given number of bins, or fails. A request whose
    // token is stopped may end early with any error; its outcome is ignored.
    using WaveformGenerator = std::function<QCoro::Task<WaveformAnalyzer::WaveformData>(
        QUrl url, int targetSampleCount, CancellationToken stop)>;

    static constexpr int kWaveformSampleCount = 150;

    // The platform player and the real analyser.
    explicit PlayerViewModel(QObject *parent = nullptr);
    // Tests: the engine's backend and, when given, the waveform step instead of the analyser's.
    explicit PlayerViewModel(std::unique_ptr<PlaybackBackend> backend, WaveformGenerator generator = {},
        QObject *parent = nullptr);
    // Neither stops the engine nor waits for a running waveform request; the request's late
    // outcome finds the model gone and is dropped.
    ~PlayerViewModel() override;

    const std::optional<AudioFile> &currentTrack() const { return m_currentTrack; }
    const QList<float> &waveformData() const { return m_waveformData; }
    bool isGeneratingWaveform() const { return m_isGeneratingWaveform; }
    bool isPlaying() const { return m_isPlaying; }
    double currentPosition() const { return m_currentPosition; }
    double duration() const { return m_duration; }
    float volume() const { return m_volume; }
    // Pushed into the engine; the model keeps the value the engine kept (within 0…1; NaN is
    // refused by both).
    void setVolume(float volume);

    // Owned, never replaced. The player bar seeks and starts playback through it.
    AudioPlayerEngine &engine() const { return *m_engine; }
    WaveformAnalyzer &waveformAnalyzer() const { return *m_waveformAnalyzer; }
    // True exactly while the engine-driven write of currentPosition runs (its signal included):
    // the bar's own seeks skip their work then.
    bool isEngineUpdatingPosition() const { return m_isEngineUpdatingPosition; }

    // The first file becomes the current track unless it has the current track's identifier
    // (no file and no current track count as the same). A new track is loaded, paused, and its
    // waveform requested; an empty selection stops and rewinds the engine.
    void handleSelectionChange(const LibraryRows &selectedFiles);
    // After a change of the library (a tag edit, a rename): when the first file is still the
    // current track, its record becomes the current one (title, artist, artwork shown anew),
    // without reloading or interrupting playback. Anything else is left to the selection.
    void handleLibraryChange(const LibraryRows &selectedFiles);
    // Pauses when the mirrored isPlaying is true, plays otherwise.
    void togglePlayback();

signals:
    void currentTrackChanged();
    void waveformDataChanged();
    void isGeneratingWaveformChanged(bool isGenerating);
    void isPlayingChanged(bool isPlaying);
    void currentPositionChanged(double seconds);
    void durationChanged(double seconds);
    void volumeChanged(float volume);

private:
    // The latest waveform generation; kept after it ends.
    struct WaveformGenerationTask {
        std::uint64_t generation = 0;
        CancellationSource cancellation;
    };

    PlayerViewModel(std::unique_ptr<AudioPlayerEngine> engine, WaveformGenerator generator, QObject *parent);

    void generateWaveform(const QUrl &url);
    void cancelWaveformGeneration();
    static QCoro::Task<> runWaveformGeneration(QPointer<PlayerViewModel> self, WaveformGenerator generate,
        QUrl url, std::uint64_t generation, CancellationToken stop);

    void setCurrentTrack(std::optional<AudioFile> track);
    void setWaveformData(QList<float> samples);
    void setIsGeneratingWaveform(bool value);
    void setIsPlaying(bool value);
    void setCurrentPosition(double value);
    void setDuration(double value);
    void mirrorEnginePosition(double value);

    std::optional<AudioFile> m_currentTrack;
    QList<float> m_waveformData;
    bool m_isGeneratingWaveform = false;
    bool m_isPlaying = false;
    double m_currentPosition = 0.0;
    double m_duration = 0.0;
    float m_volume = 1.0f;
    std::unique_ptr<AudioPlayerEngine> m_engine;
    // Shared with the running generation, which keeps it alive until it ends.
    std::shared_ptr<WaveformAnalyzer> m_waveformAnalyzer;
    WaveformGenerator m_generateWaveform;
    std::optional<WaveformGenerationTask> m_waveformGenerationTask;
    std::uint64_t m_waveformGeneration = 0;
    // The position subscription.
    std::vector<QMetaObject::Connection> m_cancellables;
    bool m_isEngineUpdatingPosition = false;
};

} // namespace qv
