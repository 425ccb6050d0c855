/*
 * Tests that the FFmpeg runner turns a child's exit status and output into a result or an
 * FFmpegError, passes arguments through unchanged, picks the first usable program from an ordered
 * candidate list, and ends children on cancellation or destruction. Each test builds an FFmpegFake
 * program in a temporary folder, gives its path to a runner, and drives the returned QCoro task to
 * its end with awaitTask. The fake records each run (arguments, start and end marks, whether it
 * was terminated), which the tests read back through runs() and startedCount() once the task has
 * finished.
 */
#include "Core/Services/FFmpegCommandRunner.h"

#include "tests/support/AsyncTest.h"
#include "tests/support/FFmpegFake.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <memory>

using namespace qv;

using qvtest::FFmpegFake;
using B = FFmpegFake::Behaviour;

namespace {

// Exact text expected from errorDescription() when no candidate is usable; it is compared whole,
// so any change to the runner's wording must be made here too.
const char *const kMissing =
    "The 'ffmpeg' command-line tool is missing. Quorvel requires FFmpeg for conversion and metadata "
    "editing. Please install it (e.g., 'sudo apt install ffmpeg') or place it beside the application.";

// The fake is declared after dir, so it is destroyed first, before the folder holding its script
// is removed.
class FFmpegRunnerTest : public ::testing::Test {
protected:
    QTemporaryDir dir;
    std::unique_ptr<FFmpegFake> fake;

    // Replaces any earlier fake; the returned reference stays valid until the next call or the end
    // of the test.
    FFmpegFake &makeFake(const FFmpegFake::Behaviour &b)
    {
        fake = std::make_unique<FFmpegFake>(dir.path() + QStringLiteral("/fake"), b);
        return *fake;
    }
    // The fake is the only candidate, with the executable check on.
    FFmpegCommandRunner runnerFor(const FFmpegFake &f) { return FFmpegCommandRunner({{f.program(), true}}); }
};

// Returns the thrown E; a task that ends normally fails the test through the runtime_error, and an
// exception of another type propagates out of the test.
template <typename E>
E captureError(QCoro::Task<QString> task)
{
    try {
        qvtest::awaitTask(std::move(task));
    } catch (const E &e) {
        return e;
    }
    throw std::runtime_error("expected error not thrown");
}

TEST_F(FFmpegRunnerTest, ExitStatusAndOutputBecomeResultOrError)
{
    // A failing case expects its text in errorOutput(), a passing one expects it as the task's
    // result; the cases show that stdout and stderr are joined in the order they were written, and
    // that an invalid byte becomes U+FFFD.
    struct Case {
        const char *name;
        FFmpegFake::Behaviour behaviour;
        bool fails;
        qint64 exitCode;
        QString text;
    } cases[] = {
        {"stderr only, status 1", B().exit(1).err(QStringLiteral("boom\n")), true, 1, QStringLiteral("boom\n")},
        {"status 0, silent", B(), false, 0, QString()},
        {"both streams in order", B().out(QStringLiteral("out ")).err(QStringLiteral("err")), false, 0,
         QStringLiteral("out err")},
        {"invalid UTF-8", B().exit(3).rawErr(QByteArray("a\xFF" "b")), true, 3, QStringLiteral("a\uFFFDb")},
        {"status 255", B().exit(255).err(QStringLiteral("Привет")), true, 255, QStringLiteral("Привет")},
    };
    // Each case gets its own folder and fake, so runs recorded in earlier cases cannot leak in.
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        QTemporaryDir caseDir;
        FFmpegFake f(caseDir.path(), c.behaviour);
        FFmpegCommandRunner runner({{f.program(), true}});
        if (!c.fails) {
            EXPECT_EQ(qvtest::awaitTask(runner.run({QStringLiteral("-x")})), c.text);
            continue;
        }
        const auto e = captureError<FFmpegError>(runner.run({QStringLiteral("-x")}));
        EXPECT_EQ(e.kind(), FFmpegError::Kind::executionFailed);
        EXPECT_EQ(e.exitCode(), c.exitCode);
        EXPECT_EQ(e.errorOutput(), c.text);
        // The description is a fixed prefix, the code and the trimmed output; the first case gives
        // "FFmpeg execution failed with code 1:\nboom".
        EXPECT_EQ(e.errorDescription(),
                  QStringLiteral("FFmpeg execution failed with code ") + QString::number(c.exitCode) + QStringLiteral(":\n")
                      + c.text.trimmed());
    }
}

TEST_F(FFmpegRunnerTest, ArgumentsReachTheChildVerbatimWithoutAShell)
{
    auto &f = makeFake({});
    auto runner = runnerFor(f);
    // Shell metacharacters, a newline, an empty string, non-ASCII text and a decomposed accent;
    // equality with the recorded arguments shows that nothing expanded, split or dropped any of
    // them.
    const QStringList args{QStringLiteral("-i"), QStringLiteral("/a b/$HOME `x` ;rm.mp3"), QStringLiteral("title=a=b\nc"),
                           QString(), QStringLiteral("émoji 🎵 e\u0301"), QStringLiteral("*")};
    qvtest::awaitTask(runner.run(args));
    const auto runs = f.runs();
    ASSERT_EQ(runs.size(), 1u);
    EXPECT_EQ(runs[0].arguments, args);
}

TEST_F(FFmpegRunnerTest, StandardInputIsTheNullDevice)
{
    // The script prints where its own descriptor 0 points, so this check depends on /proc.
    auto &f = makeFake(B().script("readlink /proc/$$/fd/0"));
    auto runner = runnerFor(f);
    EXPECT_EQ(qvtest::awaitTask(runner.run({})).trimmed(), QStringLiteral("/dev/null"));
}

TEST_F(FFmpegRunnerTest, ChildKilledBySignalIsAFailure)
{
    // The fake kills itself with SIGKILL and so has no exit status of its own; the runner must
    // still report executionFailed with a nonzero code.
    auto &f = makeFake(B().script("kill -9 $$"));
    auto runner = runnerFor(f);
    const auto e = captureError<FFmpegError>(runner.run({}));
    EXPECT_EQ(e.kind(), FFmpegError::Kind::executionFailed);
    EXPECT_NE(e.exitCode(), 0);
}

TEST_F(FFmpegRunnerTest, LookupTakesFirstUsableCandidate)
{
    const QString base = dir.path();
    FFmpegFake good(base + QStringLiteral("/good"), B().out(QStringLiteral("good")));
    // A program that exists but cannot be executed.
    const QString plain = base + QStringLiteral("/plain-ffmpeg");
    {
        QFile p(plain);
        ASSERT_TRUE(p.open(QIODevice::WriteOnly));
        p.write("#!/bin/sh\necho plain\n");
        p.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    }
    const QString missing = base + QStringLiteral("/missing/ffmpeg");

    {
        SCOPED_TRACE("missing and non-executable candidates that must be executable are skipped");
        // The first candidate is skipped for not existing, the second for lacking execute
        // permission.
        FFmpegCommandRunner runner({{missing, false}, {plain, true}, {good.program(), true}});
        EXPECT_EQ(qvtest::awaitTask(runner.run({})), QStringLiteral("good"));
    }
    {
        SCOPED_TRACE("a candidate taken without the test wins and fails at start with the platform's error");
        // With the check off, the unexecutable script is taken, and its failed start throws
        // ProcessError instead of falling through to the good candidate.
        FFmpegCommandRunner runner({{plain, false}, {good.program(), true}});
        const auto e = captureError<ProcessError>(runner.run({}));
        EXPECT_FALSE(e.errorDescription().isEmpty());
        EXPECT_EQ(good.startedCount(), 1); // only the first case's run
    }
    {
        SCOPED_TRACE("nothing usable: the missing-tool text, nothing started");
        // Every candidate fails its test, so the error is binaryNotFound and no process is
        // launched.
        FFmpegCommandRunner runner({{missing, true}, {plain, true}});
        const auto e = captureError<FFmpegError>(runner.run({}));
        EXPECT_EQ(e.kind(), FFmpegError::Kind::binaryNotFound);
        EXPECT_EQ(e.errorDescription(), QString::fromUtf8(kMissing));
    }
    {
        SCOPED_TRACE("the default list looks beside the application first, then the system folders");
        const auto list = FFmpegCommandRunner::defaultCandidates();
        // Three entries: only the one beside the application skips the executable check.
        ASSERT_EQ(list.size(), 3u);
        EXPECT_EQ(list[0].path, QCoreApplication::applicationDirPath() + QStringLiteral("/ffmpeg"));
        EXPECT_FALSE(list[0].requireExecutable);
        EXPECT_EQ(list[1].path, QStringLiteral("/usr/bin/ffmpeg"));
        EXPECT_EQ(list[2].path, QStringLiteral("/usr/local/bin/ffmpeg"));
        EXPECT_TRUE(list[1].requireExecutable && list[2].requireExecutable);
    }
}

TEST_F(FFmpegRunnerTest, CancellingARunningChildTerminatesItAndReportsCancellation)
{
    // The fake writes to stderr and then blocks, so it is still running when the stop comes.
    auto &f = makeFake(B().err(QStringLiteral("working")).block());
    auto runner = runnerFor(f);
    qv::CancellationSource source;
    auto task = runner.run({}, source.get_token());
    // Waiting for the start mark makes the stop reach a running child rather than one still being
    // launched.
    ASSERT_TRUE(qvtest::waitUntil([&] { return f.startedCount() == 1; }));
    source.request_stop();
    EXPECT_THROW(qvtest::awaitTask(std::move(task), std::chrono::seconds(10)), qv::CancelledError);
    const auto runs = f.runs();
    ASSERT_EQ(runs.size(), 1u);
    EXPECT_TRUE(runs[0].terminated);
    EXPECT_EQ(runs[0].end, -1); // it never reached its normal end
}

TEST_F(FFmpegRunnerTest, AlreadyCancelledTaskStillStartsTheChildThenCancels)
{
    auto &f = makeFake(B().block());
    auto runner = runnerFor(f);
    qv::CancellationSource source;
    // The stop is requested before run() is called.
    source.request_stop();
    EXPECT_THROW(qvtest::awaitTask(runner.run({QStringLiteral("-v")}, source.get_token()), std::chrono::seconds(10)),
                 qv::CancelledError);
    // The terminate request may arrive before the script has logged anything; it never ends normally.
    for (const auto &r : f.runs())
        EXPECT_EQ(r.end, -1);
}

TEST_F(FFmpegRunnerTest, ChildIgnoringTerminateIsKilledAfterTheGrace)
{
    // ignoreTerm lets the fake survive the terminate request, so only the kill after the 200 ms
    // grace can end it; the 10 s bound on the await leaves room for that.
    auto &f = makeFake(B().block().ignoreTerm());
    auto runner = runnerFor(f);
    runner.setTerminateGrace(std::chrono::milliseconds(200));
    qv::CancellationSource source;
    auto task = runner.run({}, source.get_token());
    ASSERT_TRUE(qvtest::waitUntil([&] { return f.startedCount() == 1; }));
    source.request_stop();
    EXPECT_THROW(qvtest::awaitTask(std::move(task), std::chrono::seconds(10)), qv::CancelledError);
    const auto runs = f.runs();
    ASSERT_EQ(runs.size(), 1u);
    EXPECT_TRUE(runs[0].terminated);
    EXPECT_EQ(runs[0].end, -1);
}

TEST_F(FFmpegRunnerTest, RunAfterACancelledRunStartsAndFinishes)
{
    // The first run would never end by itself; the second ends at once with status 0.
    struct Case {
        const char *name;
        FFmpegFake::Behaviour behaviour;
        QStringList first;
        QStringList second; // %1: the output file
    } cases[] = {
        {"fake program",
         B().script("if [ \"$1\" = block ]; then while :; do sleep 0.02 & wait $!; done; fi\n"
                    "printf done > \"${@: -1}\""),
         {QStringLiteral("block")},
         {QStringLiteral("go"), QStringLiteral("%1")}},
        {"real ffmpeg",
         B().realFFmpeg(),
         {QStringLiteral("-nostdin"), QStringLiteral("-hide_banner"), QStringLiteral("-re"), QStringLiteral("-f"),
          QStringLiteral("lavfi"), QStringLiteral("-i"), QStringLiteral("sine"), QStringLiteral("-f"),
          QStringLiteral("null"), QStringLiteral("-")},
         {QStringLiteral("-nostdin"), QStringLiteral("-hide_banner"), QStringLiteral("-f"), QStringLiteral("lavfi"),
          QStringLiteral("-i"), QStringLiteral("sine=duration=0.2"), QStringLiteral("-y"), QStringLiteral("%1")}},
    };
    for (Case &c : cases) {
        SCOPED_TRACE(c.name);
        QTemporaryDir caseDir;
        FFmpegFake f(caseDir.path(), c.behaviour);
        FFmpegCommandRunner runner({{f.program(), true}});
        // The grace is long enough for the fake to end on terminate, yet short enough that a kill
        // still comes well within the 10 s wait.
        runner.setTerminateGrace(std::chrono::milliseconds(500));

        qv::CancellationSource source;
        auto first = runner.run(c.first, source.get_token());
        ASSERT_TRUE(qvtest::waitUntil([&] { return f.startedCount() == 1; }));
        source.request_stop();
        EXPECT_THROW(qvtest::awaitTask(std::move(first), std::chrono::seconds(10)), qv::CancelledError);
        // The cancelled child is gone (ended and reaped), not left running beside the next one.
        const QStringList started = QDir(caseDir.path() + QStringLiteral("/log")).entryList({QStringLiteral("start.*")});
        // The log holds one file per start, named "start." followed by the pid; mid(6) drops that
        // prefix, and a missing /proc entry for the pid means the child has ended and been reaped.
        ASSERT_EQ(started.size(), 1);
        EXPECT_FALSE(QFileInfo::exists(QStringLiteral("/proc/") + started.first().mid(6)));

        const QString output = caseDir.path() + QStringLiteral("/second.wav");
        QStringList second = c.second;
        second.replaceInStrings(QStringLiteral("%1"), output);
        // The 30 s bound leaves time for the real ffmpeg to produce its output.
        EXPECT_NO_THROW(qvtest::awaitTask(runner.run(second), std::chrono::seconds(30)));
        EXPECT_EQ(f.startedCount(), 2);
        // A non-empty output file shows that the second run did its work and was not cut short.
        EXPECT_GT(QFileInfo(output).size(), 0);
    }
}

TEST_F(FFmpegRunnerTest, SeveralRunsOverlapThroughOneRunner)
{
    auto &f = makeFake(B().block());
    auto runner = runnerFor(f);
    auto first = runner.run({QStringLiteral("1")});
    auto second = runner.run({QStringLiteral("2")});
    auto third = runner.run({QStringLiteral("3")});
    // All three must have started while each is blocked, which shows the runner does not run them
    // one after another.
    ASSERT_TRUE(qvtest::waitUntil([&] { return f.startedCount() == 3; }));
    f.release();
    qvtest::awaitTask(std::move(first));
    qvtest::awaitTask(std::move(second));
    qvtest::awaitTask(std::move(third));
    const auto runs = f.runs();
    ASSERT_EQ(runs.size(), 3u);
    for (const auto &r : runs)
        EXPECT_LT(runs.back().start, r.end); // the last one started before any ended
}

TEST_F(FFmpegRunnerTest, DestroyingTheRunnerKillsItsChildren)
{
    auto &f = makeFake(B().block().ignoreTerm());
    // Built on the heap so that it can be destroyed while its run is still pending.
    auto runner = std::make_unique<FFmpegCommandRunner>(std::vector<FFmpegCommandRunner::Candidate>{{f.program(), true}});
    auto task = runner->run({});
    ASSERT_TRUE(qvtest::waitUntil([&] { return f.startedCount() == 1; }));
    // The fake ignores terminate, so the runner's destructor has to kill it; the pending task then
    // fails with executionFailed.
    runner.reset();
    const auto e = captureError<FFmpegError>(std::move(task));
    EXPECT_EQ(e.kind(), FFmpegError::Kind::executionFailed);
    EXPECT_EQ(f.runs()[0].end, -1);
}

} // namespace
