#pragma once

#include <QCoreApplication>
#include <QDebug>
#include <QTimer>

#include <qcoro/qcorotask.h>

#include <coroutine>
#include <exception>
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

} // namespace qv
