#pragma once

#include "Core/Audio/PlaybackBackend.h"

#include <QObject>
#include <QTimer>
#include <QUrl>

#include <memory>

namespace qv {

// Plays one track at a time for the player bar and publishes whether it is playing, the
// current position and the duration. Main thread only.
//
// Unlike a bare media player it notices the end of the track: playing stops there
// (isPlaying false, the position stays at the end) and the next play() starts again from 0.
// load() forgets the previous track's duration: duration is 0 (unknown) until the new file
// reports its own.
class AudioPlayerEngine : public QObject {
    Q_OBJECT
    Q_PROPERTY(bool isPlaying READ isPlaying NOTIFY isPlayingChanged)
    Q_PROPERTY(double currentPosition READ currentPosition NOTIFY currentPositionChanged)
    Q_PROPERTY(double duration READ duration NOTIFY durationChanged)
    Q_PROPERTY(float volume READ volume WRITE setVolume NOTIFY volumeChanged)
public:
    // The platform player.
    explicit AudioPlayerEngine(QObject *parent = nullptr);
    // Any backend (tests use a fake one).
    explicit AudioPlayerEngine(std::unique_ptr<PlaybackBackend> backend, QObject *parent = nullptr);
    ~AudioPlayerEngine() override;

    bool isPlaying() const { return m_isPlaying; }
    double currentPosition() const { return m_currentPosition; }
    double duration() const { return m_duration; }
    float volume() const { return m_volume; }
    bool hasPlayer() const { return m_player != nullptr; }

    // Stops the current track, then prepares the file (paused at 0). Does not start playback.
    // Returns before the file is opened; its duration follows once it is.
    void load(const QUrl &url);
    // Pauses and rewinds the loaded track; isPlaying false, position 0.
    void stop();
    void play();
    void pause();
    // Seconds; without a player only the position field changes.
    void seek(double seconds);
    // Stored (within 0…1) and applied to the current player and to every later one.
    void setVolume(float volume);

    // The interval of the position updates while playing.
    static constexpr int kTickIntervalMs = 100;

signals:
    void isPlayingChanged(bool isPlaying);
    void currentPositionChanged(double seconds);
    void durationChanged(double seconds);
    void volumeChanged(float volume);

private:
    void setIsPlaying(bool value);
    void setCurrentPosition(double value);
    void setDuration(double value);
    void tick();
    void reachedEnd();

    std::unique_ptr<PlaybackBackend> m_backend;
    bool m_isPlaying = false;
    double m_currentPosition = 0.0;
    double m_duration = 0.0;
    float m_volume = 1.0f;
    std::unique_ptr<PlaybackItem> m_player;
    // The periodic position observer: runs while the loaded track plays.
    QTimer m_positionTimer;
    // The track ran to its end; the next play() rewinds first.
    bool m_atEnd = false;
};

} // namespace qv
