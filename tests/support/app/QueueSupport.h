/*
 * Shared fixture for conversion-queue tests. QueueTest builds settings, an AudioConversionEngine
 * driven by an FFmpegFake program, and a ConversionQueueViewModel, all inside one temporary folder
 * with TMPDIR redirected. Free helpers read job statuses from the queue. mostAtOnce turns the
 * fake's run log into the peak number of overlapping children, which checks the parallel limit.
 * StatusLog records each job's status changes as they arrive. makeQueue or makeQueueWith must run
 * before the queue is used, and TearDown cancels and waits for the queue.
 */
#pragma once

#include "App/AppSettings.h"
#include "Core/Services/AudioConversionEngine.h"
#include "Features/Conversion/ViewModel/ConversionQueueViewModel.h"
#include "Platform/AudioResultCheck.h"
#include "Platform/UserDefaults.h"

#include "tests/support/AsyncTest.h"
#include "tests/support/FFmpegFake.h"
#include "tests/support/Fixtures.h"
#include "tests/support/TagWriterFixtures.h"
#include "tests/support/TemporaryFolderOverride.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <algorithm>
#include <map>
#include <memory>
#include <vector>

namespace qvqueue {

using Status = qv::ConversionJob::Status;
using B = qvtest::FFmpegFake::Behaviour;

// Statuses come in the order of jobs(), one per job.
inline QList<Status> statuses(const qv::ConversionQueueViewModel &q)
{
    QList<Status> out;
    for (const qv::ConversionJob &j : q.jobs())
        out.append(j.status);
    return out;
}

inline qsizetype countOf(const qv::ConversionQueueViewModel &q, Status s)
{
    return statuses(q).count(s);
}

// The largest number of fake children that were alive at one moment, from their logged start
// and end times (a child still running counts until now).
inline int mostAtOnce(const std::vector<qvtest::FFmpegFake::Run> &runs)
{
    std::vector<std::pair<double, int>> events;
    for (const auto &r : runs) {
        events.push_back({r.start, +1});
        // A negative end marks a run still alive; 1e300 sorts its end after every real time.
        events.push_back({r.end < 0 ? 1e300 : r.end, -1});
    }
    // An end and a start at the same instant do not overlap.
    std::sort(events.begin(), events.end());
    int alive = 0, most = 0;
    // Pairs sort by time, then by delta, so at equal times -1 comes before +1. For runs [0,2] and
    // [2,3] the events are (0,+1), (2,-1), (2,+1), (3,-1). alive goes 1, 0, 1, 0, so the result is
    // 1.
    for (const auto &e : events) {
        alive += e.second;
        most = std::max(most, alive);
    }
    return most;
}

// Every status each job went through, in order, as the observers saw them.
class StatusLog {
public:
    // The connection's context is q, so it is dropped with the queue. The lambda captures this, so
    // the log must outlive the queue.
    explicit StatusLog(qv::ConversionQueueViewModel &q) : m_queue(q)
    {
        QObject::connect(&q, &qv::ConversionQueueViewModel::jobsChanged, &q, [this] {
            for (const qv::ConversionJob &j : m_queue.jobs()) {
                QList<Status> &seen = m_seen[j.id];
                // A status is appended only when it differs from the last one seen. Repeated
                // jobsChanged signals for other jobs' changes therefore add no duplicates.
                if (seen.isEmpty() || seen.last() != j.status)
                    seen.append(j.status);
            }
        });
    }
    // An id never seen gives an empty list.
    QList<Status> of(const QUuid &id) const { return m_seen.value(id); }
    bool anyFailed() const
    {
        for (const auto &list : m_seen)
            if (list.contains(Status::failed))
                return true;
        return false;
    }

private:
    qv::ConversionQueueViewModel &m_queue;
    QHash<QUuid, QList<Status>> m_seen;
};

class QueueTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(dir.isValid());
        // The settings file lives in the test's own folder, so nothing carries over between tests.
        settings = std::make_unique<qv::AppSettings>(std::make_shared<qv::UserDefaults>(path(QStringLiteral("settings.conf"))), 8);
        // A source and its "conversion" of the same length, so the engine's check passes.
        ASSERT_TRUE(qvtest::makeToneFile(path(QStringLiteral("tone.flac"))));
        ASSERT_TRUE(qvtest::makeToneFile(path(QStringLiteral("tone.mp3"))));
    }

    void TearDown() override
    {
        // No child outlives a test.
        if (queue) {
            // Cancel first, then wait until no job is active, and only then destroy the queue. The
            // fake is released after the queue is gone.
            queue->cancelAll();
            EXPECT_TRUE(qvtest::waitUntil([&] { return !queue->hasActiveJobs(); }));
        }
        queue.reset();
        if (fake)
            fake->release();
    }

    QString path(const QString &name) const { return dir.path() + QLatin1Char('/') + name; }
    QString converted() const { return path(QStringLiteral("tone.mp3")); }

    // A copy of the tone source at dir/relative.
    qv::AudioFile track(const QString &relative)
    {
        const QString p = path(relative);
        QDir().mkpath(QFileInfo(p).absolutePath());
        // Any earlier file is removed first, because QFile::copy does not overwrite.
        QFile::remove(p);
        EXPECT_TRUE(QFile::copy(path(QStringLiteral("tone.flac")), p));
        qv::AudioFile f;
        // A fresh id on each call, so the same relative path used twice gives two distinct tracks.
        f.id = QUuid::createUuid();
        f.url = QUrl::fromLocalFile(p);
        return f;
    }

    void makeQueue(const B &behaviour, qint64 limit, std::chrono::milliseconds grace = std::chrono::milliseconds(2000))
    {
        // The fake program is placed at dir/fake; it is the engine's only candidate.
        fake = std::make_unique<qvtest::FFmpegFake>(path(QStringLiteral("fake")), behaviour);
        makeQueueWith({{fake->program(), true}}, limit, grace);
    }

    void makeQueueWith(std::vector<qv::FFmpegCommandRunner::Candidate> candidates, qint64 limit,
                       std::chrono::milliseconds grace = std::chrono::milliseconds(2000))
    {
        // The limit is set on the shared settings before the view model is built from them.
        settings->setMaxParallelConversions(limit);
        engine = std::make_shared<qv::AudioConversionEngine>(std::move(candidates));
        // How long the runner waits after asking a child to stop.
        engine->runner().setTerminateGrace(grace);
        queue = std::make_unique<qv::ConversionQueueViewModel>(*settings, engine);
    }

    static qv::ConversionSettings mp3(bool keepFolders = true)
    {
        qv::ConversionSettings s;
        s.outputFormat = qv::ConversionSettings::OutputFormat::mp3;
        s.preserveFolderStructure = keepFolders;
        return s;
    }

    bool waitAll(Status s, std::chrono::milliseconds timeout = std::chrono::seconds(30))
    {
        // True once every job has status s; with no jobs it is true at once, since 0 equals 0.
        return qvtest::waitUntil([&] { return countOf(*queue, s) == queue->jobs().size(); }, timeout);
    }

    // Lets the event loop run for a while (to show that something does not happen).
    static void settle(int ms = 300)
    {
        // The predicate is never true, so the wait always runs until its timeout and the result is
        // ignored.
        qvtest::waitUntil([] { return false; }, std::chrono::milliseconds(ms));
    }

    // i must be a valid job index, since at() is used.
    QString destinationOf(int i) const { return queue->jobs().at(i).destinationURL.toLocalFile(); }

    QTemporaryDir dir;
    qvtest::TemporaryFolderOverride tmp;
    std::unique_ptr<qv::AppSettings> settings;
    std::unique_ptr<qvtest::FFmpegFake> fake;
    std::shared_ptr<qv::AudioConversionEngine> engine;
    // Members are destroyed in reverse order: queue first, then engine, fake and settings. After
    // them tmp restores TMPDIR, and finally dir removes the folder.
    std::unique_ptr<qv::ConversionQueueViewModel> queue;
};

} // namespace qvqueue
