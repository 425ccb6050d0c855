#pragma once

#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>

namespace qv::audiocore {

// One thread that runs submitted jobs one at a time, in submission order. The thread starts with
// the first job. Destruction runs every job already queued, then joins the thread; when the last
// reference is dropped on the worker thread itself (a job destroying its owner), the thread is
// detached instead and finishes the queue on its own.
class SerialWorker {
public:
    SerialWorker();
    ~SerialWorker();
    SerialWorker(const SerialWorker &) = delete;
    SerialWorker &operator=(const SerialWorker &) = delete;

    void submit(std::function<void()> job);

private:
    struct State {
        std::mutex mutex;
        std::condition_variable wake;
        std::deque<std::function<void()>> jobs;
        bool stopping = false;
    };
    static void run(std::shared_ptr<State> state);

    std::shared_ptr<State> m_state;
    std::thread m_thread;
    std::once_flag m_started;
};

} // namespace qv::audiocore
