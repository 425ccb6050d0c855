#pragma once

#include <QFuture>
#include <QThreadPool>
#include <QtConcurrent/QtConcurrentRun>

#include <qcoro/qcorofuture.h>

#include <exception>
#include <memory>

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

// Starts f on the pool. The future carries what f threw, for rethrowIfFailed. (A plain
// function on purpose: a callable passed by value into a coroutine is destroyed twice by
// GCC 12, so coroutines only await the returned future.)
template <typename F>
QFuture<std::exception_ptr> startSerially(QThreadPool &pool, F f)
{
    return QtConcurrent::run(&pool, [f = std::move(f)]() mutable {
        try {
            f();
            return std::exception_ptr();
        } catch (...) {
            return std::current_exception();
        }
    });
}

inline void rethrowIfFailed(const std::exception_ptr &error)
{
    if (error)
        std::rethrow_exception(error);
}

} // namespace qv::detail
