#include "support/app/QueueSupport.h"

using namespace qv;

using namespace qvqueue;

class QueueCancelTest : public QueueTest {
protected:
    QList<AudioFile> tracks(int n)
    {
        QList<AudioFile> out;
        for (int i = 0; i < n; ++i)
            out.append(track(QStringLiteral("src/t%1.flac").arg(i)));
        return out;
    }
    void enqueue(int n) { queue->enqueue(tracks(n), mp3(false), QUrl::fromLocalFile(path(QStringLiteral("out")))); }
};

TEST_F(QueueCancelTest, CancellingARunningJobEndsItAsCancelledAndStartsTheNext)
{
    makeQueue(B().copyOutput(converted()).block(), 1);
    StatusLog log(*queue);
    enqueue(2);
    ASSERT_TRUE(qvtest::waitUntil([&] { return fake->startedCount() == 1 && queue->jobs()[0].status == Status::converting; }));
    const ConversionJob running = queue->jobs()[0];
    queue->cancel(running);
    // The task decides the status once its child has gone.
    EXPECT_EQ(queue->jobs()[0].status, Status::converting);
    ASSERT_TRUE(qvtest::waitUntil([&] { return queue->jobs()[0].status == Status::cancelled; }));
    EXPECT_TRUE(fake->runs().at(0).terminated);
    EXPECT_FALSE(QFile::exists(destinationOf(0)));
    EXPECT_FALSE(queue->jobs()[0].errorDescription.has_value());
    EXPECT_EQ(log.of(running.id), QList<Status>({Status::queued, Status::preparing, Status::converting, Status::cancelled}));
    // The freed slot goes to the next queued job.
    ASSERT_TRUE(qvtest::waitUntil([&] { return fake->startedCount() == 2; }));
    fake->release();
    ASSERT_TRUE(qvtest::waitUntil([&] { return queue->jobs()[1].status == Status::completed; }));
    EXPECT_FALSE(log.anyFailed());
    EXPECT_EQ(queue->overallProgress(), 0.5);
}

TEST_F(QueueCancelTest, CancelDecidesOnTheListNotOnTheCallersCopy)
{
    makeQueue(B().copyOutput(converted()), 1);
    enqueue(3);
    const ConversionJob staleFirst = queue->jobs()[0]; // still says preparing
    const ConversionJob queuedThird = queue->jobs()[2];
    // A queued job has no task: it is cancelled on the spot and never starts.
    queue->cancel(queuedThird);
    EXPECT_EQ(queue->jobs()[2].status, Status::cancelled);
    ASSERT_TRUE(qvtest::waitUntil([&] { return queue->jobs()[1].status == Status::completed; }));
    ASSERT_EQ(queue->jobs()[0].status, Status::completed);
    // The copy still says preparing, but the job finished: it stays completed.
    queue->cancel(staleFirst);
    EXPECT_EQ(queue->jobs()[0].status, Status::completed);
    EXPECT_EQ(queue->completedJobs(), 2);
    settle(100);
    EXPECT_EQ(fake->startedCount(), 2);
    // Cancelled jobs count in the divisor and stay on clearCompleted.
    EXPECT_DOUBLE_EQ(queue->overallProgress(), 2.0 / 3.0);
    queue->clearCompleted();
    EXPECT_EQ(statuses(*queue), QList<Status>{Status::cancelled});
    EXPECT_EQ(queue->overallProgress(), 0.0);
}

TEST_F(QueueCancelTest, CancelAllStopsRunningJobsAndStartsNothing)
{
    makeQueue(B().copyOutput(converted()).block(), 2);
    StatusLog log(*queue);
    // A job that completed before stays completed.
    enqueue(1);
    fake->release();
    ASSERT_TRUE(waitAll(Status::completed));
    QFile::remove(path(QStringLiteral("fake/log/release")));

    queue->enqueue(tracks(5), mp3(false), QUrl::fromLocalFile(path(QStringLiteral("out2"))));
    ASSERT_TRUE(qvtest::waitUntil([&] { return fake->startedCount() == 3 && countOf(*queue, Status::converting) == 2; }));
    queue->cancelAll();
    // The queued jobs at once, the running ones once their children have ended.
    EXPECT_EQ(statuses(*queue), QList<Status>({Status::completed, Status::converting, Status::converting, Status::cancelled,
                                              Status::cancelled, Status::cancelled}));
    EXPECT_TRUE(queue->hasActiveJobs());
    ASSERT_TRUE(qvtest::waitUntil([&] { return !queue->hasActiveJobs(); }));
    settle();
    EXPECT_EQ(fake->startedCount(), 3);
    EXPECT_EQ(statuses(*queue), QList<Status>({Status::completed, Status::cancelled, Status::cancelled, Status::cancelled,
                                              Status::cancelled, Status::cancelled}));
    const auto runs = fake->runs();
    EXPECT_TRUE(runs.at(1).terminated);
    EXPECT_TRUE(runs.at(2).terminated);
    EXPECT_FALSE(log.anyFailed());
    EXPECT_EQ(QDir(path(QStringLiteral("out2"))).entryList(QDir::Files), QStringList());
    EXPECT_EQ(queue->completedJobs(), 1);
}

TEST_F(QueueCancelTest, RemovingARunningJobFreesItsSlotOnlyWhenTheChildHasEnded)
{
    // The child ignores the terminate request and ends only at the kill after the grace.
    makeQueue(B().copyOutput(converted()).block().ignoreTerm(), 1, std::chrono::milliseconds(1500));
    enqueue(2);
    ASSERT_TRUE(qvtest::waitUntil([&] { return fake->startedCount() == 1 && queue->jobs()[0].status == Status::converting; }));
    const ConversionJob first = queue->jobs()[0];
    queue->remove(first);
    ASSERT_EQ(queue->jobs().size(), 1);
    EXPECT_NE(queue->jobs()[0].id, first.id);
    EXPECT_TRUE(qvtest::waitUntil([&] { return !fake->runs().empty() && fake->runs()[0].terminated; }));
    settle(500);
    // Still alive: the slot is held, the next job waits.
    EXPECT_EQ(fake->startedCount(), 1);
    EXPECT_EQ(queue->jobs()[0].status, Status::queued);
    ASSERT_TRUE(qvtest::waitUntil([&] { return fake->startedCount() == 2; }));
    fake->release();
    ASSERT_TRUE(waitAll(Status::completed));
    EXPECT_FALSE(QFile::exists(first.destinationURL.toLocalFile()));
    // Removing a finished job, or one that is no longer there, changes nothing else.
    queue->remove(first);
    EXPECT_EQ(queue->jobs().size(), 1);
}

TEST_F(QueueCancelTest, DestroyingTheQueueStopsItsChildren)
{
    makeQueue(B().copyOutput(converted()).block(), 2);
    enqueue(3);
    ASSERT_TRUE(qvtest::waitUntil([&] { return fake->startedCount() == 2; }));
    queue.reset();
    EXPECT_TRUE(qvtest::waitUntil([&] {
        const auto runs = fake->runs();
        return runs.size() == 2 && runs[0].terminated && runs[1].terminated;
    }));
    settle();
    EXPECT_EQ(fake->startedCount(), 2);
    EXPECT_EQ(QDir(path(QStringLiteral("out"))).entryList(QDir::Files), QStringList());
}
