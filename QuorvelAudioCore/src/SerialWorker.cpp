#include "SerialWorker.h"

namespace qv::audiocore {

SerialWorker::SerialWorker() : m_state(std::make_shared<State>()) {}

SerialWorker::~SerialWorker()
{
    {
        std::lock_guard lock(m_state->mutex);
        m_state->stopping = true;
    }
    m_state->wake.notify_all();
    if (m_thread.joinable()) {
        if (m_thread.get_id() == std::this_thread::get_id())
            m_thread.detach();
        else
            m_thread.join();
    }
}

void SerialWorker::submit(std::function<void()> job)
{
    std::call_once(m_started, [this] { m_thread = std::thread(&SerialWorker::run, m_state); });
    // Once queued, the job may run and release the last reference to this worker before
    // submit() returns: from here on only the shared state, held locally, is touched.
    const std::shared_ptr<State> state = m_state;
    std::lock_guard lock(state->mutex);
    state->jobs.push_back(std::move(job));
    state->wake.notify_one();
}

void SerialWorker::run(std::shared_ptr<State> state)
{
    for (;;) {
        std::function<void()> job;
        {
            std::unique_lock lock(state->mutex);
            state->wake.wait(lock, [&] { return state->stopping || !state->jobs.empty(); });
            if (state->jobs.empty())
                return;
            job = std::move(state->jobs.front());
            state->jobs.pop_front();
        }
        job();
    }
}

} // namespace qv::audiocore
