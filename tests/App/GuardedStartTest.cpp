/*
 * Tests qv::startGuarded and qv::isMainThread. startGuarded takes a context object, a coroutine
 * factory and optional handlers. It is expected to start the coroutine only on a later turn of the
 * event loop, to pass a thrown exception to the error handler and a qv::CancelledError to the
 * cancellation handler, and to drop the work unrun when the context is destroyed first. Outcome
 * counts what happened.
 */
#include "support/AsyncTest.h"

#include "Platform/Async.h"

#include <gtest/gtest.h>

#include <QObject>

#include <memory>
#include <stdexcept>
#include <thread>

using namespace qvtest;

namespace {

struct Outcome {
    int ran = 0;
    int errors = 0;
    int cancelled = 0;
    QString lastError;
};

// The first handler takes errors and the second takes cancellations. Both capture `outcome` by
// reference, so it must outlive every task they are given. The error handler rethrows the
// exception_ptr only to read the message of a std::exception.
qv::GuardedTaskHandlers handlersFor(Outcome &outcome)
{
    return {[&outcome](std::exception_ptr error) {
                ++outcome.errors;
                try {
                    std::rethrow_exception(error);
                } catch (const std::exception &e) {
                    outcome.lastError = QString::fromUtf8(e.what());
                }
            },
            [&outcome] { ++outcome.cancelled; }};
}

TEST(GuardedStart, RunsOnALaterTurnAndRoutesEachEnding)
{
    QObject context;
    Outcome outcome;
    // Ending 0 completes normally, 1 throws an ordinary error, and 2 throws the cancellation
    // error. The ending is captured by value because the parameter dies when start returns.
    const auto start = [&](int ending) {
        qv::startGuarded(
            &context,
            [&outcome, ending]() -> QCoro::Task<> {
                ++outcome.ran;
                if (ending == 1)
                    throw std::runtime_error("broken");
                if (ending == 2)
                    throw qv::CancelledError();
                co_return;
            },
            handlersFor(outcome));
    };
    start(0);
    start(1);
    start(2);
    // Nothing has run before control went back to the event loop.
    EXPECT_EQ(outcome.ran, 0);
    ASSERT_TRUE(waitUntil([&] { return outcome.ran == 3; }));
    // A cancellation is counted only as a cancellation, never as an error.
    EXPECT_EQ(outcome.errors, 1);
    EXPECT_EQ(outcome.lastError, QStringLiteral("broken"));
    EXPECT_EQ(outcome.cancelled, 1);
}

TEST(GuardedStart, NeverRunsWhenTheContextIsGoneByThen)
{
    Outcome outcome;
    // The coroutine lambda holds a copy of this pointer. Its use count therefore shows whether the
    // pending work still exists.
    const auto held = std::make_shared<int>(0);
    {
        QObject context;
        qv::startGuarded(&context, [&outcome, held]() -> QCoro::Task<> {
            ++outcome.ran;
            co_return;
        });
        EXPECT_EQ(held.use_count(), 2);
    }
    // The work is let go of with its context, before any turn of the event loop: nothing is
    // left waiting for a turn that may never come.
    EXPECT_EQ(held.use_count(), 1);
    // This only lets the loop turn for 30 ms, since the condition is never met.
    waitUntil([] { return false; }, std::chrono::milliseconds(30));
    EXPECT_EQ(outcome.ran, 0);
}

TEST(MainThread, IsRecognised)
{
    EXPECT_TRUE(qv::isMainThread());
    // This starts true, so a false result proves that the call on the worker ran and answered.
    bool onWorker = true;
    std::thread worker([&] { onWorker = qv::isMainThread(); });
    worker.join();
    EXPECT_FALSE(onWorker);
}

} // namespace
