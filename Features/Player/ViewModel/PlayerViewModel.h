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
#include <QSet>
#include <QUrl>
#include <QUuid>

#include <qcoro/qcorotask.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace qv {

// The previous control restarts the track above 2 s and selects the previous track otherwise
// (also for a position that is not a number).
inline bool previousRestartsTrack(double position)
{
    return position > 2.0;
}

// The state behind the player bar: the current track (the first of the selection), loaded into
// the playback engine without starting it, its 150-peak waveform, and mirrors of the engine's
// playing state, position and duration. It also takes every decision of the bar's controls
// (which selection loads, the delayed start of a requested track, play/pause, seeks, the
// restart of the previous control, the volume), so the bar only binds and forwards and never
// reaches the engine itself. Main thread only.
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
    // The delay between a play request and the start of playback.
    static constexpr int kPlaybackRequestDelayMs = 100;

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

    // Owned, never replaced. Driven only by the model's own operations below.
    AudioPlayerEngine &engine() const { return *m_engine; }
    WaveformAnalyzer &waveformAnalyzer() const { return *m_waveformAnalyzer; }
    // True exactly while the engine-driven write of currentPosition runs (its signal included):
    // seekToFraction and restartOnPrevious skip their work then.
    bool isEngineUpdatingPosition() const { return m_isEngineUpdatingPosition; }

    // The first file becomes the current track unless it has the current track's identifier
    // (no file and no current track count as the same). A new track is loaded, paused, and its
    // waveform requested; an empty selection stops and rewinds the engine.
    void handleSelectionChange(const LibraryRows &selectedFiles);
    // After a change of the library (a tag edit, a rename): when the first file is still the
    // current track, its record becomes the current one (title, artist, artwork shown anew),
    // without reloading or interrupting playback. Anything else is left to the selection.
    void handleLibraryChange(const LibraryRows &selectedFiles);
    // Pauses when the mirrored isPlaying is true, plays otherwise; nothing without a loaded track.
    void togglePlayback();

    // The selection when the bar comes on screen: remembered and handed to
    // handleSelectionChange as it is.
    void adoptSelection(const QSet<QUuid> &selectedIDs, const LibraryRows &selectedFiles);
    // A later selection signal. Only a set that differs from the one last remembered is read
    // (selectedFiles gives the library's tracks of the set, in library order, and walks the
    // library, so it is not called otherwise) and handed to handleSelectionChange; a new anchor
    // alone changes nothing.
    void handleSelectedIDsChange(
        const QSet<QUuid> &selectedIDs, const std::function<LibraryRows()> &selectedFiles);

    // A play request: with an identifier, the engine starts kPlaybackRequestDelayMs later; none
    // starts nothing. The identifier is not compared with the loaded track: a screen that asks
    // for a track selects it first in the same turn, so by then it is loaded, and whatever the
    // engine holds at that moment starts. Every request schedules its own start; a later one
    // does not cancel an earlier one.
    void requestPlayback(const std::optional<QUuid> &trackID);
    // Drops every start still pending (the bar that asked for them goes).
    void cancelPendingPlayback();

    // A seek on the waveform: to fraction × duration, unless the engine is writing the
    // position. The fraction is taken as given (the bar holds it to 0…1).
    void seekToFraction(double fraction);
    // The restart of the previous control. Above 2 s into the track it restarts the track from
    // 0 (nothing happens while the engine writes the position) and returns true; otherwise it
    // does nothing and returns false.
    bool restartOnPrevious();
    // The previous control: the restart above, or else previousTrackRequested (the selection
    // steps back).
    void previous();

signals:
    void currentTrackChanged();
    void waveformDataChanged();
    void isGeneratingWaveformChanged(bool isGenerating);
    void isPlayingChanged(bool isPlaying);
    void currentPositionChanged(double seconds);
    void durationChanged(double seconds);
    void volumeChanged(float volume);
    // The previous control asks for the track before the current one.
    void previousTrackRequested();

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
    // The set last handed on by adoptSelection or handleSelectedIDsChange.
    QSet<QUuid> m_lastSelectedIDs;
    // The context of the pending delayed starts: deleting it drops them.
    std::unique_ptr<QObject> m_pendingStarts;
};

} // namespace qv
