#include "SerialWorker.h"

#include <atomic>
#include <cerrno>

#include <semaphore.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace qv::audiocore {

namespace {

// Lowers the calling thread's priority (nice values are per thread on Linux); never raises it.
void lowerThisThread(int niceValue)
{
    const auto tid = id_t(::syscall(SYS_gettid));
    errno = 0;
    const int current = ::getpriority(PRIO_PROCESS, tid);
    if (errno == 0 && current < niceValue)
        ::setpriority(PRIO_PROCESS, tid, niceValue);
}

} // namespace

struct SerialWorker::State {
    struct Node {
        std::function<void()> job;
        Node *next = nullptr;
    };

    explicit State(int nice) : niceValue(nice) { ::sem_init(&wake, 0, 0); }
    ~State()
    {
        Node *node = head.exchange(nullptr);
        while (node) {
            Node *next = node->next;
            delete node;
            node = next;
        }
        ::sem_destroy(&wake);
    }

    // Newest first; the worker takes the whole list at once and runs it oldest first.
    std::atomic<Node *> head{nullptr};
    std::atomic<bool> stopping{false};
    sem_t wake;
    const int niceValue;
};

SerialWorker::SerialWorker(int niceValue) : m_state(std::make_shared<State>(niceValue)) {}

SerialWorker::~SerialWorker()
{
    m_state->stopping.store(true, std::memory_order_release);
    ::sem_post(&m_state->wake);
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
    auto *node = new State::Node{std::move(job), nullptr};
    node->next = state->head.load(std::memory_order_relaxed);
    while (!state->head.compare_exchange_weak(node->next, node, std::memory_order_release,
                                              std::memory_order_relaxed)) {
    }
    ::sem_post(&state->wake);
}

void SerialWorker::run(std::shared_ptr<State> state)
{
    lowerThisThread(state->niceValue);
    for (;;) {
        while (::sem_wait(&state->wake) != 0 && errno == EINTR) {
        }
        const bool stop = state->stopping.load(std::memory_order_acquire);
        State::Node *taken = state->head.exchange(nullptr, std::memory_order_acquire);
        State::Node *oldestFirst = nullptr;
        while (taken) {
            State::Node *next = taken->next;
            taken->next = oldestFirst;
            oldestFirst = taken;
            taken = next;
        }
        while (oldestFirst) {
            State::Node *next = oldestFirst->next;
            oldestFirst->job();
            delete oldestFirst;
            oldestFirst = next;
        }
        if (stop && state->head.load(std::memory_order_acquire) == nullptr)
            return;
    }
}

} // namespace qv::audiocore
