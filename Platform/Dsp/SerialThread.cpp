/*
 * Runs queued jobs on one worker thread that starts lazily. submit() pushes a node onto an atomic
 * newest-first stack and posts a semaphore. run() waits on the semaphore, takes the whole stack,
 * reverses it and runs each job oldest first. Owner and worker share State through a shared_ptr,
 * so it outlives the owner when a job drops the last reference. Stopping sets a flag and posts
 * once more.
 */
#include "Platform/Dsp/SerialThread.h"

#include <cerrno>

#include <semaphore.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace qv {

void lowerCurrentThreadPriority(int niceValue)
{
    const auto tid = id_t(::syscall(SYS_gettid));
    // getpriority can legitimately return −1, so errno is cleared first to tell a failure from a
    // nice value of −1.
    errno = 0;
    const int current = ::getpriority(PRIO_PROCESS, tid);
    // A higher nice value means lower priority: with current 0 and niceValue 10 it is raised to
    // 10; with current 15 it is left.
    if (errno != 0 || current >= niceValue)
        return;
    ::setpriority(PRIO_PROCESS, tid, niceValue);
}

struct SerialThread::State {
    struct Node {
        std::function<void()> job;
        Node *next = nullptr;
    };

    State() { ::sem_init(&wake, 0, 0); }
    ~State()
    {
        // Jobs still queued when the state is destroyed are freed without being run.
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
    int niceValue = 0;
};

SerialThread::SerialThread(int niceValue) : m_state(std::make_shared<State>())
{
    m_state->niceValue = niceValue;
}

SerialThread::~SerialThread()
{
    // The release store pairs with the worker's acquire load; the extra post wakes the worker even
    // with nothing queued.
    m_state->stopping.store(true, std::memory_order_release);
    ::sem_post(&m_state->wake);
    if (m_thread.joinable()) {
        // A thread cannot join itself.
        if (m_thread.get_id() == std::this_thread::get_id())
            m_thread.detach();
        else
            m_thread.join();
    }
}

void SerialThread::submit(std::function<void()> job)
{
    std::call_once(m_started, [this] { m_thread = std::thread(&SerialThread::run, m_state); });
    // Once queued, the job may run and release the last reference to this object before
    // submit() returns: from here on only the shared state, held locally, is touched.
    const std::shared_ptr<State> state = m_state;
    auto *node = new State::Node{std::move(job), nullptr};
    node->next = state->head.load(std::memory_order_relaxed);
    // On failure, compare_exchange_weak reloads the current head into node->next, so each retry
    // links to the newest node.
    while (!state->head.compare_exchange_weak(node->next, node, std::memory_order_release,
                                              std::memory_order_relaxed)) {
    }
    ::sem_post(&state->wake);
}

void SerialThread::run(std::shared_ptr<State> state)
{
    lowerCurrentThreadPriority(state->niceValue);
    for (;;) {
        // A wait interrupted by a signal is retried.
        while (::sem_wait(&state->wake) != 0 && errno == EINTR) {
        }
        // The flag is read before the list is taken; nodes queued later still run, because the
        // check below loops again and their posts keep sem_wait from blocking.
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

} // namespace qv
