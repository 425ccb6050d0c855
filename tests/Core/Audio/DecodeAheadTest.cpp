#include "Core/Audio/DecodeAhead.h"

#include "tests/support/AsyncTest.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <memory>
#include <vector>

#include <sys/resource.h>

using namespace qv;

namespace {

// Mono frames whose value is their own index, so a taken frame tells where it came from. Reads
// wait at a gate until the test opens it, as a decoder busy with a slow file or a long seek.
class GatedFrames final : public FrameSource {
public:
    explicit GatedFrames(std::shared_ptr<std::atomic<bool>> open) : m_open(std::move(open)) {}
    int channels() const override { return 1; }
    int rate() const override { return 1000; }
    void seek(double seconds) override { m_next = std::llround(seconds * rate()); }
    long long read(float *out, long long maxFrames) override
    {
        m_open->wait(false);
        for (long long i = 0; i < maxFrames; ++i)
            out[i] = float(m_next + i);
        m_next += maxFrames;
        return maxFrames;
    }
    bool more() const override { return true; }

private:
    std::shared_ptr<std::atomic<bool>> m_open;
    long long m_next = 0;
};

// Times the calling thread gave up the processor of its own accord: a wait, a sleep, a lock
// it could not get.
long voluntarySwitches()
{
    rusage usage{};
    ::getrusage(RUSAGE_THREAD, &usage);
    return usage.ru_nvcsw;
}

} // namespace

// The audio device's read is called by the sink on the main thread: with nothing decoded yet
// it comes back at once with nothing (the sink asks again when the device signals), instead
// of waiting for the decoder. Once frames come they are the right ones, also after a seek.
TEST(DecodeAhead, TheDeviceReadNeverWaitsForTheDecoder)
{
    auto open = std::make_shared<std::atomic<bool>>(false);
    std::vector<float> buffer(512);
    const auto readInto = [&](DecoderDevice &device) {
        return device.read(reinterpret_cast<char *>(buffer.data()), qint64(buffer.size() * sizeof(float)));
    };
    {
        DecodeAhead decoder(std::make_unique<GatedFrames>(open));
        DecoderDevice device(decoder);

        const long before = voluntarySwitches();
        for (int i = 0; i < 5; ++i)
            EXPECT_EQ(readInto(device), 0);
        EXPECT_EQ(voluntarySwitches(), before) << "the read waited";
        EXPECT_FALSE(decoder.readyOrEnded());

        open->store(true);
        open->notify_all();
        ASSERT_TRUE(qvtest::waitUntil([&] { return decoder.readyOrEnded(); }, std::chrono::seconds(30)));
        ASSERT_EQ(readInto(device), qint64(buffer.size() * sizeof(float)));
        EXPECT_EQ(buffer.front(), 0.0f);
        EXPECT_EQ(buffer.back(), float(buffer.size() - 1));

        // Whatever was decoded ahead of the old position is dropped.
        EXPECT_EQ(decoder.seek(20.0), 20000);
        ASSERT_TRUE(qvtest::waitUntil([&] { return decoder.readyOrEnded(); }, std::chrono::seconds(30)));
        ASSERT_EQ(readInto(device), qint64(buffer.size() * sizeof(float)));
        EXPECT_EQ(buffer.front(), 20000.0f);
        EXPECT_EQ(decoder.nextFrame(), 20000 + qint64(buffer.size()));
    }
}
