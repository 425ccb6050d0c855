/*
 * A decoder thread fills a ring of interleaved float frames, and the main thread takes them
 * without a lock; DecoderDevice hands those frames to an audio sink. The counts m_written, m_read
 * and m_restart only grow, and only their remainder by kRingFrames picks a ring slot. seek() bumps
 * m_generation and wakes the thread. run() then seeks the source, records m_restart and publishes
 * m_takenUp; until then takeable() reports nothing. The semaphore wakes the thread for a seek, for
 * room freed by a take, or for quit.
 */
#include "Core/Audio/DecodeAhead.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>

namespace qv {

DecodeAhead::DecodeAhead(std::unique_ptr<FrameSource> source)
    : m_source(std::move(source)), m_channels(m_source->channels()), m_rate(m_source->rate()),
      m_ring(std::size_t(kRingFrames) * std::size_t(m_channels))
{
    ::sem_init(&m_wake, 0, 0);
    // The thread starts only after the ring and semaphore exist, since run() uses both at once.
    m_thread = std::thread([this] { run(); });
}

DecodeAhead::~DecodeAhead()
{
    // Quit is stored before the post so the woken thread sees it at its next check. The join waits
    // out a seek or read in progress.
    m_quit.store(true, std::memory_order_release);
    ::sem_post(&m_wake);
    m_thread.join();
    ::sem_destroy(&m_wake);
}

long long DecodeAhead::seek(double seconds)
{
    seconds = std::max(0.0, seconds);
    // For example, 2.5 seconds at 44100 Hz gives target frame 110250; negative input was already
    // clamped to 0.
    const long long target = std::max(0LL, std::llround(seconds * m_rate));
    m_seekTarget.store(seconds, std::memory_order_relaxed);
    // Release order publishes m_seekTarget to the decoder thread, which loads the generation with
    // acquire before reading the target.
    m_generation.fetch_add(1, std::memory_order_release);
    m_nextFrame = target;
    ::sem_post(&m_wake);
    return target;
}

std::uint64_t DecodeAhead::takeable(std::uint64_t &from) const
{
    // Until the decoder has taken up the latest seek, the ring holds only older generations, so
    // nothing is takeable.
    if (m_takenUp.load(std::memory_order_acquire) != m_generation.load(std::memory_order_relaxed))
        return 0;
    // Frames written before m_restart belong to an older generation and are skipped. With read
    // 1000 and restart 5000, frames are taken from 5000.
    from = std::max(m_read.load(std::memory_order_relaxed), m_restart.load(std::memory_order_relaxed));
    return m_written.load(std::memory_order_acquire) - from;
}

bool DecodeAhead::endedNow() const
{
    return m_endedAt.load(std::memory_order_acquire) == m_generation.load(std::memory_order_relaxed) + 1;
}

void DecodeAhead::copyFrames(float *to, std::uint64_t frame, std::uint64_t count) const
{
    const std::size_t channels = std::size_t(m_channels);
    const std::uint64_t at = frame % kRingFrames;
    // The copy is split at the ring's end. With at = 32000 and count 2000, 768 frames come from
    // the tail and 1232 from the start.
    const std::uint64_t first = std::min(count, kRingFrames - at);
    std::memcpy(to, m_ring.data() + at * channels, std::size_t(first) * channels * sizeof(float));
    if (first < count)
        std::memcpy(to + first * channels, m_ring.data(), std::size_t(count - first) * channels * sizeof(float));
}

long long DecodeAhead::take(float *out, long long maxFrames)
{
    std::uint64_t from = 0;
    const std::uint64_t n = std::min(takeable(from), std::uint64_t(std::max(0LL, maxFrames)));
    if (n == 0)
        return 0;
    if (out)
        copyFrames(out, from, n);
    // Advancing m_read frees ring room, and the post wakes a thread that waits because its lead
    // was full.
    m_read.store(from + n, std::memory_order_release);
    m_nextFrame += (long long)n;
    ::sem_post(&m_wake);
    return (long long)n;
}

bool DecodeAhead::readyOrEnded() const
{
    std::uint64_t from = 0;
    return takeable(from) > 0 || endedNow();
}

bool DecodeAhead::finished() const
{
    // The end is marked after the generation's last frames, so what is takeable then is all.
    std::uint64_t from = 0;
    return endedNow() && takeable(from) == 0;
}

void DecodeAhead::run()
{
    const std::size_t channels = std::size_t(m_channels);
    std::vector<float> piece(std::size_t(kPieceFrames) * channels);
    std::uint64_t on = 0;
    bool ended = false;
    for (;;) {
        if (m_quit.load(std::memory_order_acquire))
            return;
        const std::uint64_t generation = m_generation.load(std::memory_order_acquire);
        const std::uint64_t written = m_written.load(std::memory_order_relaxed);
        // A new generation: the source is seeked and m_restart is set to the current write count,
        // so the main thread skips everything before it.
        if (generation != on) {
            m_source->seek(m_seekTarget.load(std::memory_order_relaxed));
            on = generation;
            ended = false;
            m_restart.store(written, std::memory_order_relaxed);
            m_takenUp.store(on, std::memory_order_release);
            continue;
        }
        const std::uint64_t from =
            std::max(m_read.load(std::memory_order_acquire), m_restart.load(std::memory_order_relaxed));
        // The thread sleeps once its generation ended or its lead reaches kAheadFrames; written
        // 20000 with from 3000 is a lead of 17000, which is at least 16384. The loop retries a
        // wait interrupted by a signal.
        if (ended || written - from >= kAheadFrames) {
            while (::sem_wait(&m_wake) != 0 && errno == EINTR) {
            }
            continue;
        }
        const long long got = std::max(0LL, m_source->read(piece.data(), (long long)kPieceFrames));
        ended = std::uint64_t(got) < kPieceFrames && !m_source->more();
        // A seek that came meanwhile makes this piece stale.
        if (m_generation.load(std::memory_order_acquire) != on)
            continue;
        // Room: the main thread reads at most up to `written`, from `from` or later, and the
        // ring holds the lead plus one piece.
        const std::uint64_t at = written % kRingFrames;
        const std::uint64_t first = std::min(std::uint64_t(got), kRingFrames - at);
        std::memcpy(m_ring.data() + at * channels, piece.data(), std::size_t(first) * channels * sizeof(float));
        if (first < std::uint64_t(got))
            std::memcpy(m_ring.data(), piece.data() + first * channels,
                        std::size_t(std::uint64_t(got) - first) * channels * sizeof(float));
        // The count is published after the frames are copied, so a take that sees it also sees
        // their data.
        m_written.store(written + std::uint64_t(got), std::memory_order_release);
        // Storing on + 1 keeps generation 0's end distinct from m_endedAt's initial 0.
        if (ended)
            m_endedAt.store(on + 1, std::memory_order_release);
    }
}

DecoderDevice::DecoderDevice(DecodeAhead &source) : m_source(source)
{
    // Unbuffered: a buffer of its own would hand out frames of before a seek after it.
    open(QIODevice::ReadOnly | QIODevice::Unbuffered);
    m_wakeUp.setSingleShot(true);
    m_wakeUp.setInterval(10);
    QObject::connect(&m_wakeUp, &QTimer::timeout, this, [this] {
        // After an empty read this polls every 10 ms until frames or the end are there, then
        // signals readyRead so the sink pulls again.
        if (m_source.readyOrEnded())
            emit readyRead();
        else
            m_wakeUp.start();
    });
}

qint64 DecoderDevice::readData(char *data, qint64 maxSize)
{
    const qint64 frameBytes = qint64(sizeof(float)) * m_source.channels();
    // Only whole frames are read: with 2 channels a frame is 8 bytes, so a maxSize of 100 gives 12
    // frames (96 bytes).
    const long long frames = maxSize / frameBytes;
    if (frames <= 0 || m_finished)
        return 0;
    const long long got = m_source.take(reinterpret_cast<float *>(data), frames);
    // Once finished, reads return 0 at once and bytesAvailable is 0 until restart().
    if (got == 0 && m_source.finished())
        m_finished = true;
    else if (got == 0)
        m_wakeUp.start();
    return got * frameBytes;
}

} // namespace qv
