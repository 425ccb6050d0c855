#include "Platform/Async.h"
#include "support/AsyncTest.h"

#include <gtest/gtest.h>

#include <QStringList>
#include <QThread>
#include <QtGlobal>

#include <atomic>
#include <chrono>
#include <memory>
#include <numeric>
#include <optional>
#include <stdexcept>
#include <thread>
#include <vector>

#include <semaphore.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace {

// Counts turns of the event loop until the token is stopped; each turn checks it. `stopped`,
// when given, is set as the loop ends.
QCoro::Task<int> spinUntilCancelled(qv::CancellationToken token, std::shared_ptr<bool> stopped = {})
{
    int turns = 0;
    while (!token.stop_requested()) {
        co_await qv::nextEventLoopTurn();
        ++turns;
    }
    if (stopped)
        *stopped = true;
    qv::throwIfCancelled(token);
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
    ASSERT_TRUE(qvtest::waitUntil([&] { return steps->size() == 3; }));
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
    const auto stopped = std::make_shared<bool>(false);
    EXPECT_THROW(qvtest::awaitTask(spinUntilCancelled(never.get_token(), stopped), std::chrono::milliseconds(50)),
                 qvtest::TimeoutError);
    // The abandoned loop ends on a later turn; the test waits for it rather than leave its
    // frames behind at exit.
    never.request_stop();
    EXPECT_TRUE(qvtest::waitUntil([&] { return *stopped; }));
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

TEST(Async, SerialExecutorRunsWorkInOrderOffTheCallingThread)
{
    qv::SerialExecutor executor;
    std::vector<int> order; // touched only by the executor's thread until the tasks are done
    std::vector<QCoro::Task<int>> tasks;
    const QThread *caller = QThread::currentThread();
    std::atomic<bool> ranOnCaller = false;
    for (int i = 0; i < 20; ++i) {
        tasks.push_back(qv::runOn(executor, [i, &order, caller, &ranOnCaller] {
            if (QThread::currentThread() == caller)
                ranOnCaller = true;
            // Later items are quicker: only a queue keeps them in order.
            std::this_thread::sleep_for(std::chrono::microseconds(200 * (20 - i)));
            order.push_back(i);
            return i * i;
        }));
    }
    for (int i = 0; i < 20; ++i)
        EXPECT_EQ(qvtest::awaitTask(std::move(tasks[size_t(i)])), i * i);
    EXPECT_FALSE(ranOnCaller);
    std::vector<int> expected(20);
    std::iota(expected.begin(), expected.end(), 0);
    EXPECT_EQ(order, expected);
}

// Two jobs handed back in the order they were asked for, even when the worker finished the
// second before its coroutine reached its await while the first's resumption still waits in the
// event loop (the window between a job's start and its await, taken here without a race).
TEST(Async, WorkDoneBeforeItsAwaitGoesOnBehindEarlierHandedBackWork)
{
    using Handoff = qv::detail::Handoff<int>;
    QStringList order;
    auto first = std::make_shared<Handoff>();
    auto second = std::make_shared<Handoff>();
    auto resumeAfter = [&order](std::shared_ptr<Handoff> handoff, QString name) -> QCoro::Task<int> {
        const int value = co_await qv::detail::awaitHandoff(std::move(handoff));
        order << name;
        co_return value;
    };
    // The first waits; its job ends on another thread and queues its resumption.
    QCoro::Task<int> firstTask = resumeAfter(first, QStringLiteral("first"));
    std::thread([first] {
        first->outcome.value = std::make_shared<int>(1);
        Handoff::complete(first);
    }).join();
    // The second's job is done before it is awaited.
    second->outcome.value = std::make_shared<int>(2);
    Handoff::complete(second);
    QCoro::Task<int> secondTask = resumeAfter(second, QStringLiteral("second"));
    EXPECT_EQ(qvtest::awaitTask(std::move(secondTask)), 2);
    EXPECT_EQ(qvtest::awaitTask(std::move(firstTask)), 1);
    EXPECT_EQ(order, (QStringList{QStringLiteral("first"), QStringLiteral("second")}));

    // With nothing queued, done work goes on at once, without a turn of the event loop.
    auto third = std::make_shared<Handoff>();
    third->outcome.value = std::make_shared<int>(3);
    Handoff::complete(third);
    QCoro::Task<int> thirdTask = resumeAfter(third, QStringLiteral("third"));
    EXPECT_EQ(order.size(), 3);
    EXPECT_EQ(qvtest::awaitTask(std::move(thirdTask)), 3);
}

TEST(Async, RunOnHandsBackWhatTheWorkThrowsUnchanged)
{
    qv::SerialExecutor executor;
    auto failing = qv::runOn(executor, []() -> int { throw std::invalid_argument("bad input"); });
    EXPECT_THROW(qvtest::awaitTask(std::move(failing)), std::invalid_argument);
    auto cancelled = qv::runOn(qv::cpuPool(), [] { throw qv::CancelledError(); });
    EXPECT_THROW(qvtest::awaitTask(std::move(cancelled)), qv::CancelledError);

    // A value that cannot be copied comes back whole; void work just finishes.
    auto moved = qv::runOn(qv::fileIoPool(), [] { return std::make_unique<int>(7); });
    EXPECT_EQ(*qvtest::awaitTask(std::move(moved)), 7);
    std::atomic<bool> done = false;
    auto plain = qv::runOn(executor, [&done] { done = true; });
    qvtest::awaitTask(std::move(plain));
    EXPECT_TRUE(done);

    // The blocking form gives the same value or error without an event loop.
    EXPECT_EQ(qv::runOnAndWait(executor, [] { return 5; }), 5);
    EXPECT_THROW(qv::runOnAndWait(executor, [] { throw std::runtime_error("store"); }), std::runtime_error);
}

int threadNice()
{
    return ::getpriority(PRIO_PROCESS, id_t(::syscall(SYS_gettid)));
}

QCoro::Task<const QThread *> threadAfterSlowWork()
{
    auto work = qv::runOn(qv::cpuPool(), [] {
        std::this_thread::sleep_for(std::chrono::milliseconds(30));
        return 1;
    });
    co_await std::move(work);
    co_return QThread::currentThread();
}

// Work handed to the pools and executors runs below the main thread's priority, so the window
// gets the processor first under load; the awaiting coroutine still resumes on its own thread,
// whether the work finished before the await or after it.
TEST(Async, PoolWorkRunsBelowTheMainThreadAndResumesOnIt)
{
    const int mine = threadNice();
    qv::SerialExecutor executor;
    for (QThreadPool *pool : {&qv::cpuPool(), &qv::fileIoPool(), &executor.pool()}) {
        auto task = qv::runOn(*pool, [] { return threadNice(); });
        EXPECT_GT(qvtest::awaitTask(std::move(task)), mine);
    }
    EXPECT_GT(qv::runOnAndWait(executor, [] { return threadNice(); }), mine);

    auto slow = threadAfterSlowWork();
    EXPECT_EQ(qvtest::awaitTask(std::move(slow)), QThread::currentThread());
    auto quick = qv::runOn(qv::cpuPool(), [] { return 2; });
    qvtest::spin(std::chrono::milliseconds(50));
    EXPECT_EQ(qvtest::awaitTask(std::move(quick)), 2);
}

// A pool whose worker is stopped while it holds the pool's lock, as a worker descheduled under
// load would be. The worker keeps starting and finishing tiny jobs, taking the lock each time;
// a signal parks it wherever it is, and it is kept parked once a probe that needs the lock
// cannot get it. Let go at the latest after ten seconds, so a caller that waits for the lock
// fails instead of hanging.
class StoppedPoolWorker {
public:
    explicit StoppedPoolWorker(QThreadPool &pool) : m_pool(pool)
    {
        s_self = this;
        ::sem_init(&m_resume, 0, 0);
        struct sigaction action = {};
        action.sa_handler = [](int) {
            s_self->m_parked.store(true);
            while (::sem_wait(&s_self->m_resume) != 0) {
            }
            s_self->m_parked.store(false);
        };
        ::sigaction(kSignal, &action, &m_previous);
        m_pool.setMaxThreadCount(1);
        m_pool.start(new TinyJob(*this));
    }
    ~StoppedPoolWorker()
    {
        release();
        m_stopping = true;
        if (m_watchdog.joinable())
            m_watchdog.join();
        m_pool.waitForDone();
        ::sigaction(kSignal, &m_previous, nullptr);
        ::sem_destroy(&m_resume);
        s_self = nullptr;
    }

    // Parks the worker until it is caught holding the lock; false when that never happened.
    bool stopHoldingTheLock()
    {
        while (m_worker.load() == 0)
            std::this_thread::yield();
        for (int attempt = 0; attempt < 2000; ++attempt) {
            ::syscall(SYS_tgkill, ::getpid(), m_worker.load(), kSignal);
            while (!m_parked.load())
                std::this_thread::yield();
            m_probeDone = false;
            m_probe = std::thread([this] {
                m_pool.activeThreadCount();
                m_probeDone = true;
            });
            const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(20);
            while (!m_probeDone && std::chrono::steady_clock::now() < until)
                std::this_thread::yield();
            if (!m_probeDone) {
                m_watchdog = std::thread([this] {
                    const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(10);
                    while (!m_released && std::chrono::steady_clock::now() < limit)
                        std::this_thread::sleep_for(std::chrono::milliseconds(5));
                    if (!m_released)
                        m_releasedByWatchdog = true;
                    release();
                });
                return true;
            }
            ::sem_post(&m_resume);
            m_probe.join();
            while (m_parked.load())
                std::this_thread::yield();
        }
        return false;
    }

    // The lock has been held all along (neither let go nor got by the probe).
    bool stillHeld() const { return !m_released && !m_releasedByWatchdog && !m_probeDone; }

    void release()
    {
        if (m_released.exchange(true) || !m_probe.joinable())
            return;
        ::sem_post(&m_resume);
        m_probe.join();
    }

private:
    static constexpr int kSignal = SIGUSR2;

    // Hands a copy of itself to the pool from the worker, so every allocation is the worker's own.
    class TinyJob final : public QRunnable {
    public:
        explicit TinyJob(StoppedPoolWorker &owner) : m_owner(owner) { setAutoDelete(true); }
        void run() override
        {
            m_owner.m_worker.store(pid_t(::syscall(SYS_gettid)));
            if (!m_owner.m_stopping)
                m_owner.m_pool.start(new TinyJob(m_owner));
        }

    private:
        StoppedPoolWorker &m_owner;
    };

    static inline StoppedPoolWorker *s_self = nullptr;
    QThreadPool &m_pool;
    struct sigaction m_previous = {};
    sem_t m_resume;
    std::atomic<pid_t> m_worker = 0;
    std::atomic<bool> m_parked = false;
    std::atomic<bool> m_stopping = false;
    std::atomic<bool> m_probeDone = false;
    std::atomic<bool> m_released = false;
    std::atomic<bool> m_releasedByWatchdog = false;
    std::thread m_probe;
    std::thread m_watchdog;
};

TEST(Async, HandingWorkToALockedPoolReturnsAtOnce)
{
    qv::SerialExecutor executor;
    qv::WorkerPool pool;
    int ran = 0;
    for (QThreadPool *target : {&executor.pool(), static_cast<QThreadPool *>(&pool)}) {
        std::optional<QCoro::Task<int>> task;
        auto started = std::make_shared<std::atomic<bool>>(false);
        {
            StoppedPoolWorker worker(*target);
            ASSERT_TRUE(worker.stopHoldingTheLock());
            task.emplace(qv::runOn(*target, [] { return 7; }));
            qv::startOn(*target, [started] { *started = true; });
            EXPECT_TRUE(worker.stillHeld()) << "the main thread waited for the pool's lock";
        }
        EXPECT_TRUE(qvtest::waitUntil([&] { return started->load(); }));
        ran += qvtest::awaitTask(std::move(*task));
    }
    EXPECT_EQ(ran, 14);
}

// Waiting for an executor that is still busy with earlier work: the waited-for job runs on the
// executor's own thread, after that work, and the waiting thread keeps its priority.
TEST(Async, AWaitForABusyExecutorLeavesTheJobOnItsThreadAndTheCallersPriorityAlone)
{
    const int mine = threadNice();
    qv::SerialExecutor executor;
    std::atomic<bool> release = false;
    std::atomic<bool> earlierDone = false;
    auto first = qv::runOn(executor.pool(), [] { return QThread::currentThread(); });
    const QThread *executorThread = qvtest::awaitTask(std::move(first));
    executor.pool().start([&] {
        while (!release)
            std::this_thread::yield();
        earlierDone = true;
    });
    // Lets the earlier job go once the caller is (almost surely) waiting behind it; a late
    // release only makes the check weaker, never wrong.
    std::thread releaser([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        release = true;
    });
    struct Seen {
        const QThread *thread;
        bool afterEarlier;
    };
    const Seen seen = qv::runOnAndWait(executor, [&] { return Seen{QThread::currentThread(), earlierDone.load()}; });
    release = true;
    releaser.join();
    EXPECT_EQ(seen.thread, executorThread);
    EXPECT_TRUE(seen.afterEarlier);
    EXPECT_EQ(threadNice(), mine);
}

TEST(Async, ForEachInParallelVisitsEveryItemOnce)
{
    // Counts on both sides of the chunk: one chunk runs on the caller, more use the pool.
    for (const qsizetype count : {qsizetype(0), qsizetype(1), qsizetype(64), qsizetype(65), qsizetype(1000)}) {
        std::vector<std::atomic<int>> visits(static_cast<size_t>(count));
        std::atomic<bool> onCaller = false;
        const QThread *caller = QThread::currentThread();
        qv::forEachInParallel(qv::cpuPool(), count, 64, [&](qsizetype i) {
            visits[size_t(i)]++;
            if (QThread::currentThread() == caller)
                onCaller = true;
        });
        for (qsizetype i = 0; i < count; ++i)
            ASSERT_EQ(visits[size_t(i)].load(), 1) << "count " << count << ", item " << i;
        if (count > 0 && count <= 64) {
            EXPECT_TRUE(onCaller) << count;
        }
    }
    EXPECT_NE(&qv::cpuPool(), &qv::fileIoPool());
}
