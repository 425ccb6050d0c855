/*
 * Builds a library screen on a real view model over fake services, so the screen's tests share one
 * setup. SetUp wires a temporary settings folder, a Russian localization, a fake world whose tags
 * come from file names, a conversion queue whose fake converter is set to exit with status 1, and
 * hooks that record file-manager reveals and answer destination prompts with the out folder. Tests
 * call importTen, then makeView, then activate when they need focus. The helpers map library
 * indexes to ids, table rows and points. TearDown destroys the view first and waits for the queue
 * to go idle before releasing the model.
 */
#pragma once

// A library screen over a real view model on fake services, shared by the screen's tests.

#include "App/AppSettings.h"
#include "UI/Appearance.h"
#include "support/app/ViewModelFakes.h"
#include "Core/Services/AudioConversionEngine.h"
#include "Features/Conversion/ViewModel/ConversionQueueViewModel.h"
#include "Features/Library/ViewModel/ConversionStart.h"
#include "UI/FileManagerReveal.h"
#include "Features/Library/LibraryToolbarView.h"
#include "Features/Library/LibraryView.h"
#include "Features/Library/TrackListView.h"
#include "Features/Library/TrackTableModel.h"
#include "Platform/FileUrl.h"
#include "Platform/UserDefaults.h"
#include "UI/Controls.h"
#include "Core/Localization/Localization.h"
#include "support/AsyncTest.h"
#include "support/FFmpegFake.h"

#include <gtest/gtest.h>

#include <QAbstractItemModelTester>
#include <QApplication>
#include <QDir>
#include <QLineEdit>
#include <QMouseEvent>
#include <QTemporaryDir>
#include <QTest>

#include <memory>
#include <vector>
#include <optional>

namespace qvtest {

class LibraryScreenFixture : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(dir.isValid());
        qv::StyledButton::setAnimationsEnabled(false);
        qv::Appearance::shared().setMode(qv::AppearanceMode::dark);
        defaults = std::make_shared<qv::UserDefaults>(dir.filePath(QStringLiteral("defaults.conf")));
        loc = std::make_unique<qv::Localization>(defaults);
        loc->setLang(qv::AppLanguage::ru);
        auto world = std::make_shared<FakeWorld>();
        // Titles come from the file name up to its first dot, so /m/A/alpha3.mp3 gets "Song
        // alpha3"; every track gets artist "Artist".
        world->tagsFor = [](const QUrl &url) {
            qv::AudioMetadata tags;
            tags.title = QStringLiteral("Song ") + qv::lastPathComponent(url).section(QLatin1Char('.'), 0, 0);
            tags.artist = QStringLiteral("Artist");
            return tags;
        };
        h = std::make_unique<Harness>(world, true);
        // Later steps need the restored library state before any import, so the test stops here if
        // that wait fails.
        ASSERT_TRUE(h->waitRestored());
        settings = std::make_unique<qv::AppSettings>(
            std::make_shared<qv::UserDefaults>(dir.filePath(QStringLiteral("settings.conf"))), 8);
        // Every conversion fails at once: the tests look at what was queued.
        QDir().mkpath(dir.filePath(QStringLiteral("fake")));
        fake = std::make_unique<FFmpegFake>(dir.filePath(QStringLiteral("fake")), FFmpegFake::Behaviour().exit(1));
        auto engine = std::make_shared<qv::AudioConversionEngine>(
            std::vector<qv::FFmpegCommandRunner::Candidate>{{fake->program(), true}});
        queue = std::make_unique<qv::ConversionQueueViewModel>(*settings, engine);
        // Each reveal request is appended as one list, so tests can count the requests and check
        // the URLs each one carried.
        qv::setFileManagerRevealer([this](const QList<QUrl> &urls) { revealed.append(urls); });
        QDir().mkpath(dir.filePath(QStringLiteral("out")));
        // Stands in for the folder picker: it counts each question and answers at once with an
        // accepted reply naming the out folder created just above.
        qv::setDestinationFolderPanel([this](const qv::DestinationFolderRequest &, const qv::DestinationFolderReply &reply) {
            ++folderQuestions;
            reply(qv::DestinationFolderAnswer{true, QUrl::fromLocalFile(dir.filePath(QStringLiteral("out")))});
        });
    }

    void TearDown() override
    {
        // The view is built over the model, the queue and the localization, so it goes first; the
        // queue must then drain its failing jobs before it and the harness are freed.
        view.reset();
        if (queue) {
            EXPECT_TRUE(waitUntil([&] { return !queue->hasActiveJobs(); }));
        }
        // Both hooks capture this fixture, so they are cleared before the fixture is destroyed.
        qv::setFileManagerRevealer({});
        qv::setDestinationFolderPanel({});
        queue.reset();
        h.reset();
    }

    // Ten tracks: alpha0 … alpha4 under /m/A, beta5 … beta9 under /m/B.
    void importTen()
    {
        QList<QUrl> urls;
        for (int i = 0; i < 10; ++i)
            urls.append(fileURL(i < 5 ? QStringLiteral("/m/A/alpha%1.mp3").arg(i) : QStringLiteral("/m/B/beta%1.mp3").arg(i)));
        ASSERT_TRUE(h->importAndWait(urls));
        ASSERT_EQ(h->model->library().size(), 10);
        QApplication::processEvents();
    }

    // Builds the view over the harness model, the queue and the localization; a folder, when
    // given, goes to the view's constructor, and the size defaults to 1100 by 800.
    void makeView(std::optional<QUrl> folder = std::nullopt, QSize size = QSize(1100, 800))
    {
        view = std::make_unique<qv::LibraryView>(*h->model, *queue, *loc, folder);
        // Checks the view's table model for consistency for as long as the tester lives, and
        // aborts the test on the first violation.
        tester = std::make_unique<QAbstractItemModelTester>(&list()->model(),
                                                            QAbstractItemModelTester::FailureReportingMode::Fatal);
        view->resize(size);
        view->show();
        QApplication::processEvents();
    }

    void activate()
    {
        QApplication::processEvents();
        view->activateWindow();
        QApplication::setActiveWindow(view.get());
        // Keyboard tests need the view to be the active window, so the test stops if it never
        // becomes active.
        ASSERT_TRUE(QTest::qWaitForWindowActive(view.get()));
    }

    qv::TrackListView *list() const { return view->trackList(); }
    qv::TrackTable *table() const { return list()->table(); }
    qv::TrackTableModel &model() const { return list()->model(); }
    QUuid id(int libraryIndex) const { return h->model->library().at(libraryIndex).id; }
    // The table's rows need not follow library order, so a library index is mapped to its row
    // through the track's id.
    int row(int libraryIndex) const { return model().rowOf(id(libraryIndex)); }
    // The centre of column 2 of row r, in viewport coordinates, ready for pointer events.
    QPoint rowPoint(int r) const { return table()->visualRect(model().index(r, 2)).center(); }
    // The pointer moving over a point of the rows (no button held).
    void hover(const QPoint &at)
    {
        // Carries the viewport-local position and its global mapping, as a real move event would.
        QMouseEvent move(QEvent::MouseMove, QPointF(at), QPointF(table()->viewport()->mapToGlobal(at)), Qt::NoButton,
                         Qt::NoButton, Qt::NoModifier);
        QApplication::sendEvent(table()->viewport(), &move);
        QApplication::processEvents();
    }
    void search(const QString &text)
    {
        view->toolbar()->searchEdit()->setText(text);
        QApplication::processEvents();
    }
    void select(const std::vector<int> &tracks, std::optional<int> anchor)
    {
        QSet<QUuid> ids;
        for (int t : tracks)
            ids.insert(id(t));
        h->model->setSelectedAudioFileIDs(ids);
        // A null anchor clears the last selected track; for example, select({1, 3}, std::nullopt)
        // selects two tracks with no anchor.
        h->model->setLastSelectedTrackID(anchor ? std::optional<QUuid>(id(*anchor)) : std::nullopt);
    }
    QSet<QUuid> ids(const std::vector<int> &tracks) const
    {
        QSet<QUuid> out;
        for (int t : tracks)
            out.insert(id(t));
        return out;
    }

    QTemporaryDir dir;
    std::shared_ptr<qv::UserDefaults> defaults;
    std::unique_ptr<qv::Localization> loc;
    std::unique_ptr<Harness> h;
    std::unique_ptr<qv::AppSettings> settings;
    std::unique_ptr<FFmpegFake> fake;
    std::unique_ptr<qv::ConversionQueueViewModel> queue;
    std::unique_ptr<qv::LibraryView> view;
    std::unique_ptr<QAbstractItemModelTester> tester;
    QList<QList<QUrl>> revealed;
    int folderQuestions = 0;
};

} // namespace qvtest
