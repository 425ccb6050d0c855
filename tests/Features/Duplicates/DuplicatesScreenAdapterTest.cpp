#include "UI/Appearance.h"
#include "support/app/ViewModelFakes.h"
#include "Features/Duplicates/DuplicatesScreen.h"
#include "Features/Duplicates/DuplicatesView.h"
#include "Platform/FileUrl.h"
#include "support/AsyncTest.h"

#include <gtest/gtest.h>

#include <cerrno>

#include <QApplication>
#include <QDir>
#include <QAbstractButton>
#include <QFile>
#include <QMessageBox>
#include <QPointer>
#include <QTemporaryDir>
#include <QTest>

using namespace qv;
using qvtest::Harness;

namespace {

// The duplicates screen bound to a view model over fake services, with a fake Trash. The
// tracks are real files of different sizes, so a move that fails leaves them where they are. Titles are
// "Song " and the first letter of the file name: a1, a2 and b1, b2 form two groups of two.
class DuplicatesScreenAdapter : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(dir.isValid());
        Appearance::shared().setMode(AppearanceMode::dark);
        Localization::shared().setLang(AppLanguage::ru);
        auto world = std::make_shared<qvtest::FakeWorld>();
        world->tagsFor = [](const QUrl &url) {
            AudioMetadata tags;
            tags.title = QStringLiteral("Song ") + lastPathComponent(url).left(1).toUpper();
            tags.artist = QStringLiteral("Artist A");
            return tags;
        };
        h = std::make_unique<Harness>(world, true);
        ASSERT_TRUE(h->waitRestored());
        QList<QUrl> urls;
        // Sizes differ, so no two tracks form a group by size alone.
        int size = 1;
        for (const char *name : {"a1.mp3", "a2.mp3", "b1.mp3", "b2.mp3"}) {
            const QString path = dir.filePath(QString::fromLatin1(name));
            QFile f(path);
            ASSERT_TRUE(f.open(QIODevice::WriteOnly));
            f.write(QByteArray(size++, 'x'));
            urls << QUrl::fromLocalFile(path);
        }
        ASSERT_TRUE(h->importAndWait(urls));
        ASSERT_TRUE(qvtest::waitUntil([&] { return h->model->duplicateGroups().size() == 2; }));

        screen.reset(makeDuplicatesScreen(*h->model));
        view = qobject_cast<DuplicatesView *>(screen.get());
        ASSERT_NE(view, nullptr);
        screen->resize(700, 500);
        screen->show();
        ASSERT_TRUE(qvtest::waitUntil([&] { return view->isSettled(); }));
    }

    void TearDown() override
    {
        screen.reset();
        h.reset();
    }

    std::optional<ShownDuplicateRow> rowNamed(const QString &name) const
    {
        for (const ShownDuplicateRow &r : view->rows())
            if (r.fileName == name)
                return r;
        return std::nullopt;
    }

    void trash(const QString &name)
    {
        const std::optional<ShownDuplicateRow> r = rowNamed(name);
        ASSERT_TRUE(r.has_value()) << name.toStdString();
        QTest::mouseClick(view->listView()->viewport(), Qt::LeftButton, {}, r->trashRect.center());
        QApplication::processEvents();
    }

    // Waits (bounded) until the screen shows this many groups.
    bool waitGroups(qsizetype n)
    {
        return qvtest::waitUntil([&] {
            QApplication::processEvents();
            return h->model->duplicateGroups().size() == n && view->isSettled() && view->groupHeadings().size() == n;
        });
    }

    QTemporaryDir dir;
    std::unique_ptr<Harness> h;
    std::unique_ptr<QWidget> screen;
    DuplicatesView *view = nullptr;
};

TEST_F(DuplicatesScreenAdapter, ShowsTheViewModelsGroupsAndTrashingEmptiesThemOneByOne)
{
    EXPECT_EQ(view->groupHeadings(),
              (QStringList{QStringLiteral("Artist A \u2014 Song A"), QStringLiteral("Artist A \u2014 Song B")}));
    ASSERT_EQ(view->rows().size(), 4);
    EXPECT_FALSE(view->isShowingEmptyState());

    // Trashing one of a group of two: the file goes to the Trash, the track leaves the library
    // and the whole group leaves the screen.
    trash(QStringLiteral("a1"));
    ASSERT_TRUE(waitGroups(1));
    EXPECT_EQ(h->world->trashed, QList<QByteArray>{QFile::encodeName(dir.filePath(QStringLiteral("a1.mp3")))});
    EXPECT_EQ(h->model->library().size(), 3);
    EXPECT_EQ(view->groupHeadings(), QStringList{QStringLiteral("Artist A \u2014 Song B")});
    EXPECT_FALSE(rowNamed(QStringLiteral("a2")).has_value());
    ASSERT_EQ(view->rows().size(), 2);

    // The last group gives way to the empty state.
    trash(QStringLiteral("b2"));
    ASSERT_TRUE(waitGroups(0));
    EXPECT_TRUE(view->isShowingEmptyState());
    EXPECT_TRUE(view->rows().isEmpty());
    EXPECT_EQ(h->model->library().size(), 2);
}

TEST_F(DuplicatesScreenAdapter, FailingTrashKeepsTheTrackAndItsGroup)
{
    h->world->trashError = QStringLiteral("Permission denied");
    trash(QStringLiteral("b1"));
    // Give a recompute the chance to arrive, should one have been started.
    QTest::qWait(200);
    QApplication::processEvents();
    EXPECT_TRUE(h->world->trashed.isEmpty());
    EXPECT_TRUE(QFile::exists(dir.filePath(QStringLiteral("b1.mp3"))));
    EXPECT_EQ(h->model->library().size(), 4);
    EXPECT_EQ(h->model->duplicateGroups().size(), 2);
    EXPECT_EQ(view->groupHeadings().size(), 2);
    EXPECT_TRUE(rowNamed(QStringLiteral("b1")).has_value());

    // The failure is said on this screen, with the system's reason in the interface language,
    // until the user closes it.
    ASSERT_TRUE(qvtest::waitUntil([&] { return view->errorAlert() && view->errorAlert()->isVisible(); }));
    EXPECT_EQ(view->errorAlert()->informativeText(),
              QStringLiteral("Не удалось переместить трек в Корзину: Доступ запрещён"));
    EXPECT_EQ(view->errorAlert()->text(), QStringLiteral("Ошибка библиотеки"));
    ASSERT_NE(view->errorAlert()->escapeButton(), nullptr);
    view->errorAlert()->escapeButton()->click();
    ASSERT_TRUE(qvtest::waitUntil([&] { return !h->model->isLibraryErrorPresented() && !view->errorAlert(); }));

    // Once the Trash works again the same button does its job.
    h->world->trashError.reset();
    trash(QStringLiteral("b1"));
    ASSERT_TRUE(waitGroups(1));
    EXPECT_EQ(view->groupHeadings(), QStringList{QStringLiteral("Artist A \u2014 Song A")});
}

// The Trash's own sentence reaches the alert as data and is said in the interface language.
TEST_F(DuplicatesScreenAdapter, TheTrashsOwnSentenceIsSaidInTheInterfaceLanguage)
{
    const ServiceMessage unusable{.sentence = ServiceMessage::Sentence::cannotUseTrashFolder,
                                  .item = QStringLiteral("/home/u/.local/share/Trash"),
                                  .systemError = ENOTDIR};
    h->world->trashError = unusable.english();
    h->world->trashErrorMessage = unusable;
    trash(QStringLiteral("b1"));
    ASSERT_TRUE(qvtest::waitUntil([&] { return view->errorAlert() && view->errorAlert()->isVisible(); }));
    EXPECT_EQ(view->errorAlert()->informativeText(),
              QStringLiteral("Не удалось переместить трек в Корзину: Не удалось использовать папку Корзины "
                             "«/home/u/.local/share/Trash»: Это не папка"));
    view->errorAlert()->escapeButton()->click();
    ASSERT_TRUE(qvtest::waitUntil([&] { return !h->model->isLibraryErrorPresented() && !view->errorAlert(); }));
}

TEST_F(DuplicatesScreenAdapter, TheBindingLivesAsLongAsTheScreen)
{
    QPointer<DuplicatesModel> model = view->findChild<DuplicatesModel *>();
    ASSERT_FALSE(model.isNull());
    screen.reset();
    EXPECT_TRUE(model.isNull());
    // The view model goes on without the screen.
    h->model->moveTrackToTrash(h->model->library().first().id);
    EXPECT_TRUE(qvtest::waitUntil([&] { return h->model->duplicateGroups().size() == 1; }));
}

} // namespace
