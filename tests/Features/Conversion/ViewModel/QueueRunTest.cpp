/*
 * Drives the conversion queue against a fake converter program, plus one run with the real ffmpeg.
 * The tests check how the parallel limit in the settings bounds the running children and when that
 * limit is read. They also cover the preparing-then-converting order, failures that keep their
 * list place with an error text, the exact argument list handed to the converter, and that every
 * output format yields a readable file in the kept folder tree. The fake holds its children until
 * release(), so the queue can be inspected while they are still alive.
 */
#include "support/app/QueueSupport.h"

using namespace qv;

using namespace qvqueue;

namespace {

// Five tracks under src/, laid out so that the kept folder structure shows in the results.
const char *const kFiveTracks[] = {"src/A/one.flac", "src/A/two.flac", "src/B/C/three.flac", "src/B/four.flac",
                                   "src/five.flac"};
// Matches kFiveTracks index for index: the shared folder src is dropped and the folders below it
// are kept.
const char *const kFiveResults[] = {"out/A/one.mp3", "out/A/two.mp3", "out/B/C/three.mp3", "out/B/four.mp3",
                                    "out/five.mp3"};

} // namespace

TEST_F(QueueTest, LimitBoundsTheChildrenAndEveryJobCompletes)
{
    struct Case {
        qint64 limit;
        int atOnce;
    };
    // Limits of zero and below still run one job at a time, so atOnce is 1 for them; positive
    // limits are used as given.
    const Case cases[] = {{2, 2}, {0, 1}, {-1, 1}, {3, 3}};
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << "limit " << c.limit);
        // Each pass starts with empty out and fake folders so outputs and run logs from the
        // previous case cannot satisfy its checks.
        QDir(path(QStringLiteral("out"))).removeRecursively();
        QDir(path(QStringLiteral("fake"))).removeRecursively();
        makeQueue(B().copyOutput(converted()).block(), c.limit);
        QList<AudioFile> files;
        for (const char *t : kFiveTracks)
            files.append(track(QString::fromUtf8(t)));
        queue->enqueue(files, mp3(), QUrl::fromLocalFile(path(QStringLiteral("out"))));

        // At once, before any turn of the event loop: the first jobs prepare, the rest wait.
        QList<Status> expected(5, Status::queued);
        for (int i = 0; i < c.atOnce; ++i)
            expected[i] = Status::preparing;
        EXPECT_EQ(statuses(*queue), expected);
        EXPECT_TRUE(queue->isProcessing());
        EXPECT_TRUE(queue->hasActiveJobs());
        EXPECT_EQ(queue->overallProgress(), 0.0);

        ASSERT_TRUE(qvtest::waitUntil([&] { return fake->startedCount() == c.atOnce; }));
        // settle() lets more turns run, so a count that still holds afterwards shows no extra
        // child was started beyond the limit.
        settle();
        EXPECT_EQ(fake->startedCount(), c.atOnce);
        EXPECT_EQ(countOf(*queue, Status::converting), c.atOnce);
        EXPECT_EQ(countOf(*queue, Status::queued), 5 - c.atOnce);

        fake->release();
        ASSERT_TRUE(waitAll(Status::completed));
        EXPECT_EQ(fake->startedCount(), 5);
        // mostAtOnce works over the recorded start and end times, so it catches any overlap above
        // the limit during the whole run, not just at the snapshot above.
        EXPECT_LE(mostAtOnce(fake->runs()), c.atOnce);
        EXPECT_EQ(queue->completedJobs(), 5);
        EXPECT_EQ(queue->overallProgress(), 1.0);
        EXPECT_FALSE(queue->hasActiveJobs());
        EXPECT_FALSE(queue->isProcessing());
        for (int i = 0; i < 5; ++i) {
            SCOPED_TRACE(kFiveResults[i]);
            EXPECT_EQ(destinationOf(i), path(QString::fromUtf8(kFiveResults[i])));
            EXPECT_EQ(qvtest::readFile(destinationOf(i)), qvtest::readFile(converted()));
            EXPECT_EQ(queue->jobs().at(i).progress, 1.0);
        }
        // One run per track; one at a time they run in list order.
        QStringList ran, expectedOrder;
        // Reads the input path that follows -i in each recorded argument list. With more than one
        // slot the start order is not fixed, so both lists are sorted before comparing.
        for (const auto &r : fake->runs())
            ran << r.arguments.value(r.arguments.indexOf(QStringLiteral("-i")) + 1);
        for (const char *t : kFiveTracks)
            expectedOrder << path(QString::fromUtf8(t));
        if (c.atOnce > 1) {
            ran.sort();
            expectedOrder.sort();
        }
        EXPECT_EQ(ran, expectedOrder);
        // The next pass builds a fresh queue through makeQueue, so this one is destroyed first.
        queue.reset();
    }
}

TEST_F(QueueTest, LimitIsReadAgainAtEveryStart)
{
    makeQueue(B().copyOutput(converted()).block(), 2);
    QList<AudioFile> files;
    for (int i = 0; i < 5; ++i)
        files.append(track(QStringLiteral("src/t%1.flac").arg(i)));
    queue->enqueue(files, mp3(), QUrl::fromLocalFile(path(QStringLiteral("out"))));
    ASSERT_TRUE(qvtest::waitUntil([&] { return fake->startedCount() == 2; }));
    // Lowering the limit stops nothing that runs; the next starts follow the new value.
    settings->setMaxParallelConversions(1);
    settle(100);
    EXPECT_EQ(countOf(*queue, Status::converting), 2);
    fake->release();
    ASSERT_TRUE(waitAll(Status::completed));
    const auto runs = fake->runs();
    ASSERT_EQ(runs.size(), 5u);
    // Runs from the third on never overlap, which shows the value 1 was in force at each of those
    // starts.
    EXPECT_EQ(mostAtOnce({runs.begin() + 2, runs.end()}), 1);
    // Both running jobs ended before the third began.
    EXPECT_GE(runs[2].start, std::max(runs[0].end, runs[1].end));
}

TEST_F(QueueTest, RaisedLimitAppliesAtTheNextEnqueue)
{
    makeQueue(B().copyOutput(converted()).block(), 1);
    QList<AudioFile> files;
    for (int i = 0; i < 3; ++i)
        files.append(track(QStringLiteral("src/t%1.flac").arg(i)));
    queue->enqueue(files, mp3(false), QUrl::fromLocalFile(path(QStringLiteral("out"))));
    ASSERT_TRUE(qvtest::waitUntil([&] { return fake->startedCount() == 1; }));
    // Nothing looks at the raised limit until something asks for a start.
    settings->setMaxParallelConversions(3);
    settle(100);
    EXPECT_EQ(statuses(*queue), QList<Status>({Status::converting, Status::queued, Status::queued}));
    // The next enqueue starts the waiting jobs first, in list order, up to the new limit.
    queue->enqueue({track(QStringLiteral("src/t3.flac"))}, mp3(false), QUrl::fromLocalFile(path(QStringLiteral("out"))));
    // The new limit of 3 is filled from the front: the two older waiting jobs become preparing,
    // and the newly added fourth job waits.
    EXPECT_EQ(statuses(*queue),
              QList<Status>({Status::converting, Status::preparing, Status::preparing, Status::queued}));
    ASSERT_TRUE(qvtest::waitUntil([&] { return fake->startedCount() == 3; }));
    fake->release();
    ASSERT_TRUE(waitAll(Status::completed));
    EXPECT_LE(mostAtOnce(fake->runs()), 3);
}

TEST_F(QueueTest, ConvertingFollowsPreparingOneTurnLater)
{
    makeQueue(B().copyOutput(converted()).block(), 1);
    queue->enqueue({track(QStringLiteral("src/a.flac"))}, mp3(), QUrl::fromLocalFile(path(QStringLiteral("out"))));
    // Right after enqueue the job is preparing and no child exists yet; converting comes only once
    // the event loop runs.
    EXPECT_EQ(statuses(*queue), QList<Status>{Status::preparing});
    EXPECT_EQ(fake->startedCount(), 0);
    ASSERT_TRUE(qvtest::waitUntil([&] { return statuses(*queue) == QList<Status>{Status::converting}; }));
    fake->release();
    ASSERT_TRUE(waitAll(Status::completed));
}

TEST_F(QueueTest, FailuresKeepTheirPlaceWithTheErrorText)
{
    struct Case {
        const char *name;
        bool missingProgram;
        B behaviour;
        QString text;
    };
    // An exit status of 1 gives a message with the code and the child's error output, while a
    // missing program gives a fixed text. Both jobs fail the same way and keep their order.
    const Case cases[] = {
        {"ffmpeg ends with status 1", false, B().writeOutput("partial").err(QStringLiteral("Invalid data found")).exit(1),
         QStringLiteral("FFmpeg execution failed with code 1:\nInvalid data found")},
        {"no ffmpeg", true, B(),
         QStringLiteral("The 'ffmpeg' command-line tool is missing. Quorvel requires FFmpeg for conversion and metadata "
                        "editing. Please install it (e.g., 'sudo apt install ffmpeg') or place it beside the application.")},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        QDir(path(QStringLiteral("fake"))).removeRecursively();
        // Points the queue at a path where no program exists.
        if (c.missingProgram)
            makeQueueWith({{path(QStringLiteral("nowhere/ffmpeg")), true}}, 2);
        else
            makeQueue(c.behaviour, 2);
        queue->enqueue({track(QStringLiteral("src/a.flac")), track(QStringLiteral("src/b.flac"))}, mp3(false),
                       QUrl::fromLocalFile(path(QStringLiteral("out"))));
        ASSERT_TRUE(waitAll(Status::failed));
        for (const ConversionJob &j : queue->jobs()) {
            // Each failed job keeps progress at 0 and leaves no file at its destination, even
            // though the failing fake wrote 'partial' output.
            EXPECT_EQ(j.errorDescription, std::optional<QString>(c.text));
            EXPECT_EQ(j.progress, 0.0);
            EXPECT_FALSE(QFile::exists(j.destinationURL.toLocalFile()));
        }
        // Failed jobs count in the divisor and stay on clearCompleted.
        EXPECT_EQ(queue->overallProgress(), 0.0);
        // clearCompleted leaves failed jobs in place, so both remain. overallProgress counts them
        // in the divisor and stays 0 because none completed.
        queue->clearCompleted();
        EXPECT_EQ(queue->jobs().size(), 2);
        EXPECT_FALSE(queue->hasActiveJobs());
        queue.reset();
    }
}

TEST_F(QueueTest, ArgumentListOfAnMp3At320And44100WithTagsAndNoArtwork)
{
    makeQueue(B().copyOutput(converted()), 1);
    ConversionSettings s = mp3();
    s.bitrate = ConversionSettings::BitrateMode::constant(320);
    s.sampleRate = ConversionSettings::SampleRate::hz44100;
    s.channels = ConversionSettings::ChannelLayout::original;
    s.preserveMetadata = true;
    s.preserveArtwork = false;
    const AudioFile t = track(QStringLiteral("src/song name.flac"));
    queue->enqueue({t}, s, QUrl::fromLocalFile(path(QStringLiteral("out"))));
    ASSERT_TRUE(waitAll(Status::completed));
    const auto runs = fake->runs();
    ASSERT_EQ(runs.size(), 1u);
    const QStringList a = runs[0].arguments;
    // Sixteen arguments: fifteen fixed ones, then the output path last. The list matches the
    // settings: 320k, 44100, -map_metadata 0 for kept tags, -vn for dropped artwork, and no
    // channel option for the original layout.
    ASSERT_EQ(a.size(), 16);
    EXPECT_EQ(a.mid(0, 15),
              QStringList({QStringLiteral("-hide_banner"), QStringLiteral("-loglevel"), QStringLiteral("level+info"),
                           QStringLiteral("-i"), path(QStringLiteral("src/song name.flac")), QStringLiteral("-codec:a"),
                           QStringLiteral("libmp3lame"), QStringLiteral("-b:a"), QStringLiteral("320k"), QStringLiteral("-ar"),
                           QStringLiteral("44100"), QStringLiteral("-map_metadata"), QStringLiteral("0"), QStringLiteral("-vn"),
                           QStringLiteral("-y")}));
    // The output is a fresh file in the user's temporary folder with the format's extension,
    // moved to the destination afterwards.
    EXPECT_EQ(QFileInfo(a[15]).absolutePath(), tmp.path());
    EXPECT_EQ(QFileInfo(a[15]).suffix(), QStringLiteral("mp3"));
    // Once the job completes, the temporary output has been moved, so nothing remains at its path
    // and the destination holds the fake's copied output.
    EXPECT_FALSE(QFile::exists(a[15]));
    EXPECT_EQ(qvtest::readFile(path(QStringLiteral("out/song name.mp3"))), qvtest::readFile(converted()));
}

TEST_F(QueueTest, RealFFmpegConvertsEveryFormatIntoTheFolderTree)
{
    // Uses the real ffmpeg program. Each format is enqueued for the same two tracks in mono, so
    // the queue holds two jobs per format.
    makeQueueWith({{qvtest::ffmpegProgram(), true}}, 2);
    const QList<AudioFile> files{track(QStringLiteral("src/A/one.flac")), track(QStringLiteral("src/B/two.flac"))};
    for (const ConversionSettings::OutputFormat format : allOutputFormats()) {
        ConversionSettings s = mp3();
        s.outputFormat = format;
        s.channels = ConversionSettings::ChannelLayout::mono;
        queue->enqueue(files, s, QUrl::fromLocalFile(path(QStringLiteral("out"))));
    }
    ASSERT_TRUE(waitAll(Status::completed, std::chrono::seconds(120)));
    for (const ConversionJob &j : queue->jobs()) {
        SCOPED_TRACE(j.destinationURL.toLocalFile().toStdString());
        EXPECT_TRUE(j.destinationURL.toLocalFile().startsWith(path(QStringLiteral("out/A/one."))) ||
                    j.destinationURL.toLocalFile().startsWith(path(QStringLiteral("out/B/two."))));
        // Each output must be decodable, with a length within 0.06 s of half a second.
        const std::optional<double> seconds = qv::audioDurationSeconds(j.destinationURL.toLocalFile());
        ASSERT_TRUE(seconds.has_value());
        EXPECT_NEAR(*seconds, 0.5, 0.06);
    }
    // After all runs, no temporary file, hidden ones included, may remain in the temporary folder.
    EXPECT_EQ(QDir(tmp.path()).entryList(QDir::Files | QDir::Hidden | QDir::NoDotAndDotDot), QStringList());
}
