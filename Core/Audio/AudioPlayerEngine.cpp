/*
 * Drives one PlaybackItem made by the backend and mirrors its state into the engine's properties.
 * load() replaces the item and wires its observer to setDuration and reachedEnd. play() starts the
 * position timer, whose tick copies the item's position; pause, stop and reachedEnd stop it. Every
 * change goes through assignIfChanged, so each signal fires only on a real change. m_atEnd is set
 * only by reachedEnd and cleared by load, stop, seek and play, so the next play rewinds to 0.
 */
#include "Core/Audio/AudioPlayerEngine.h"

#include "Core/AssignIfChanged.h"

#include <algorithm>
#include <cmath>

namespace qv {

AudioPlayerEngine::AudioPlayerEngine(QObject *parent)
    : AudioPlayerEngine(makeDecoderSinkBackend(), parent)
{
}

AudioPlayerEngine::AudioPlayerEngine(std::unique_ptr<PlaybackBackend> backend, QObject *parent)
    : QObject(parent), m_backend(std::move(backend))
{
    m_positionTimer.setInterval(kTickIntervalMs);
    m_positionTimer.setTimerType(Qt::PreciseTimer);
    connect(&m_positionTimer, &QTimer::timeout, this, &AudioPlayerEngine::tick);
}

AudioPlayerEngine::~AudioPlayerEngine()
{
    m_positionTimer.stop();
    m_player.reset();
}

void AudioPlayerEngine::load(const QUrl &url)
{
    stop();
    m_positionTimer.stop();
    // Dropping the item ends its duration observation: it calls nothing once destroyed.
    m_player.reset();
    setDuration(0.0);
    m_atEnd = false;

    PlaybackItem::Observer observer;
    observer.durationChanged = [this](double seconds) {
        // A NaN, infinite or zero report is ignored and keeps the last known duration, which is 0
        // after load.
        if (std::isfinite(seconds) && seconds > 0.0)
            setDuration(seconds);
    };
    observer.reachedEnd = [this] { reachedEnd(); };
    m_player = m_backend->makeItem(url, std::move(observer));
    // A new item starts from the stored volume, so a volume set while nothing was loaded still
    // applies.
    m_player->setVolume(m_volume);
    // The duration may already be known when the item is made, so it is read here as well as
    // through the observer.
    if (const double known = m_player->duration(); std::isfinite(known) && known > 0.0)
        setDuration(known);
}

void AudioPlayerEngine::stop()
{
    if (m_player) {
        m_player->pause();
        m_player->seek(0.0);
    }
    m_positionTimer.stop();
    m_atEnd = false;
    setIsPlaying(false);
    setCurrentPosition(0.0);
}

void AudioPlayerEngine::play()
{
    if (m_player) {
        // After reachedEnd the item sits at the end; rewinding first makes play start the track
        // again from 0.
        if (m_atEnd) {
            m_atEnd = false;
            m_player->seek(0.0);
            setCurrentPosition(0.0);
        }
        m_player->play();
        m_positionTimer.start();
    }
    setIsPlaying(true);
}

void AudioPlayerEngine::pause()
{
    if (m_player) {
        m_player->pause();
        m_positionTimer.stop();
        // Where the player holds now, not the last tick (up to one interval earlier).
        if (!m_atEnd)
            setCurrentPosition(m_player->position());
    }
    setIsPlaying(false);
}

void AudioPlayerEngine::seek(double seconds)
{
    if (m_player) {
        m_atEnd = false;
        m_player->seek(seconds);
    }
    // This is published at once rather than at the next tick, so a seek shows its target even
    // while paused.
    setCurrentPosition(seconds);
}

void AudioPlayerEngine::setVolume(float volume)
{
    if (std::isnan(volume))
        return;
    volume = std::clamp(volume, 0.0f, 1.0f);
    // setVolume(1.5f) clamps to 1.0. If that already was the volume no signal fires, but the
    // player is still given it.
    if (volume != m_volume) {
        m_volume = volume;
        emit volumeChanged(m_volume);
    }
    if (m_player)
        m_player->setVolume(m_volume);
}

void AudioPlayerEngine::setIsPlaying(bool value)
{
    if (qv::assignIfChanged(m_isPlaying, value))
        emit isPlayingChanged(value);
}

void AudioPlayerEngine::setCurrentPosition(double value)
{
    if (qv::assignIfChanged(m_currentPosition, value))
        emit currentPositionChanged(value);
}

void AudioPlayerEngine::setDuration(double value)
{
    if (qv::assignIfChanged(m_duration, value))
        emit durationChanged(value);
}

void AudioPlayerEngine::tick()
{
    if (m_player)
        setCurrentPosition(m_player->position());
}

void AudioPlayerEngine::reachedEnd()
{
    m_positionTimer.stop();
    m_atEnd = true;
    const double end = m_player ? m_player->position() : 0.0;
    // When the item reports 0 or less, the duration stands in, so the position shows the track's
    // end.
    setCurrentPosition(end > 0.0 ? end : m_duration);
    setIsPlaying(false);
}

} // namespace qv
