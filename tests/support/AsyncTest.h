#pragma once

#include <QEventLoop>
#include <QTimer>

#include <qcoro/qcorotask.h>

#include <chrono>
#include <exception>
#include <memory>
#include <optional>
#include <stdexcept>

namespace qvtest {

class TimeoutError : public std::runtime_error {
public:
    TimeoutError() : std::runtime_error("task did not finish in time") {}
};

namespace detail {
template <typename T>
struct AwaitState {
    std::optional<T> value;
    std::exception_ptr error;
    bool done = false;
    QEventLoop *loop = nullptr;
};
template <>
struct AwaitState<void> {
    std::exception_ptr error;
    bool done = false;
    QEventLoop *loop = nullptr;
};
} // namespace detail

// Runs the event loop until the task finishes; returns its value or rethrows its exception.
// Throws TimeoutError when it does not finish within the bound; the task is then left running
// (nothing can end it from outside), so a test that expects the timeout lets it end itself.
// The default bound is generous on purpose: a loaded machine may take many times longer than a
// quiet one, and a passing test returns as soon as the task ends.
template <typename T>
T awaitTask(QCoro::Task<T> task, std::chrono::milliseconds timeout = std::chrono::seconds(120))
{
    auto state = std::make_shared<detail::AwaitState<T>>();
    [](QCoro::Task<T> t, std::shared_ptr<detail::AwaitState<T>> s) -> QCoro::Task<> {
        try {
            if constexpr (std::is_void_v<T>)
                co_await std::move(t);
            else
                s->value.emplace(co_await std::move(t));
        } catch (...) {
            s->error = std::current_exception();
        }
        s->done = true;
        if (s->loop)
            s->loop->quit();
    }(std::move(task), state);
    if (!state->done) {
        QEventLoop loop;
        state->loop = &loop;
        QTimer::singleShot(timeout, &loop, &QEventLoop::quit);
        loop.exec();
        state->loop = nullptr;
    }
    if (!state->done)
        throw TimeoutError();
    if (state->error)
        std::rethrow_exception(state->error);
    if constexpr (!std::is_void_v<T>)
        return std::move(*state->value);
}

// Spins the event loop until the predicate holds or the bound passes; returns the predicate.
// Generous by default for the same reason as awaitTask.
template <typename P>
bool waitUntil(P predicate, std::chrono::milliseconds timeout = std::chrono::seconds(60))
{
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (!predicate()) {
        if (std::chrono::steady_clock::now() >= deadline)
            return predicate();
        QEventLoop loop;
        QTimer::singleShot(5, &loop, &QEventLoop::quit);
        loop.exec();
    }
    return true;
}

// Runs the event loop for the given time, so that the work the code under test queued (timers,
// queued signals, finished tasks) runs. A test that expects something to happen waits for it
// with waitUntil or awaitTask; this is for letting a moment pass, or showing that nothing
// happens within it.
inline void spin(std::chrono::milliseconds duration = std::chrono::milliseconds(20))
{
    QEventLoop loop;
    QTimer::singleShot(duration, &loop, &QEventLoop::quit);
    loop.exec();
}

} // namespace qvtest
