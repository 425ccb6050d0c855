#include "Core/Audio/PlaybackBackend.h"

#include "Platform/FileUrl.h"
#include "Platform/PlaybackDecoder.h"

#include <QAudioDevice>
#include <QAudioFormat>
#include <QAudioSink>
#include <QElapsedTimer>
#include <QIODevice>
#include <QMediaDevices>
#include <QPointer>
#include <QTimer>

#include <algorithm>
#include <cmath>
#include <exception>
#include <memory>

namespace {

using qv::media::PlaybackDecoder;

// Hands the decoder's frames to the audio sink, which pulls them on the main thread.
class DecoderDevice final : public QIODevice {
public:
    explicit DecoderDevice(PlaybackDecoder &decoder) : m_decoder(decoder) { open(QIODevice::ReadOnly); }

    bool isSequential() const override { return true; }
    bool finished() const { return m_finished; }
    void restart() { m_finished = false; }

protected:
    qint64 readData(char *data, qint64 maxSize) override
    {
        const qint64 frameBytes = qint64(sizeof(float)) * m_decoder.channelCount();
        const long long frames = maxSize / frameBytes;
        if (frames <= 0 || m_finished)
            return 0;
        const long long got = m_decoder.read(reinterpret_cast<float *>(data), frames);
        if (got == 0)
            m_finished = true;
        return got * frameBytes;
    }
    qint64 writeData(const char *, qint64) override { return -1; }
    qint64 bytesAvailable() const override { return m_finished ? 0 : 1 << 16; }

private:
    PlaybackDecoder &m_decoder;
    bool m_finished = false;
};

class DecoderSinkItem final : public PlaybackItem {
public:
    DecoderSinkItem(const QUrl &url, Observer observer) : m_observer(std::move(observer))
    {
        try {
            m_decoder = PlaybackDecoder::open(qv::localPathBytes(url));
        } catch (const std::exception &) {
            // A file that cannot be played: an item that never reports a duration and stays at 0.
            return;
        }
        m_device = std::make_unique<DecoderDevice>(*m_decoder);
        m_clock.setInterval(20);
        QObject::connect(&m_clock, &QTimer::timeout, [this] { consumeByClock(); });
    }

    ~DecoderSinkItem() override
    {
        m_clock.stop();
        if (m_sink) {
            QObject::disconnect(m_sink.get(), nullptr, nullptr, nullptr);
            m_sink->stop();
        }
    }

    void play() override
    {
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
    double m_duration() const { return m_decoder ? m_decoder->durationSeconds() : 0.0; }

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
        m_base = double(m_decoder->nextFrame()) / m_decoder->sampleRate();
        if (!m_usingClock) {
            const QAudioDevice device = QMediaDevices::defaultAudioOutput();
            QAudioFormat format;
            format.setSampleRate(m_decoder->sampleRate());
            format.setChannelCount(m_decoder->channelCount());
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
        const long long due = std::llround(now * m_decoder->sampleRate()) - m_decoder->nextFrame();
        if (due > 0) {
            m_scratch.resize(std::size_t(std::min<long long>(due, 1 << 16)) * std::size_t(m_decoder->channelCount()));
            long long left = due;
            while (left > 0) {
                const long long n = std::min<long long>(left, 1 << 16);
                const long long got = m_decoder->read(m_scratch.data(), n);
                if (got == 0) {
                    finish();
                    return;
                }
                left -= got;
            }
        }
    }

    void finish()
    {
        const double end = double(m_decoder->nextFrame()) / m_decoder->sampleRate();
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
    std::unique_ptr<PlaybackDecoder> m_decoder;
    std::unique_ptr<DecoderDevice> m_device;
    std::unique_ptr<QAudioSink> m_sink;
    QTimer m_clock;
    QElapsedTimer m_clockRun;
    std::vector<float> m_scratch;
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
