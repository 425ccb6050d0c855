/*
 * Runs one task per index on the calling thread and its kept helper threads. run publishes the
 * task and bumps m_generation; each helper wakes on the change, runs its own index and counts down
 * m_pending. run waits for zero before it returns. One object belongs to one calling thread.
 */
#include "ParallelFrames.h"

namespace qv::audiocore {

ChunkWorkers::~ChunkWorkers()
{
    {
        std::lock_guard lock(m_mutex);
        m_quit = true;
    }
    m_wake.notify_all();
    for (std::thread &t : m_threads)
        t.join();
}

ChunkWorkers &ChunkWorkers::forThisThread()
{
    thread_local ChunkWorkers workers;
    return workers;
}

void ChunkWorkers::work(std::size_t index, unsigned long long seen)
{
    std::unique_lock lock(m_mutex);
    for (;;) {
        // A helper wakes only for a new generation or for shutdown. A helper whose index is at or
        // past m_count skips that run and takes nothing from m_pending.
        m_wake.wait(lock, [&] { return m_quit || m_generation != seen; });
        if (m_quit)
            return;
        seen = m_generation;
        if (index >= m_count)
            continue;
        const std::function<void(std::size_t)> *task = m_task;
        lock.unlock();
        std::exception_ptr error;
        try {
            (*task)(index);
        } catch (...) {
            error = std::current_exception();
        }
        lock.lock();
        if (error && !m_error)
            m_error = error;
        if (--m_pending == 0)
            m_done.notify_all();
    }
}

void ChunkWorkers::run(std::size_t count, const std::function<void(std::size_t)> &task)
{
    // Helper i runs task i; helpers are only ever added.
    while (m_threads.size() + 1 < count) {
        try {
            // A new helper waits for the run after the last one it could have seen.
            const std::size_t index = m_threads.size() + 1;
            m_threads.emplace_back([this, index, seen = m_generation] { work(index, seen); });
        } catch (...) {
            break;
        }
    }
    const std::size_t helped = std::min(count, m_threads.size() + 1);
    {
        std::lock_guard lock(m_mutex);
        m_task = &task;
        m_count = helped;
        m_pending = helped - 1;
        m_error = nullptr;
        ++m_generation;
    }
    m_wake.notify_all();
    std::exception_ptr error;
    try {
        task(0);
        // Tasks whose helper could not be started run here, after task(0). With count 4 and two
        // helpers, the helpers run 1 and 2, and the caller runs 0 and then 3.
        for (std::size_t c = helped; c < count; ++c)
            task(c);
    } catch (...) {
        error = std::current_exception();
    }
    std::unique_lock lock(m_mutex);
    // The caller waits even after its own task threw, so task outlives every helper still using
    // it. The caller's exception takes precedence over a helper's.
    m_done.wait(lock, [&] { return m_pending == 0; });
    m_task = nullptr;
    if (!error)
        error = m_error;
    m_error = nullptr;
    lock.unlock();
    if (error)
        std::rethrow_exception(error);
}

} // namespace qv::audiocore
