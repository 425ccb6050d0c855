// The engines' asynchronous surface: serial calls, parallel engines, lifetime.
#include "support/Signals.h"

#include "QuorvelAudioCore/QuorvelAudioCore.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <mutex>
#include <thread>
#include <type_traits>

#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

using namespace qv::audiocore;

namespace {

using namespace std::chrono_literals;

// Fails the build unless sampleRate can be read at compile time and equals 22050.
static_assert(QuorvelKeyEngine::sampleRate == 22050.0);
static_assert(QuorvelTempoEngine::sampleRate == 22050.0);
// Copying an engine must be refused at compile time.
static_assert(!std::is_copy_constructible_v<QuorvelKeyEngine>);

// Moves the samples into a shared pointer to const, so an engine can hold them without copying or
// changing them.
std::shared_ptr<const std::vector<float>> shared(std::vector<float> x)
{
    return std::make_shared<const std::vector<float>>(std::move(x));
}

// Waits at most 30 s and throws instead of hanging; Google Test reports the exception as a failure
// of the running test.
template <typename T>
T await(std::future<T> &f)
{
    if (f.wait_for(30s) != std::future_status::ready)
        throw std::runtime_error("detection did not finish in time");
    return f.get();
}

TEST(Engines, SampleRateReadsTheAssumedRate)
{
    EXPECT_EQ(QuorvelKeyEngine::sampleRate, 22050.0);
    EXPECT_EQ(QuorvelTempoEngine::sampleRate, 22050.0);
}

TEST(Engines, CallsOnOneEngineRunOneAfterTheOtherInOrder)
{
    const auto pcm = shared(signals::chord(100000, {signals::midi(57), signals::midi(60), signals::midi(64)}));
    QuorvelKeyEngine engine;
    std::mutex mutex;
    std::vector<int> order;
    std::vector<std::thread::id> threads;
    std::atomic<int> running{0};
    std::atomic<bool> overlapped{false};
    // One promise per call, so the results are collected in call order whatever order the
    // completions run in.
    std::vector<std::promise<AudioCoreKeyResult>> promises(4);
    for (int i = 0; i < 4; ++i)
        engine.detectKey(pcm, [&, i](AudioCoreKeyResult r) {
            // fetch_add returns the count from before the increment, so a nonzero value means
            // another completion was still running.
            if (running.fetch_add(1) != 0)
                overlapped = true;
            {
                std::lock_guard lock(mutex);
                order.push_back(i);
                threads.push_back(std::this_thread::get_id());
            }
            // The pause keeps each completion running long enough for an overlapping one to be
            // seen.
            std::this_thread::sleep_for(2ms);
            running.fetch_sub(1);
            promises[i].set_value(std::move(r));
        });
    std::vector<AudioCoreKeyResult> results;
    for (auto &p : promises) {
        auto f = p.get_future();
        results.push_back(await(f));
    }
    EXPECT_FALSE(overlapped);
    EXPECT_EQ(order, (std::vector<int>{0, 1, 2, 3}));
    for (std::size_t i = 1; i < results.size(); ++i) {
        EXPECT_EQ(results[i], results[0]);
        EXPECT_EQ(threads[i], threads[0]);
    }
    EXPECT_NE(threads[0], std::this_thread::get_id());
    // The queued result must equal a synchronous detectKeyNow on the same samples.
    EXPECT_EQ(results[0], engine.detectKeyNow(*pcm));
}

int threadNice()
{
    // On Linux, getpriority with PRIO_PROCESS and a thread id from gettid reads the nice value of
    // that one thread. A higher value means a lower priority.
    return ::getpriority(PRIO_PROCESS, id_t(::syscall(SYS_gettid)));
}

// A caller (the application's main thread) hands a detection over and goes on: while the
// engine's worker is busy, every submit returns without waiting for it, and the worker runs at
// a lower priority than the caller, so under load the caller gets the processor first.
TEST(Engines, SubmittingToABusyEngineReturnsAtOnceAndTheWorkerRunsBelowTheCaller)
{
    // The same body runs once for the key engine (0) and once for the tempo engine (1).
    for (int engineKind = 0; engineKind < 2; ++engineKind) {
        QuorvelKeyEngine keyEngine;
        QuorvelTempoEngine tempoEngine;
        auto submit = [&](std::function<void()> completion) {
            if (engineKind == 0)
                keyEngine.detectKey(nullptr, [completion](AudioCoreKeyResult) { completion(); });
            else
                tempoEngine.detectTempo(nullptr, [completion](AudioCoreTempoResult) { completion(); });
        };
        std::promise<void> release;
        std::shared_future<void> released = release.get_future().share();
        std::promise<int> workerNice;
        std::promise<void> busy;
        // The first job occupies the worker: it records the worker's nice value, reports that it
        // is busy, then blocks until released.
        submit([&] {
            workerNice.set_value(threadNice());
            busy.set_value();
            released.wait();
        });
        busy.get_future().wait();
        // Let go of the worker after a generous bound, so a submit that did wait cannot hang.
        std::atomic<bool> submitsDone{false};
        std::atomic<bool> releasedEarly{false};
        // Polls for up to 3000 × 10 ms (about 30 s). It releases the worker either when the
        // submits finish or at that bound, and the bound marks the run as released early.
        std::thread watchdog([&] {
            for (int i = 0; i < 3000 && !submitsDone; ++i)
                std::this_thread::sleep_for(10ms);
            releasedEarly = !submitsDone;
            release.set_value();
        });
        std::atomic<int> ran{0};
        std::vector<int> order;
        // All 2000 submits happen while the worker is blocked, so each one can only queue.
        for (int i = 0; i < 2000; ++i)
            submit([&, i] {
                // The vector is not locked: the completions run one at a time on the worker, and
                // the caller reads the vector only after ran reaches 2000.
                order.push_back(i);
                ++ran;
            });
        submitsDone = true;
        watchdog.join();
        EXPECT_FALSE(releasedEarly) << "a submit waited for the busy worker";
        // Gives the queued completions up to about 30 s to drain once the worker is free.
        for (int i = 0; i < 3000 && ran < 2000; ++i)
            std::this_thread::sleep_for(10ms);
        ASSERT_EQ(ran.load(), 2000);
        for (int i = 0; i < 2000; ++i)
            ASSERT_EQ(order[size_t(i)], i);
        // A greater nice value than the caller's means the worker runs at a lower priority.
        EXPECT_GT(workerNice.get_future().get(), threadNice()) << engineKind;
    }
}

TEST(Engines, KeyAndTempoInParallelOnOneArrayMatchSequentialRuns)
{
    // 600000 samples of clicks at 128 beats a minute mixed with a three-note chord, so both
    // detectors get input to work on.
    auto samples = signals::mix(signals::clicks(600000, 128.0), signals::chord(600000, {signals::midi(62), signals::midi(65), signals::midi(69)}));
    // The copy serves as the synchronous baseline and as proof that the shared samples were left
    // unchanged.
    const auto copy = samples;
    const auto pcm = shared(std::move(samples));
    QuorvelKeyEngine key;
    QuorvelTempoEngine tempo;
    std::promise<AudioCoreKeyResult> keyPromise;
    std::promise<AudioCoreTempoResult> tempoPromise;
    key.detectKey(pcm, [&](AudioCoreKeyResult r) { keyPromise.set_value(std::move(r)); });
    // Both engines read the same shared array at the same time.
    tempo.detectTempo(pcm, [&](AudioCoreTempoResult r) { tempoPromise.set_value(std::move(r)); });
    auto kf = keyPromise.get_future();
    auto tf = tempoPromise.get_future();
    const auto keyResult = await(kf);
    const auto tempoResult = await(tf);
    EXPECT_EQ(keyResult, key.detectKeyNow(copy));
    EXPECT_EQ(tempoResult, tempo.detectTempoNow(copy));
    EXPECT_EQ(*pcm, copy); // the caller's samples are only read
    EXPECT_NEAR(tempoResult.bpm(), 128.0, 0.5);
    EXPECT_EQ(keyResult.camelotNumber(), 7);
    EXPECT_TRUE(keyResult.isMinor());
}

TEST(Engines, DestroyingAnEngineFinishesQueuedDetections)
{
    const auto pcm = shared(signals::clicks(200000, 100.0));
    std::atomic<int> completed{0};
    // The weak pointer watches the samples without keeping them alive.
    std::weak_ptr<const std::vector<float>> watch = pcm;
    {
        // Leaving this scope destroys the engine, which must finish all five queued detections
        // first, so the count is already 5 on the next line.
        QuorvelTempoEngine engine;
        for (int i = 0; i < 5; ++i)
            engine.detectTempo(pcm, [&](AudioCoreTempoResult r) {
                EXPECT_NEAR(r.bpm(), 100.0, 0.5);
                ++completed;
            });
    }
    EXPECT_EQ(completed.load(), 5);
    // The engine released its references to the samples with the finished calls.
    EXPECT_EQ(watch.use_count(), 1);
}

TEST(Engines, SamplesStayAliveWhileTheCallerLetsGo)
{
    QuorvelKeyEngine engine;
    std::promise<AudioCoreKeyResult> promise;
    {
        auto pcm = shared(signals::chord(50000, {signals::midi(60), signals::midi(64), signals::midi(67)}));
        // The caller's only handle is moved in and the block ends, so the engine's own reference
        // alone keeps the samples alive.
        engine.detectKey(std::move(pcm), [&](AudioCoreKeyResult r) { promise.set_value(std::move(r)); });
    }
    auto f = promise.get_future();
    const auto r = await(f);
    EXPECT_EQ(r.camelotNumber(), 8);
    EXPECT_FALSE(r.isMinor());
}

TEST(Engines, DegenerateInputsAndFailingCompletions)
{
    QuorvelKeyEngine key;
    QuorvelTempoEngine tempo;
    std::promise<AudioCoreKeyResult> keyPromise;
    std::promise<AudioCoreTempoResult> tempoPromise;
    // A completion that throws does not stop the worker.
    key.detectKey(nullptr, [](AudioCoreKeyResult) { throw std::runtime_error("caller's own failure"); });
    // A null completion is accepted, and the next call still runs.
    key.detectKey(nullptr, nullptr);
    key.detectKey(nullptr, [&](AudioCoreKeyResult r) { keyPromise.set_value(std::move(r)); });
    tempo.detectTempo(shared({}), [&](AudioCoreTempoResult r) { tempoPromise.set_value(std::move(r)); });
    auto kf = keyPromise.get_future();
    auto tf = tempoPromise.get_future();
    EXPECT_EQ(await(kf), AudioCoreKeyResult(8, false, 0.0, {}));
    EXPECT_EQ(await(tf), AudioCoreTempoResult(120.0, 0.0, {}));
}

TEST(Engines, AnEngineMayBeReleasedFromItsOwnCompletion)
{
    auto engine = std::make_shared<QuorvelTempoEngine>();
    std::promise<void> done;
    std::weak_ptr<QuorvelTempoEngine> watch = engine;
    // The raw pointer is taken first because the same call moves the shared pointer into the
    // completion's capture.
    auto *raw = engine.get();
    raw->detectTempo(shared(signals::clicks(20000, 120.0)), [engine = std::move(engine), &done](AudioCoreTempoResult) mutable {
        engine.reset(); // the last reference: the engine is destroyed on its own worker
        done.set_value();
    });
    auto f = done.get_future();
    ASSERT_EQ(f.wait_for(30s), std::future_status::ready);
    // done is set after the reset, so an expired pointer here shows that the engine was destroyed
    // from within its own completion.
    EXPECT_TRUE(watch.expired());
}

} // namespace
