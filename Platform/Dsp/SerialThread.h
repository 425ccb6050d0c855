#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>

namespace qv {

// Lowers the calling thread's scheduling priority to the given nice value (per thread on
// Linux), so that background work yields the processor to the window under load. Only ever
// lowers: a value at or below the thread's current one is left alone. Failures are ignored.
void lowerCurrentThreadPriority(int niceValue);

// The nice value of background worker threads: below the window, above idle.
inline constexpr int kBackgroundNice = 10;

// One thread that runs submitted jobs one at a time, in submission order. submit() never waits
// for the worker: the job goes onto a lock-free list and the thread is woken through a
// semaphore, so a caller on the main thread is never held up by a busy or descheduled worker.
// The thread starts with the first job and runs at the given nice value. Destruction runs every
// job already queued, then joins the thread; when the last reference is dropped on the worker
// thread itself (a job destroying its owner), the thread is detached and finishes on its own.
class SerialThread {
public:
    explicit SerialThread(int niceValue = kBackgroundNice);
    ~SerialThread();
    SerialThread(const SerialThread &) = delete;
    SerialThread &operator=(const SerialThread &) = delete;

    void submit(std::function<void()> job);

private:
    struct State;
    static void run(std::shared_ptr<State> state);

    std::shared_ptr<State> m_state;
    std::thread m_thread;
    std::once_flag m_started;
};

} // namespace qv
