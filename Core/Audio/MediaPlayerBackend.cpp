#include "Core/Audio/PlaybackBackend.h"

#include <QAudioOutput>
#include <QMediaPlayer>

#include <cmath>
#include <optional>

namespace {

class MediaPlayerItem final : public PlaybackItem {
public:
    MediaPlayerItem(const QUrl &url, Observer observer) : m_observer(std::move(observer))
    {
        m_player.setAudioOutput(&m_output);
        QObject::connect(&m_player, &QMediaPlayer::durationChanged, &m_player,
                         [this](qint64 ms) { durationChanged(ms); });
        QObject::connect(&m_player, &QMediaPlayer::seekableChanged, &m_player,
                         [this] { applyPendingSeek(); });
        QObject::connect(&m_player, &QMediaPlayer::mediaStatusChanged, &m_player,
                         [this](QMediaPlayer::MediaStatus status) {
                             if (status == QMediaPlayer::BufferedMedia)
                                 applyPendingSeek();
                             if (status == QMediaPlayer::EndOfMedia && m_observer.reachedEnd)
                                 m_observer.reachedEnd();
                         });
        m_player.setSource(url);
    }

    ~MediaPlayerItem() override
    {
        // No callback from here on: the engine that observed this item is moving on.
        QObject::disconnect(&m_player, nullptr, &m_player, nullptr);
        m_player.stop();
    }

    void play() override { m_player.play(); }
    void pause() override { m_player.pause(); }

    void seek(double seconds) override
    {
        m_pendingSeekMs = std::llround(std::max(0.0, seconds) * 1000.0);
        applyPendingSeek();
    }

    void setVolume(float volume) override { m_output.setVolume(volume); }

    double position() const override
    {
        if (m_pendingSeekMs)
            return *m_pendingSeekMs / 1000.0;
        return m_player.position() / 1000.0;
    }

    double duration() const override
    {
        const qint64 ms = m_player.duration();
        return ms > 0 ? ms / 1000.0 : 0.0;
    }

private:
    // A seek asked for before the pipeline can take it is lost: the player only takes one
    // once it reports itself seekable, and some demuxers (raw ADTS AAC) only once they have
    // estimated the duration, which they do after playing a little. Until then the request
    // is kept (and reported as the position) and done at the first chance.
    void applyPendingSeek()
    {
        if (!m_pendingSeekMs || !m_player.isSeekable() || m_player.duration() <= 0)
            return;
        const qint64 target = *m_pendingSeekMs;
        m_pendingSeekMs.reset();
        m_player.setPosition(target);
    }

    void durationChanged(qint64 ms)
    {
        if (ms <= 0)
            return;
        applyPendingSeek();
        if (m_observer.durationChanged)
            m_observer.durationChanged(ms / 1000.0);
    }

    Observer m_observer;
    QAudioOutput m_output;
    QMediaPlayer m_player;
    std::optional<qint64> m_pendingSeekMs;
};

class MediaPlayerBackend final : public PlaybackBackend {
public:
    std::unique_ptr<PlaybackItem> makeItem(const QUrl &url, PlaybackItem::Observer observer) override
    {
        return std::make_unique<MediaPlayerItem>(url, std::move(observer));
    }
};

} // namespace

std::unique_ptr<PlaybackBackend> makeMediaPlayerBackend()
{
    return std::make_unique<MediaPlayerBackend>();
}
