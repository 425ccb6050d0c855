#pragma once

#include <QIODevice>
#include <QTimer>

#include <atomic>
#include <cstdint>
#include <memory>
#include <thread>
#include <vector>

#include <semaphore.h>

namespace qv {

// Where decoded audio comes from: interleaved float frames, read in order from a position.
// Used by one thread at a time.
class FrameSource {
public:
    virtual ~FrameSource() = default;
    virtual int channels() const = 0;
    virtual int rate() const = 0;
    virtual void seek(double seconds) = 0;
    // Up to maxFrames frames into `out`; fewer only when the stream ended or failed, which
    // more() then tells.
    virtual long long read(float *out, long long maxFrames) = 0;
    virtual bool more() const = 0;
};

// Decodes ahead on a thread of its own into a ring of frames, so that neither decoding nor a
// seek (which in MP3 and ADTS reads the file again from its start) ever runs on the main
// thread, and the main thread, which takes the frames, never waits for the decoder: the ring
// is shared without a lock. One thread (the main one) calls every member but the destructor.
//
// A seek starts a new generation. The decoder thread takes it up, seeks, and marks where in
// the ring that generation's frames begin; the main thread takes nothing until it has, and
// skips whatever was written before. A piece decoded for an older generation is dropped.
class DecodeAhead {
public:
    explicit DecodeAhead(std::unique_ptr<FrameSource> source);
    // Waits for the decoder thread, which may be in the middle of a long seek.
    ~DecodeAhead();
    DecodeAhead(const DecodeAhead &) = delete;
    DecodeAhead &operator=(const DecodeAhead &) = delete;

    int channels() const { return m_channels; }
    int rate() const { return m_rate; }

    // Drops what was decoded and continues from `seconds`; returns the frame index the next
    // frames start at.
    long long seek(double seconds);
    // Copies up to maxFrames decoded frames (none into a null `out`, which only drops them);
    // returns at once with what is there, possibly nothing.
    long long take(float *out, long long maxFrames);
    // A take() now gives frames, or the stream has ended.
    bool readyOrEnded() const;
    // The stream has ended (or failed) and every frame was taken.
    bool finished() const;
    // The index of the next frame take() gives.
    long long nextFrame() const { return m_nextFrame; }

private:
    // About a third of a second at 44.1 kHz: enough to ride out a busy moment, little to
    // throw away at a seek.
    static constexpr std::uint64_t kAheadFrames = 1 << 14;
    static constexpr std::uint64_t kPieceFrames = 4096;
    static constexpr std::uint64_t kRingFrames = 1 << 15; // room for the lead and one piece

    // The frames the main thread can take now, from `from`; 0 until the decoder has taken up
    // the current seek.
    std::uint64_t takeable(std::uint64_t &from) const;
    bool endedNow() const;
    void copyFrames(float *to, std::uint64_t frame, std::uint64_t count) const;
    void run();

    std::unique_ptr<FrameSource> m_source; // used only by the decoder thread
    const int m_channels;
    const int m_rate;
    std::vector<float> m_ring;

    // Written by the main thread.
    std::atomic<std::uint64_t> m_generation{0};
    std::atomic<double> m_seekTarget{0.0};
    std::atomic<std::uint64_t> m_read{0}; // frames taken or skipped, counted since the start
    std::atomic<bool> m_quit{false};
    long long m_nextFrame = 0;

    // Written by the decoder thread.
    std::atomic<std::uint64_t> m_written{0};  // frames ever written
    std::atomic<std::uint64_t> m_restart{0};  // where the taken-up generation's frames begin
    std::atomic<std::uint64_t> m_takenUp{0};  // the generation the decoder is on
    std::atomic<std::uint64_t> m_endedAt{0};  // a generation's number plus one once it ended

    sem_t m_wake; // to the decoder thread: room, a seek, or quit
    std::thread m_thread; // last: starts once everything above exists
};

// Hands the decoded frames to an audio sink, which pulls them on the main thread. A read never
// waits: it gives what is decoded, possibly nothing. A sink whose read comes back empty stops
// pulling until the device signals readyRead, so after such a read (the decoder had nothing
// yet: a slow seek, a busy machine) the device watches for frames and signals as soon as
// there are some, or the stream has ended.
class DecoderDevice final : public QIODevice {
public:
    explicit DecoderDevice(DecodeAhead &source);

    bool isSequential() const override { return true; }
    bool finished() const { return m_finished; }
    void restart() { m_finished = false; }

protected:
    qint64 readData(char *data, qint64 maxSize) override;
    qint64 writeData(const char *, qint64) override { return -1; }
    qint64 bytesAvailable() const override { return m_finished ? 0 : 1 << 16; }

private:
    DecodeAhead &m_source;
    bool m_finished = false;
    QTimer m_wakeUp;
};

} // namespace qv
