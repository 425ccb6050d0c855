/*
 * Checks the questions the main window asks before it closes, with Russian text over the shared
 * MainObjects. Each test first puts the app in a state that must hold up the quit, either
 * conversions running behind a blocking fake converter or a library whose save keeps failing. It
 * then closes the window and answers the alert by clicking its buttons, found by object name.
 * TearDown cancels any remaining conversions and waits for them to stop before the window and the
 * objects it borrows go away, and only then releases the fake converter.
 */
#include "MainScreensSupport.h"

#include "Features/Main/MainWindow.h"
#include "support/AsyncTest.h"
#include "support/FFmpegFake.h"
#include "support/Fixtures.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QMessageBox>
#include <QPushButton>
#include <QTest>

using namespace qv;
using namespace std::chrono_literals;

namespace {

class QuitQuestions : public ::testing::Test {
protected:
    // The window borrows the model, queue, player, localization and settings from objects, so it
    // must be reset before objects is.
    void openWindow()
    {
        window = std::make_unique<MainWindow>(objects->model(), *objects->queue, *objects->player, *objects->loc,
                                              *objects->settings, importers);
        window->show();
        QApplication::setActiveWindow(window.get());
        // Exposure is enough here: the alerts are read and clicked directly, not through keyboard
        // focus.
        ASSERT_TRUE(QTest::qWaitForWindowExposed(window.get()));
    }
    // ASSERT failures leave only this helper, so a caller carries on after a missing alert or
    // button; buttons are found by object name so the test does not depend on localized labels.
    static void click(QMessageBox *alert, const char *button)
    {
        ASSERT_NE(alert, nullptr);
        auto *b = alert->findChild<QPushButton *>(QString::fromLatin1(button));
        ASSERT_NE(b, nullptr) << button;
        b->click();
    }
    void TearDown() override
    {
        // Conversions are cancelled and drained first, so none finishes into a window or objects
        // that are being destroyed.
        if (objects && objects->queue) {
            objects->queue->cancelAll();
            EXPECT_TRUE(qvtest::waitUntil([&] { return !objects->queue->hasActiveJobs(); }, 30s));
        }
        window.reset();
        objects.reset();
        if (fake)
            fake->release();
    }

    qvtest::FakeImporters importers;
    std::unique_ptr<qvtest::MainObjects> objects = std::make_unique<qvtest::MainObjects>();
    std::unique_ptr<MainWindow> window;
    std::unique_ptr<qvtest::FFmpegFake> fake;
};

} // namespace

// Closing the window while conversions run asks first; staying keeps them running, agreeing
// stops them and closes.
TEST_F(QuitQuestions, ClosingDuringConversionsAsksFirst)
{
    // The restore finishes before the queue is replaced, and the new queue is in place before
    // openWindow, so the window binds to the queue that runs the fake.
    ASSERT_TRUE(objects->harness->waitRestored());
    fake = std::make_unique<qvtest::FFmpegFake>(objects->dir.path(), qvtest::FFmpegFake::Behaviour().block());
    // The engine's only candidate runs the fake, which was built to block, so the jobs stay active
    // until they are cancelled.
    objects->queue = std::make_unique<ConversionQueueViewModel>(
        *objects->settings,
        std::make_shared<AudioConversionEngine>(std::vector<FFmpegCommandRunner::Candidate>{{fake->program(), true}}));
    QList<AudioFile> tracks;
    // Two input files in the temporary directory give two queued jobs, the count the alert
    // reports.
    for (const char *name : {"a.flac", "b.flac"}) {
        AudioFile track;
        track.id = QUuid::createUuid();
        const QString path = objects->dir.path() + u'/' + QLatin1String(name);
        ASSERT_TRUE(qvtest::writeFile(path, "not really audio"));
        track.url = QUrl::fromLocalFile(path);
        tracks.append(track);
    }
    ConversionSettings settings;
    settings.outputFormat = ConversionSettings::OutputFormat::mp3;
    objects->queue->enqueue(tracks, settings, QUrl::fromLocalFile(objects->dir.path() + QStringLiteral("/out")));
    // Waiting for a job to start ensures the close sees active work, not just a queued list.
    ASSERT_TRUE(qvtest::waitUntil([&] { return fake->startedCount() >= 1; }, 30s));
    openWindow();

    // A close with active jobs is refused and replaced by the alert, whose text counts 2
    // unfinished conversions.
    window->close();
    EXPECT_TRUE(window->isVisible());
    ASSERT_NE(window->stopConversionsAlert(), nullptr);
    EXPECT_EQ(window->stopConversionsAlert()->informativeText(),
              QStringLiteral("Конвертаций ещё не завершено: 2. Если выйти сейчас, они будут прерваны, а их файлы не "
                             "будут созданы."));
    click(window->stopConversionsAlert(), "stopConversionsStayButton");
    // The alert goes away on a later turn after the click, hence the wait before the window is
    // checked.
    ASSERT_TRUE(qvtest::waitUntil([&] { return window->stopConversionsAlert() == nullptr; }, 30s));
    EXPECT_TRUE(window->isVisible());
    EXPECT_TRUE(objects->queue->hasActiveJobs());

    window->close();
    ASSERT_NE(window->stopConversionsAlert(), nullptr);
    // Quitting stops the jobs and closes the window; both happen later, so each is waited for.
    click(window->stopConversionsAlert(), "stopConversionsQuitButton");
    EXPECT_TRUE(qvtest::waitUntil([&] { return !window->isVisible(); }, 30s));
    EXPECT_TRUE(qvtest::waitUntil([&] { return !objects->queue->hasActiveJobs(); }, 30s));
}

// A library that cannot be saved holds the close: the quit saves once more and, when that fails
// too, asks with the cause named; the user may stay or quit without saving.
TEST_F(QuitQuestions, AnUnsavedLibraryAsksBeforeQuitting)
{
    // Both answers run in one test; each pass rebuilds objects and window so the second pass
    // starts with its save count back at zero.
    for (const bool quits : {false, true}) {
        SCOPED_TRACE(quits ? "quits" : "stays");
        // Window before objects, since the window references members of objects.
        window.reset();
        objects.reset();
        objects = std::make_unique<qvtest::MainObjects>();
        // Before the restore, which starts on a later turn.
        objects->world->stored = LibraryPersistenceSnapshot{
            {}, {qvtest::savedTrack(QStringLiteral("/m/a.mp3")), qvtest::savedTrack(QStringLiteral("/m/b.mp3"))}};
        ASSERT_TRUE(objects->harness->waitRestored());
        openWindow();
        // Saves fail only from here on, so the restore above is unaffected.
        objects->world->saveFails = true;
        objects->model().setSelectedAudioFileIDs({objects->model().library()[0].id});
        // Removing a track triggers the first save; saveCalls == 1 with the library still unsaved
        // shows that this save failed.
        objects->model().removeSelectedTracks();
        ASSERT_TRUE(qvtest::waitUntil(
            [&] { return objects->world->saveCalls == 1 && objects->model().isLibraryUnsaved(); }, 30s));

        window->close();
        // The close tries one more save before asking, so the alert appears only on a later turn.
        ASSERT_TRUE(qvtest::waitUntil([&] { return window->unsavedLibraryAlert() != nullptr; }, 30s));
        EXPECT_EQ(objects->world->saveCalls, 2) << "the quit saves once more";
        EXPECT_TRUE(window->isVisible());
        // The informative text names the cause of the failed save, in Russian.
        EXPECT_EQ(window->unsavedLibraryAlert()->informativeText(),
                  QStringLiteral("Не удалось сохранить библиотеку: на диске нет свободного места. Если выйти сейчас, "
                                 "последние изменения библиотеки будут потеряны."));
        // Another close while asked changes nothing.
        window->close();
        EXPECT_TRUE(window->isVisible());
        click(window->unsavedLibraryAlert(), quits ? "unsavedLibraryQuitButton" : "unsavedLibraryStayButton");
        if (quits) {
            EXPECT_TRUE(qvtest::waitUntil([&] { return !window->isVisible(); }, 30s));
        } else {
            ASSERT_TRUE(qvtest::waitUntil([&] { return window->unsavedLibraryAlert() == nullptr; }, 30s));
            EXPECT_TRUE(window->isVisible());
            // Staying leaves the model out of its quitting state.
            EXPECT_FALSE(objects->model().isQuitting());
        }
    }
}
