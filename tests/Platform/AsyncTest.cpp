#include "Platform/Async.h"
#include "support/AsyncTest.h"

#include <gtest/gtest.h>

#include <QtGlobal>

#include <memory>
#include <stdexcept>

namespace {

// Counts turns of the event loop until the token is stopped; each turn checks it.
QCoro::Task<int> spinUntilCancelled(qv::CancellationToken token)
{
    int turns = 0;
    for (;;) {
        qv::throwIfCancelled(token);
        co_await qv::nextEventLoopTurn();
        ++turns;
    }
    co_return turns;
}

QCoro::Task<int> failing()
{
    co_await qv::nextEventLoopTurn();
    throw std::runtime_error("boom");
}

QtMessageHandler previousHandler = nullptr;
QStringList *capturedWarnings = nullptr;

void captureWarning(QtMsgType type, const QMessageLogContext &, const QString &message)
{
    if (type == QtWarningMsg && capturedWarnings)
        capturedWarnings->append(message);
}

} // namespace

TEST(Async, StartLaterRunsAfterTheCallerReturns)
{
    auto steps = std::make_shared<QStringList>();
    qv::startLater([steps]() -> QCoro::Task<> {
        steps->append("body");
        co_await qv::nextEventLoopTurn();
        steps->append("after await");
    });
    steps->append("caller");
    ASSERT_TRUE(qvtest::waitUntil([&] { return steps->size() == 3; }, std::chrono::seconds(5)));
    EXPECT_EQ(*steps, (QStringList{"caller", "body", "after await"}));
}

TEST(Async, CancellationEndsTheTaskWithItsOwnError)
{
    qv::CancellationSource source;
    EXPECT_NO_THROW(qv::throwIfCancelled(source.get_token()));
    QTimer::singleShot(20, [&] { source.request_stop(); });
    EXPECT_THROW(qvtest::awaitTask(spinUntilCancelled(source.get_token()), std::chrono::seconds(5)),
                 qv::CancelledError);
    EXPECT_THROW(qv::throwIfCancelled(source.get_token()), qv::CancelledError);
}

TEST(Async, AwaitTaskRethrowsAndBoundsTheWait)
{
    EXPECT_THROW(qvtest::awaitTask(failing(), std::chrono::seconds(5)), std::runtime_error);
    qv::CancellationSource never;
    EXPECT_THROW(qvtest::awaitTask(spinUntilCancelled(never.get_token()), std::chrono::milliseconds(50)),
                 qvtest::TimeoutError);
    never.request_stop(); // lets the abandoned loop end on a later turn
}

TEST(Async, FireAndForgetCatchesWhatEscapes)
{
    QStringList warnings;
    capturedWarnings = &warnings;
    previousHandler = qInstallMessageHandler(captureWarning);
    bool cancelledRan = false;
    qv::fireAndForget([]() -> QCoro::Task<> {
        co_await qv::nextEventLoopTurn();
        throw std::runtime_error("lost error");
    }());
    qv::fireAndForget([&]() -> QCoro::Task<> {
        co_await qv::nextEventLoopTurn();
        cancelledRan = true;
        throw qv::CancelledError();
    }());
    const bool settled = qvtest::waitUntil([&] { return cancelledRan && !warnings.isEmpty(); }, std::chrono::seconds(5));
    qInstallMessageHandler(previousHandler);
    capturedWarnings = nullptr;
    ASSERT_TRUE(settled);
    // The failure is reported once; a cancellation is not a failure and says nothing.
    ASSERT_EQ(warnings.size(), 1);
    EXPECT_TRUE(warnings.front().contains("lost error"));
}
