#pragma once

#include <QFuture>
#include <QThreadPool>
#include <QtConcurrent/QtConcurrentRun>

#include <qcoro/qcorofuture.h>
#include <qcoro/qcorotask.h>

#include <exception>
#include <memory>
#include <type_traits>

namespace qv::detail {

// A pool with one thread that never expires: the serial executor of a service. File work runs
// there, one piece at a time, while the calling thread's event loop stays free.
inline std::unique_ptr<QThreadPool> makeSerialPool()
{
    auto pool = std::make_unique<QThreadPool>();
    pool->setMaxThreadCount(1);
    pool->setExpiryTimeout(-1);
    return pool;
}

// Runs f on the pool and awaits it; an exception thrown by f is rethrown here unchanged.
template <typename F>
auto runSerially(QThreadPool &pool, F f) -> QCoro::Task<std::invoke_result_t<F>>
{
    using R = std::invoke_result_t<F>;
    if constexpr (std::is_void_v<R>) {
        std::exception_ptr error = co_await QtConcurrent::run(&pool, [f = std::move(f)]() mutable {
            try {
                f();
                return std::exception_ptr();
            } catch (...) {
                return std::current_exception();
            }
        });
        if (error)
            std::rethrow_exception(error);
    } else {
        struct Outcome {
            std::optional<R> value;
            std::exception_ptr error;
        };
        Outcome outcome = co_await QtConcurrent::run(&pool, [f = std::move(f)]() mutable {
            Outcome o;
            try {
                o.value.emplace(f());
            } catch (...) {
                o.error = std::current_exception();
            }
            return o;
        });
        if (outcome.error)
            std::rethrow_exception(outcome.error);
        co_return std::move(*outcome.value);
    }
}

} // namespace qv::detail
