#include "Core/Audio/PlaybackBackend.h"

#include "Core/Audio/DecodeAhead.h"

#include "Platform/FileUrl.h"
#include "Platform/PlaybackDecoder.h"
#include "Platform/Dsp/SerialThread.h"

#include <QAudioDevice>
#include <QAudioFormat>
#include <QAudioSink>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QMediaDevices>
#include <QPointer>
#include <QTimer>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <exception>
#include <memory>
#include <optional>
#include <utility>

namespace qv {

namespace {

using qv::media::PlaybackDecoder;

// The file's decoder as the source the decode-ahead thread reads.
class DecoderFrames final : public FrameSource {
public:
    explicit DecoderFrames(std::unique_ptr<PlaybackDecoder> decoder) : m_decoder(std::move(decoder)) {}
    int channels() const override { return m_decoder->channelCount(); }
    int rate() const override { return m_decoder->sampleRate(); }
    void seek(double seconds) override { m_decoder->seek(seconds); }
    long long read(float *out, long long maxFrames) override { return m_decoder->read(out, maxFrames); }
    bool more() const override { return m_decoder->state() == PlaybackDecoder::State::reading; }

private:
    std::unique_ptr<PlaybackDecoder> m_decoder;
};

// Opening a file probes it (reads and parses its start), and a large, damaged or remote file
// can take long: files are opened here, never on the main thread, one after the other. The
// decoders of items that are gone are also released here, since that waits for their thread.
SerialThread &playbackOpener()
{
    static SerialThread thread(0);
    return thread;
}

class DecoderSinkItem final : public PlaybackItem {
public:
    DecoderSinkItem(const QUrl &url, Observer observer)
        : m_observer(std::move(observer)), m_cancelled(std::make_shared<std::atomic<bool>>(false))
    {
        // Until the file is open the item keeps what it is asked (play, pause, a seek, the
        // volume) and applies it once the decoder is there. An item that is dropped first
        // cancels an open that has not begun; one that has gets its result dropped.
        QPointer<QObject> guard(&m_context);
        playbackOpener().submit([this, guard, cancelled = m_cancelled, path = qv::localPathBytes(url)] {
            if (cancelled->load(std::memory_order_acquire))
                return;
            auto decoder = std::make_shared<std::unique_ptr<PlaybackDecoder>>();
            try {
                *decoder = PlaybackDecoder::open(path);
            } catch (const std::exception &) {
                // A file that cannot be played: an item that never reports a duration and stays at 0.
            }
            QCoreApplication *app = QCoreApplication::instance();
            if (!app)
                return;
            QMetaObject::invokeMethod(
                app,
                [this, guard, decoder] {
                    if (guard)
                        opened(std::move(*decoder));
                },
                Qt::QueuedConnection);
        });
    }

    ~DecoderSinkItem() override
    {
        m_cancelled->store(true, std::memory_order_release);
        m_clock.stop();
        if (m_sink) {
            QObject::disconnect(m_sink.get(), nullptr, nullptr, nullptr);
            m_sink->stop();
            m_sink.reset();
        }
        m_device.reset();
        // Ending the decoder waits for its thread, which may be in the middle of a long seek.
        if (m_decoder)
            playbackOpener().submit([decoder = std::shared_ptr<DecodeAhead>(std::move(m_decoder))] {});
    }

    // The file is open (or could not be opened); main thread.
    void opened(std::unique_ptr<PlaybackDecoder> decoder)
    {
        m_opening = false;
        if (!decoder) {
            m_pausedAt = 0.0;
            return;
        }
        m_durationSeconds = decoder->durationSeconds();
        m_decoder = std::make_unique<DecodeAhead>(std::make_unique<DecoderFrames>(std::move(decoder)));
        m_device = std::make_unique<DecoderDevice>(*m_decoder);
        m_clock.setInterval(20);
        QObject::connect(&m_clock, &QTimer::timeout, &m_context, [this] { consumeByClock(); });
        const std::optional<double> seekTo = std::exchange(m_pendingSeek, std::nullopt);
        const bool playNow = std::exchange(m_wantPlay, false);
        m_pausedAt = 0.0;
        // The observer may replace this item: nothing of it is touched after it returns.
        QPointer<QObject> alive(&m_context);
        if (std::isfinite(m_durationSeconds) && m_durationSeconds > 0 && m_observer.durationChanged)
            m_observer.durationChanged(m_durationSeconds);
        if (!alive)
            return;
        if (seekTo)
            seek(*seekTo);
        if (playNow)
            play();
    }

    void play() override
    {
        if (m_opening) {
            m_wantPlay = true;
            return;
        }
        if (!m_decoder || m_playing)
            return;
        if (m_ended)
            seek(0.0);
        m_playing = true;
        if (m_sink && m_sink->state() == QAudio::SuspendedState) {
            m_sink->resume();
            return;
        }
        start();
    }

    void pause() override
    {
        if (m_opening) {
            m_wantPlay = false;
            return;
        }
        if (!m_decoder || !m_playing)
            return;
        m_pausedAt = position();
        m_playing = false;
        if (m_sink && m_sink->state() != QAudio::StoppedState)
            m_sink->suspend();
        if (m_usingClock) {
            m_clock.stop();
            m_clockBase = m_pausedAt;
            m_clockRun.invalidate();
        }
    }

    void seek(double seconds) override
    {
        if (m_opening) {
            m_pendingSeek = std::max(0.0, seconds);
            m_pausedAt = *m_pendingSeek;
            return;
        }
        if (!m_decoder)
            return;
        seconds = std::max(0.0, seconds);
        if (m_duration() > 0)
            seconds = std::min(seconds, m_duration());
        m_ended = false;
        stopOutput();
        m_decoder->seek(seconds);
        m_device->restart();
        m_base = seconds;
        m_pausedAt = seconds;
        m_clockBase = seconds;
        if (m_playing)
            start();
    }

    void setVolume(float volume) override
    {
        m_volume = volume;
        if (m_sink)
            m_sink->setVolume(volume);
    }

    double position() const override
    {
        if (m_opening)
            return m_pausedAt;
        if (!m_decoder)
            return 0.0;
        if (m_ended)
            return m_endPosition;
        if (!m_playing)
            return m_pausedAt;
        if (m_usingClock)
            return m_clockBase + (m_clockRun.isValid() ? m_clockRun.elapsed() / 1000.0 : 0.0);
        if (m_sink)
            return m_base + m_sink->processedUSecs() / 1e6;
        return m_base;
    }

    double duration() const override { return m_duration(); }

private:
    double m_duration() const { return m_decoder ? m_durationSeconds : 0.0; }

    void stopOutput()
    {
        m_clock.stop();
        m_clockRun.invalidate();
        if (m_sink) {
            QObject::disconnect(m_sink.get(), nullptr, nullptr, nullptr);
            m_sink->stop();
            m_sink.reset();
        }
    }

    void start()
    {
        m_base = double(m_decoder->nextFrame()) / m_decoder->rate();
        if (!m_usingClock) {
            const QAudioDevice device = QMediaDevices::defaultAudioOutput();
            QAudioFormat format;
            format.setSampleRate(m_decoder->rate());
            format.setChannelCount(m_decoder->channels());
            format.setSampleFormat(QAudioFormat::Float);
            if (!device.isNull() && device.isFormatSupported(format)) {
                m_sink = std::make_unique<QAudioSink>(device, format);
                m_sink->setVolume(m_volume);
                QObject::connect(m_sink.get(), &QAudioSink::stateChanged, m_sink.get(),
                                 [this](QAudio::State state) { sinkStateChanged(state); });
                m_sink->start(m_device.get());
                if (m_sink->error() == QAudio::NoError)
                    return;
                QObject::disconnect(m_sink.get(), nullptr, nullptr, nullptr);
                m_sink.reset();
            }
            // No usable output: keep time by the clock so the track still advances and ends.
            m_usingClock = true;
        }
        m_clockBase = m_base;
        m_clockRun.start();
        m_clock.start();
    }

    void sinkStateChanged(QAudio::State state)
    {
        if (state == QAudio::IdleState && m_device->finished())
            finish();
        else if (state == QAudio::StoppedState && m_sink && m_sink->error() != QAudio::NoError && m_playing) {
            // The output went away: go on by the clock from where it was.
            const double at = position();
            stopOutput();
            m_usingClock = true;
            m_clockBase = at;
            m_clockRun.start();
            m_clock.start();
        }
    }

    // Without an output device: read (and drop) the audio as fast as it would play.
    void consumeByClock()
    {
        const double now = position();
        long long due = std::llround(now * m_decoder->rate()) - m_decoder->nextFrame();
        while (due > 0) {
            const long long got = m_decoder->take(nullptr, due);
            if (got == 0)
                break;
            due -= got;
        }
        if (m_decoder->finished())
            finish();
    }

    void finish()
    {
        const double end = double(m_decoder->nextFrame()) / m_decoder->rate();
        stopOutput();
        m_playing = false;
        m_ended = true;
        m_endPosition = end;
        m_pausedAt = end;
        // The observer may replace this item: tell it last.
        if (m_observer.reachedEnd)
            m_observer.reachedEnd();
    }

    Observer m_observer;
    // Receives the open's result and the clock's ticks; gone with the item.
    QObject m_context;
    std::shared_ptr<std::atomic<bool>> m_cancelled;
    bool m_opening = true;
    bool m_wantPlay = false;
    std::optional<double> m_pendingSeek;
    std::unique_ptr<DecodeAhead> m_decoder;
    std::unique_ptr<DecoderDevice> m_device;
    std::unique_ptr<QAudioSink> m_sink;
    QTimer m_clock;
    QElapsedTimer m_clockRun;
    double m_durationSeconds = 0.0;
    bool m_usingClock = false;
    bool m_playing = false;
    bool m_ended = false;
    double m_base = 0.0;
    double m_pausedAt = 0.0;
    double m_clockBase = 0.0;
    double m_endPosition = 0.0;
    float m_volume = 1.0f;
};

class DecoderSinkBackend final : public PlaybackBackend {
public:
    std::unique_ptr<PlaybackItem> makeItem(const QUrl &url, PlaybackItem::Observer observer) override
    {
        return std::make_unique<DecoderSinkItem>(url, std::move(observer));
    }
};

} // namespace

std::unique_ptr<PlaybackBackend> makeDecoderSinkBackend()
{
    return std::make_unique<DecoderSinkBackend>();
}

} // namespace qv
