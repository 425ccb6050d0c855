#pragma once

#include "Platform/Logging.h"
#include "Platform/Dsp/SerialThread.h"

#include <QCoreApplication>
#include <QDebug>
#include <QFuture>
#include <QPointer>
#include <QRunnable>
#include <QThread>
#include <QThreadPool>
#include <QTimer>
#include <QtConcurrent/QtConcurrentMap>
#include <QtConcurrent/QtConcurrentRun>

#include <qcoro/qcorofuture.h>
#include <qcoro/qcorotask.h>

#include <algorithm>
#include <atomic>
#include <coroutine>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <stop_token>
#include <type_traits>
#include <utility>
#include <vector>

// The one rule for awaiting: GCC 12.2 destroys a temporary that lives inside a `co_await`
// expression twice. Always `co_await` a named task or future, never one built in the same
// expression:
//
//     auto task = qv::runOn(m_executor, [path] { return read(path); });
//     Result r = co_await std::move(task);
//
// `runOn` itself is an ordinary function, so the callable handed to it never becomes a
// coroutine parameter either.

namespace qv {

// Cancellation: a stop source owned by whoever may cancel, a token handed to the work.
using CancellationSource = std::stop_source;
using CancellationToken = std::stop_token;

// The task runtime's cancellation error. It travels unchanged through every layer and is
// never wrapped into a service's own error.
class CancelledError : public std::exception {
public:
    const char *what() const noexcept override { return "The operation was cancelled."; }
};

inline void throwIfCancelled(const CancellationToken &token)
{
    if (token.stop_requested())
        throw CancelledError();
}

// Awaiting this suspends until the next turn of the current thread's event loop, so a task
// that starts with it runs its body "later", after the code that created it has returned.
struct NextEventLoopTurn {
    bool await_ready() const noexcept { return false; }
    void await_suspend(std::coroutine_handle<> handle) const
    {
        QTimer::singleShot(0, [handle] { handle.resume(); });
    }
    void await_resume() const noexcept {}
};
inline NextEventLoopTurn nextEventLoopTurn() { return {}; }

// Runs a task to completion without an owner. An exception that escapes it would be lost,
// so it is caught here and reported on the console.
inline void fireAndForget(QCoro::Task<> task)
{
    [](QCoro::Task<> t) -> QCoro::Task<> {
        try {
            co_await std::move(t);
        } catch (const CancelledError &) {
        } catch (const std::exception &e) {
            warnUnhandledTaskError("Unhandled error in background task:", e.what());
        } catch (...) {
            warnUnhandledTaskError("Unhandled error in background task");
        }
    }(std::move(task));
}

// Starts a coroutine on the next turn of the event loop (a "Task { … }" that runs later).
// The callable is kept alive for as long as the coroutine it returns runs.
template <typename F>
void startLater(F &&makeTask)
{
    fireAndForget([](std::decay_t<F> f) -> QCoro::Task<> {
        co_await nextEventLoopTurn();
        co_await f();
    }(std::forward<F>(makeTask)));
}

// --- Where work runs -------------------------------------------------------------------------

// True on the thread of the application object (or before there is one).
inline bool isMainThread()
{
    const QCoreApplication *app = QCoreApplication::instance();
    return !app || QThread::currentThread() == app->thread();
}

// Handing work to a QThreadPool takes the pool's mutex, which its worker threads hold while
// they take and finish jobs; a worker descheduled with it under load holds the caller up. So
// the main thread never starts pool work itself: it queues the job without a lock, and one
// handover thread, at the window's own priority, passes it to the pool. Submissions keep
// their order, so a one-thread pool still runs them in the order they were made.
namespace detail {
inline SerialThread &poolHandover()
{
    // Never destroyed: jobs may still be handed over while static pools go away at exit.
    static SerialThread *thread = new SerialThread(0);
    return *thread;
}
} // namespace detail

// Returns once every job handed over so far is in its pool. For the few places that wait
// anyway (a pool about to be destroyed or drained); it blocks the caller meanwhile.
inline void finishPoolHandovers()
{
    auto passed = std::make_shared<std::atomic<bool>>(false);
    detail::poolHandover().submit([passed] {
        passed->store(true, std::memory_order_release);
        passed->notify_all();
    });
    passed->wait(false, std::memory_order_acquire);
}

// A thread pool that accepts work from the main thread without waiting (see above). Its
// destructor first lets every handover to it arrive, then waits for its work like any pool.
class WorkerPool : public QThreadPool {
public:
    using QThreadPool::QThreadPool;
    ~WorkerPool() override { finishPoolHandovers(); }

    // Like QThreadPool::waitForDone, counting work that is still being handed over.
    void waitForDone()
    {
        finishPoolHandovers();
        QThreadPool::waitForDone();
    }
};

// Starts the runnable on the pool. On the main thread a WorkerPool gets it through the
// handover, so the call never waits for the pool's lock; elsewhere it is started directly.
inline void startOn(QThreadPool &pool, QRunnable *job)
{
    auto *worker = dynamic_cast<WorkerPool *>(&pool);
    if (!worker || !QCoreApplication::instance() || !isMainThread()) {
        pool.start(job);
        return;
    }
    detail::poolHandover().submit([worker, job] { worker->start(job); });
}

template <typename F>
    requires(!std::is_convertible_v<F, QRunnable *>)
void startOn(QThreadPool &pool, F &&work)
{
    startOn(pool, QRunnable::create(std::forward<F>(work)));
}

// One worker thread that runs submitted work one item at a time, in order: the executor of a
// service whose state only that thread touches (a database connection, a decoder). The
// thread stays for the executor's life; destroying the executor waits for queued work.
class SerialExecutor {
public:
    SerialExecutor()
    {
        m_pool.setMaxThreadCount(1);
        m_pool.setExpiryTimeout(-1);
    }
    ~SerialExecutor() { m_pool.waitForDone(); }
    SerialExecutor(const SerialExecutor &) = delete;
    SerialExecutor &operator=(const SerialExecutor &) = delete;

    QThreadPool &pool() { return m_pool; }
    void waitForDone() { m_pool.waitForDone(); }

private:
    WorkerPool m_pool;
};

namespace detail {
inline QThreadPool &configuredPool(QThreadPool &pool, int threads)
{
    pool.setMaxThreadCount(threads);
    return pool;
}
} // namespace detail

// Threads for many small file operations at once (look-ups of sizes and identities, tag
// reads, bookmarks). Kept apart from the CPU pool so long analysis jobs never hold a look-up up.
inline QThreadPool &fileIoPool()
{
    static WorkerPool pool;
    static QThreadPool &configured =
        detail::configuredPool(pool, std::max(2, std::min(8, QThread::idealThreadCount())));
    return configured;
}

// Threads for CPU-bound work (estimates, decoding of stored rows, sort keys): one per core.
inline QThreadPool &cpuPool()
{
    static WorkerPool pool;
    static QThreadPool &configured = detail::configuredPool(pool, std::max(2, QThread::idealThreadCount()));
    return configured;
}

namespace detail {
// Pool threads run below the window's priority; set once per thread.
inline void lowerPoolThreadPriority()
{
    thread_local bool lowered = false;
    if (!lowered) {
        lowered = true;
        lowerCurrentThreadPriority(kBackgroundNice);
    }
}

// What the work produced, or what it threw. A value is held by pointer: a future hands out
// copies of its result, and a decoded window or a library snapshot is megabytes.
template <typename T>
struct Outcome {
    std::shared_ptr<T> value;
    std::exception_ptr error;
};
template <>
struct Outcome<void> {
    std::exception_ptr error;
};

template <typename T, typename F>
void storeOutcome(Outcome<T> &outcome, F &work)
{
    try {
        if constexpr (std::is_void_v<T>)
            work();
        else
            outcome.value = std::make_shared<T>(work());
    } catch (...) {
        // Not logged here: the error is handed on whole to the awaiting side.
        outcome.error = std::current_exception();
    }
}

template <typename F>
QFuture<Outcome<std::invoke_result_t<F>>> startOutcome(QThreadPool &pool, F work)
{
    using T = std::invoke_result_t<F>;
    return QtConcurrent::run(&pool, [work = std::move(work)]() mutable {
        lowerPoolThreadPriority();
        Outcome<T> outcome;
        storeOutcome(outcome, work);
        return outcome;
    });
}

template <typename T>
T takeOutcome(Outcome<T> outcome)
{
    if (outcome.error)
        std::rethrow_exception(outcome.error);
    if constexpr (!std::is_void_v<T>)
        return std::move(*outcome.value);
}

template <typename T>
QCoro::Task<T> awaitOutcome(QFuture<Outcome<T>> future)
{
    Outcome<T> outcome = co_await future;
    if constexpr (std::is_void_v<T>)
        takeOutcome(std::move(outcome));
    else
        co_return takeOutcome(std::move(outcome));
}
} // namespace detail

namespace detail {
// How many handed-back resumptions are queued on the main thread's event loop and have not run.
inline std::atomic<int> &queuedResumptions()
{
    static std::atomic<int> queued{0};
    return queued;
}

// Work done on another thread for a coroutine of the main thread, handed back without a lock:
// the worker stores the outcome and, when the coroutine is already waiting, posts its resumption
// to the main thread's event loop. The main thread never waits for a lock the worker holds (a
// future's result would), so a descheduled worker cannot hold it up.
template <typename T>
struct Handoff {
    enum Phase : int { pending, done, awaiting };

    Outcome<T> outcome;
    std::atomic<int> phase{pending};
    std::coroutine_handle<> waiting;

    // Worker side, once the outcome is stored.
    static void complete(const std::shared_ptr<Handoff> &self)
    {
        if (self->phase.exchange(done, std::memory_order_acq_rel) != awaiting)
            return;
        postResumption(self);
    }

    // Queues the waiting coroutine's resumption on the main thread's event loop.
    static void postResumption(const std::shared_ptr<Handoff> &self)
    {
        QCoreApplication *app = QCoreApplication::instance();
        if (!app)
            return;
        queuedResumptions().fetch_add(1, std::memory_order_acq_rel);
        QMetaObject::invokeMethod(
            app,
            [self] {
                queuedResumptions().fetch_sub(1, std::memory_order_acq_rel);
                self->waiting.resume();
            },
            Qt::QueuedConnection);
    }

    // Work that is done before it is awaited goes on at once, unless the resumptions of
    // earlier work are still queued: then it goes on behind them. Otherwise the later of two
    // jobs of one serial executor could overtake the earlier one on the main thread (a save of
    // an older library reaching the store after a newer one, say) whenever the worker finished
    // the later job between its start and its await.
    struct Awaiter {
        std::shared_ptr<Handoff> handoff;
        bool await_ready() const noexcept
        {
            return handoff->phase.load(std::memory_order_acquire) == done
                && queuedResumptions().load(std::memory_order_acquire) == 0;
        }
        bool await_suspend(std::coroutine_handle<> handle)
        {
            handoff->waiting = handle;
            int expected = pending;
            if (handoff->phase.compare_exchange_strong(expected, awaiting, std::memory_order_acq_rel,
                                                       std::memory_order_acquire))
                return true;
            // Done meanwhile.
            if (queuedResumptions().load(std::memory_order_acquire) == 0 || !QCoreApplication::instance())
                return false;
            postResumption(handoff);
            return true;
        }
        void await_resume() const noexcept {}
    };
};

template <typename T>
QCoro::Task<T> awaitHandoff(std::shared_ptr<Handoff<T>> handoff)
{
    // Named: a temporary awaiter inside the co_await would be destroyed twice (see the top).
    typename Handoff<T>::Awaiter awaiter{handoff};
    co_await awaiter;
    if constexpr (std::is_void_v<T>)
        takeOutcome(std::move(handoff->outcome));
    else
        co_return takeOutcome(std::move(handoff->outcome));
}

// The pool's job for a handoff: runs the work, frees it (its captures go before the awaiting
// side resumes) and hands the outcome over. Its own runnable rather than a lambda handed to the
// pool, which owns and deletes it once it has run.
template <typename T, typename F>
class HandoffJob final : public QRunnable {
public:
    HandoffJob(std::shared_ptr<Handoff<T>> handoff, F work) : m_handoff(std::move(handoff)), m_work(std::move(work))
    {
        setAutoDelete(true);
    }

    void run() override
    {
        lowerPoolThreadPriority();
        storeOutcome(m_handoff->outcome, *m_work);
        m_work.reset();
        Handoff<T>::complete(m_handoff);
    }

private:
    std::shared_ptr<Handoff<T>> m_handoff;
    std::optional<F> m_work;
};
} // namespace detail

// Starts `work` on the pool now and returns a task that resumes the awaiting coroutine on its
// own thread with the work's value. An exception thrown by the work reaches the awaiting side
// unchanged (never wrapped), CancelledError included. Pool threads run at a lower priority than
// the main thread.
template <typename F>
QCoro::Task<std::invoke_result_t<F>> runOn(QThreadPool &pool, F work)
{
    using T = std::invoke_result_t<F>;
    // Off the main thread (or without an event loop to resume on) a future carries the result.
    if (!QCoreApplication::instance() || !isMainThread()) {
        auto future = detail::startOutcome(pool, std::move(work));
        return detail::awaitOutcome(std::move(future));
    }
    auto handoff = std::make_shared<detail::Handoff<T>>();
    startOn(pool, new detail::HandoffJob<T, F>(handoff, std::move(work)));
    return detail::awaitHandoff(std::move(handoff));
}

template <typename F>
QCoro::Task<std::invoke_result_t<F>> runOn(SerialExecutor &executor, F work)
{
    return runOn(executor.pool(), std::move(work));
}

// Runs `work` on the executor and blocks the calling thread until it is done: for the few
// places that must know the outcome before they return (opening a store in its constructor,
// closing it in its destructor). Never on the main thread once the event loop runs.
template <typename F>
std::invoke_result_t<F> runOnAndWait(SerialExecutor &executor, F work)
{
    using T = std::invoke_result_t<F>;
    // After whatever was handed to it before, as the order of submissions promises.
    finishPoolHandovers();
    detail::Outcome<T> outcome;
    std::atomic<bool> done = false;
    // A runnable of its own, not a future: waiting for a future runs work that has not begun
    // on the waiting thread itself, beside the executor's own thread and at the caller's priority.
    executor.pool().start(QRunnable::create([&outcome, &done, &work] {
        detail::lowerPoolThreadPriority();
        detail::storeOutcome(outcome, work);
        done.store(true, std::memory_order_release);
        done.notify_all();
    }));
    done.wait(false, std::memory_order_acquire);
    return detail::takeOutcome(std::move(outcome));
}

// Calls work(i) for every i in [0, count) on the pool, in chunks of `chunk` items, and returns
// when all are done. A count of one chunk or less runs on the calling thread. The calling
// thread must not be one of the pool's own.
template <typename F>
void forEachInParallel(QThreadPool &pool, qsizetype count, qsizetype chunk, F &&work)
{
    if (count <= chunk) {
        for (qsizetype i = 0; i < count; ++i)
            work(i);
        return;
    }
    std::vector<qsizetype> starts;
    for (qsizetype begin = 0; begin < count; begin += chunk)
        starts.push_back(begin);
    QtConcurrent::blockingMap(&pool, starts, [&](qsizetype begin) {
        const qsizetype end = std::min(begin + chunk, count);
        for (qsizetype i = begin; i < end; ++i)
            work(i);
    });
}

// Main-thread-only objects call this at the top of their members: a call from another thread
// is a programming error that would race on their state, so it stops the process at once
// (in every build type, unlike Q_ASSERT).
inline void assertMainThread(const char *where)
{
    if (!isMainThread())
        qFatal("%s called off the main thread", where);
}

// How a guarded task ended other than by finishing: the handler for errors receives every
// exception except CancelledError, which is an outcome of its own (ignored when no handler
// for it is given).
struct GuardedTaskHandlers {
    std::function<void(std::exception_ptr)> onError;
    std::function<void()> onCancelled;
};

namespace detail {
template <typename F>
QCoro::Task<> runGuarded(F makeTask, GuardedTaskHandlers handlers)
{
    try {
        auto task = makeTask();
        co_await std::move(task);
    } catch (const CancelledError &) {
        if (handlers.onCancelled)
            handlers.onCancelled();
    } catch (...) {
        if (handlers.onError)
            handlers.onError(std::current_exception());
        else
            warnUnhandledTaskError("Unhandled error in a guarded task");
    }
}
} // namespace detail

// Starts a coroutine of a main-thread object on the next turn of the event loop, tied to the
// object: when the object is gone by then, the coroutine is never made. Errors that escape
// it go to the handlers (or the console when there is none); nothing escapes to the loop.
// The coroutine itself must still check a QPointer of its own after each await when the
// object may be destroyed while it waits.
//
// The coroutine is made inside a call posted to the object, not before it: an object that is
// destroyed first takes its posted calls with it, and so does the end of the run, so no frame
// is ever left suspended waiting for a turn that never comes.
template <typename F>
void startGuarded(QObject *context, F &&makeTask, GuardedTaskHandlers handlers = {})
{
    QMetaObject::invokeMethod(
        context,
        [f = std::decay_t<F>(std::forward<F>(makeTask)), h = std::move(handlers)]() mutable {
            fireAndForget(detail::runGuarded(std::move(f), std::move(h)));
        },
        Qt::QueuedConnection);
}

} // namespace qv
