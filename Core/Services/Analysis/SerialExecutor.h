#pragma once

#include <QThreadPool>
#include <QtConcurrent/QtConcurrentRun>

#include <qcoro/qcorofuture.h>
#include <qcoro/qcorotask.h>

#include <exception>
#include <memory>
#include <optional>
#include <type_traits>
#include <utility>

namespace qv::analysis {

// One worker thread that runs submitted work one item at a time, in order: the executor of a
// service whose state only that thread touches. The thread stays for the executor's life.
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

    QThreadPool *pool() { return &m_pool; }

private:
    QThreadPool m_pool;
};

namespace detail {
// Held by pointer: a future hands out copies of its result, and a decoded window is megabytes.
template <typename T>
struct Outcome {
    std::shared_ptr<T> value;
    std::exception_ptr error;
};
} // namespace detail

// Runs `work` on the pool and resumes the awaiting coroutine on its own thread with the value.
// An exception thrown by the work reaches the awaiting side unchanged (not wrapped).
template <typename F>
QCoro::Task<std::invoke_result_t<F>> runOn(QThreadPool *pool, F work)
{
    using T = std::invoke_result_t<F>;
    // Lambdas and futures are named rather than temporaries of the co_await expression: GCC 12
    // can destroy such temporaries twice.
    auto job = [work = std::move(work)]() mutable {
        detail::Outcome<T> result;
        try {
            result.value = std::make_shared<T>(work());
        } catch (...) {
            result.error = std::current_exception();
        }
        return result;
    };
    QFuture<detail::Outcome<T>> future = QtConcurrent::run(pool, std::move(job));
    detail::Outcome<T> outcome = co_await future;
    if (outcome.error)
        std::rethrow_exception(outcome.error);
    co_return std::move(*outcome.value);
}

} // namespace qv::analysis
