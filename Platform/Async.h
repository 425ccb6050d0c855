#pragma once

#include <QCoreApplication>
#include <QDebug>
#include <QPointer>
#include <QThread>
#include <QTimer>

#include <qcoro/qcorotask.h>

#include <coroutine>
#include <exception>
#include <functional>
#include <stdexcept>
#include <stop_token>
#include <utility>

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
            qWarning() << "Unhandled error in background task:" << e.what();
        } catch (...) {
            qWarning() << "Unhandled error in background task";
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

// True on the thread of the application object (or before there is one).
inline bool isMainThread()
{
    const QCoreApplication *app = QCoreApplication::instance();
    return !app || QThread::currentThread() == app->thread();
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

// Starts a coroutine of a main-thread object on the next turn of the event loop, tied to the
// object: when the object is gone by then, the coroutine is never made. Errors that escape
// it go to the handlers (or the console when there is none); nothing escapes to the loop.
// The coroutine itself must still check a QPointer of its own after each await when the
// object may be destroyed while it waits.
template <typename F>
void startGuarded(QObject *context, F &&makeTask, GuardedTaskHandlers handlers = {})
{
    fireAndForget([](QPointer<QObject> guard, std::decay_t<F> f, GuardedTaskHandlers h) -> QCoro::Task<> {
        co_await nextEventLoopTurn();
        if (!guard)
            co_return;
        try {
            auto task = f();
            co_await std::move(task);
        } catch (const CancelledError &) {
            if (h.onCancelled)
                h.onCancelled();
        } catch (...) {
            if (h.onError)
                h.onError(std::current_exception());
            else
                qWarning() << "Unhandled error in a guarded task";
        }
    }(QPointer<QObject>(context), std::forward<F>(makeTask), std::move(handlers)));
}

} // namespace qv
