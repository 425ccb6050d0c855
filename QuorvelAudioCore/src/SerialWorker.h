#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <thread>

namespace qv::audiocore {

// One thread that runs submitted jobs one at a time, in submission order. submit() never waits
// for the worker: the job is pushed onto a lock-free list and the thread is woken through a
// semaphore, so a caller (the application's main thread) is not held up by a worker that is
// busy or was descheduled at an awkward moment. The thread starts with the first job and runs at
// the given nice value (lower priority than the caller under load). Destruction runs every job
// already queued, then joins the thread; when the last reference is dropped on the worker thread
// itself (a job destroying its owner), the thread is detached instead and finishes the queue on
// its own.
class SerialWorker {
public:
    static constexpr int kDefaultNice = 10;

    explicit SerialWorker(int niceValue = kDefaultNice);
    ~SerialWorker();
    SerialWorker(const SerialWorker &) = delete;
    SerialWorker &operator=(const SerialWorker &) = delete;

    void submit(std::function<void()> job);

private:
    struct State;
    static void run(std::shared_ptr<State> state);

    std::shared_ptr<State> m_state;
    std::thread m_thread;
    std::once_flag m_started;
};

} // namespace qv::audiocore
