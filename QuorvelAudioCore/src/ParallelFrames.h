#pragma once

#include <algorithm>
#include <cstddef>
#include <condition_variable>
#include <exception>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace qv::audiocore {

// Number of threads one detection may use for its frame loop: the two engines run side by side,
// so each takes at most half of the machine, and never more than four.
inline std::size_t frameThreads(std::size_t frames, std::size_t minFramesPerThread)
{
    const std::size_t hw = std::max<std::size_t>(1, std::thread::hardware_concurrency());
    const std::size_t byMachine = std::clamp<std::size_t>(hw / 2, 1, 4);
    const std::size_t byWork = std::max<std::size_t>(1, frames / std::max<std::size_t>(1, minFramesPerThread));
    return std::min(byMachine, byWork);
}

// Helper threads of one calling thread, started the first time it needs them and kept for its
// lifetime: a detection runs for every file of an import, and starting threads for each cost
// more than its short frame loops gain.
class ChunkWorkers {
public:
    ChunkWorkers() = default;
    ~ChunkWorkers();
    ChunkWorkers(const ChunkWorkers &) = delete;
    ChunkWorkers &operator=(const ChunkWorkers &) = delete;

    // Runs task(1) … task(count - 1) on helpers while the caller runs task(0); returns when all
    // are done and rethrows the first exception any of them threw. A task whose helper cannot
    // be started runs on the caller.
    void run(std::size_t count, const std::function<void(std::size_t)> &task);

    // The helpers of the calling thread.
    static ChunkWorkers &forThisThread();

private:
    void work(std::size_t index, unsigned long long seen);

    std::mutex m_mutex;
    std::condition_variable m_wake;
    std::condition_variable m_done;
    std::vector<std::thread> m_threads;
    const std::function<void(std::size_t)> *m_task = nullptr;
    std::size_t m_count = 0;
    std::size_t m_pending = 0;
    unsigned long long m_generation = 0;
    bool m_quit = false;
    std::exception_ptr m_error;
};

// Runs body(chunk, begin, end) for `chunks` contiguous ranges of [0, count), the first on the
// calling thread and the others on its helper threads, and waits for all. Each chunk writes
// only its own part of the output, so combining afterwards in frame order gives the same result
// as one loop.
template <typename Body>
void forEachChunk(std::size_t count, std::size_t chunks, Body &&body)
{
    chunks = std::max<std::size_t>(1, std::min(chunks, count));
    auto bounds = [&](std::size_t c) { return count * c / chunks; };
    if (chunks == 1) {
        body(std::size_t{0}, bounds(0), bounds(1));
        return;
    }
    const std::function<void(std::size_t)> task = [&](std::size_t c) { body(c, bounds(c), bounds(c + 1)); };
    ChunkWorkers::forThisThread().run(chunks, task);
}

} // namespace qv::audiocore
