#include "LibraryTestHarness.h"

#include "Features/Library/TrackRowDelegate.h"
#include "Features/Library/TrackRowFormat.h"
#include "UI/RowContentCache.h"
#include "UI/Theme.h"
#include "WidgetProbe.h"
#include "support/Fifo.h"
#include "support/TagWriterFixtures.h"

#include <QBuffer>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMessageBox>
#include <QPushButton>
#include <QPaintEvent>
#include <QScopeGuard>
#include <QScrollBar>
#include <QSignalSpy>
#include <QThread>

#include <functional>
#include <future>
#include <mutex>
#include <vector>

using namespace qv;
using qvtest::LibraryScreenFixture;

namespace {

class TrackTableTest : public LibraryScreenFixture {
protected:
    void SetUp() override
    {
        LibraryScreenFixture::SetUp();
        importTen();
        makeView();
    }

    void click(int track, Qt::KeyboardModifiers modifiers)
    {
        const int r = row(track);
        ASSERT_GE(r, 0) << "track " << track << " is not shown";
        QTest::mouseClick(table()->viewport(), Qt::LeftButton, modifiers, rowPoint(r));
    }

    QStringList menuTexts(QMenu *menu) const
    {
        QStringList out;
        for (QAction *a : menu->actions())
            out.append(a->isSeparator() ? QStringLiteral("|") : a->text());
        return out;
    }

    QAction *menuAction(QMenu *menu, TrackRow::MenuItem item) const
    {
        const QString text = loc->text(TrackRow::menuKey(item));
        for (QAction *a : menu->actions())
            if (!a->isSeparator() && a->text() == text)
                return a;
        return nullptr;
    }

    void trigger(int track, TrackRow::MenuItem item)
    {
        std::unique_ptr<QMenu> menu(list()->menuForRow(row(track)));
        ASSERT_TRUE(menu);
        QAction *action = menuAction(menu.get(), item);
        ASSERT_TRUE(action);
        action->trigger();
        QApplication::processEvents();
    }
};

TEST_F(TrackTableTest, ClicksByModifiersOnSelectionAndAnchor)
{
    struct Case {
        const char *what;
        QString search;
        Qt::KeyboardModifiers modifiers;
        int clicked;
        std::vector<int> selected;
        std::optional<int> anchor;
        std::vector<int> wantSelected;
        std::optional<int> wantAnchor;
    };
    const Qt::KeyboardModifiers none = Qt::NoModifier, ctrl = Qt::ControlModifier, shift = Qt::ShiftModifier;
    const std::vector<Case> cases = {
        {"plain click replaces", {}, none, 3, {1, 2}, 1, {3}, 3},
        {"ctrl adds and anchors", {}, ctrl, 3, {1}, 1, {1, 3}, 3},
        {"ctrl on a selected track removes, anchor stays", {}, ctrl, 1, {1, 3}, 3, {3}, 3},
        {"shift adds the range", {}, shift, 5, {2}, 2, {2, 3, 4, 5}, 5},
        {"shift upwards", {}, shift, 1, {4}, 4, {1, 2, 3, 4}, 1},
        {"shift without an anchor selects the track alone", {}, shift, 2, {}, std::nullopt, {2}, 2},
        {"ctrl and shift together toggle", {}, ctrl | shift, 4, {1}, 1, {1, 4}, 4},
        {"anchor at 2 with 9 selected keeps 9", {}, shift, 5, {9}, 2, {2, 3, 4, 5, 9}, 5},
        {"shift with the anchor hidden by the search", QStringLiteral("beta"), shift, 7, {1}, 1, {7}, 7},
        {"shift in the filtered rows", QStringLiteral("beta"), shift, 8, {5}, 5, {5, 6, 7, 8}, 8},
    };
    for (const Case &c : cases) {
        search(c.search);
        select(c.selected, c.anchor);
        click(c.clicked, c.modifiers);
        EXPECT_EQ(h->model->selectedAudioFileIDs(), ids(c.wantSelected)) << c.what;
        EXPECT_EQ(h->model->lastSelectedTrackID(), std::optional<QUuid>(id(*c.wantAnchor))) << c.what;
    }
}

TEST_F(TrackTableTest, EachClickAndEachClearingIsOneSelectionChange)
{
    struct Case {
        const char *what;
        std::vector<int> selected;
        std::optional<int> anchor;
        std::function<void()> act;
    };
    const std::vector<Case> cases = {
        {"plain click", {1, 2}, 1, [&] { click(3, Qt::NoModifier); }},
        {"ctrl click", {1}, 1, [&] { click(3, Qt::ControlModifier); }},
        {"shift click", {2}, 2, [&] { click(5, Qt::ShiftModifier); }},
        {"edit metadata from the menu", {1, 2}, 1, [&] { trigger(4, TrackRow::MenuItem::editMetadata); }},
        {"deselect all from the menu", {1, 2}, 1, [&] { trigger(1, TrackRow::MenuItem::deselectAll); }},
        {"the toolbar's deselect button", {1, 2}, 1, [&] { view->toolbar()->deselectButton()->click(); }},
    };
    for (const Case &c : cases) {
        select(c.selected, c.anchor);
        QApplication::processEvents();
        QSignalSpy changes(h->model.get(), &AppViewModel::selectionChanged);
        c.act();
        EXPECT_EQ(changes.size(), 1) << c.what;
    }
}

TEST_F(TrackTableTest, DoubleClickAndPlayItemRequestPlaybackEveryTime)
{
    QSignalSpy requests(h->model.get(), &AppViewModel::playbackRequested);
    select({1, 2}, 1);
    QTest::mouseDClick(table()->viewport(), Qt::LeftButton, Qt::NoModifier, rowPoint(row(4)));
    EXPECT_EQ(h->model->selectedAudioFileIDs(), ids({4}));
    ASSERT_EQ(requests.size(), 1);
    EXPECT_EQ(requests.last().at(0).value<std::optional<QUuid>>(), std::optional<QUuid>(id(4)));
    EXPECT_EQ(h->model->requestedPlaybackTrackID(), std::optional<QUuid>(id(4)));

    // The same track again, by double click and from the menu: each is a new request.
    QTest::mouseDClick(table()->viewport(), Qt::LeftButton, Qt::NoModifier, rowPoint(row(4)));
    trigger(4, TrackRow::MenuItem::play);
    EXPECT_EQ(requests.size(), 3);
    for (const QList<QVariant> &r : requests)
        EXPECT_EQ(r.at(0).value<std::optional<QUuid>>(), std::optional<QUuid>(id(4)));
}

TEST_F(TrackTableTest, ContextMenuTextsOrderAndEnableRules)
{
    const QStringList russian = {
        QStringLiteral("Играть"), QStringLiteral("Показать в файловом менеджере"), QStringLiteral("|"),
        QStringLiteral("Конвертировать"), QStringLiteral("Изменить метаданные"), QStringLiteral("|"),
        QStringLiteral("Выбрать всё"), QStringLiteral("Снять выделение"), QStringLiteral("|"),
        QStringLiteral("Убрать из библиотеки")};
    const QStringList english = {QStringLiteral("Play"),
                                 QStringLiteral("Reveal in File Manager"),
                                 QStringLiteral("|"),
                                 QStringLiteral("Convert"),
                                 QStringLiteral("Edit Metadata"),
                                 QStringLiteral("|"),
                                 QStringLiteral("Select All"),
                                 QStringLiteral("Deselect All"),
                                 QStringLiteral("|"),
                                 QStringLiteral("Remove from Library")};
    for (const auto &[language, texts] : {std::pair{AppLanguage::ru, russian}, std::pair{AppLanguage::en, english}}) {
        loc->setLang(language);
        for (bool anySelected : {false, true}) {
            select(anySelected ? std::vector<int>{2} : std::vector<int>{}, std::nullopt);
            std::unique_ptr<QMenu> menu(list()->menuForRow(row(3)));
            ASSERT_TRUE(menu);
            EXPECT_EQ(menuTexts(menu.get()), texts);
            for (QAction *a : menu->actions()) {
                if (a->isSeparator())
                    continue;
                const bool isDeselect = a->text() == texts[7];
                EXPECT_EQ(a->isEnabled(), !isDeselect || anySelected) << a->text().toStdString();
                EXPECT_FALSE(a->icon().isNull());
            }
        }
    }
}

TEST_F(TrackTableTest, ContextMenuActionsOnSelectedAndUnselectedRows)
{
    // Play: the clicked row alone, anchor untouched.
    select({1, 2}, 1);
    trigger(4, TrackRow::MenuItem::play);
    EXPECT_EQ(h->model->selectedAudioFileIDs(), ids({4}));
    EXPECT_EQ(h->model->lastSelectedTrackID(), std::optional<QUuid>(id(1)));

    // Reveal: the clicked row's file only, selection untouched.
    select({1, 2}, 1);
    trigger(6, TrackRow::MenuItem::reveal);
    ASSERT_EQ(revealed.size(), 1);
    EXPECT_EQ(revealed[0], QList<QUrl>{h->model->library()[6].url});
    EXPECT_EQ(h->model->selectedAudioFileIDs(), ids({1, 2}));

    // Convert on a selected row: the whole selection in library order; on an unselected row:
    // that row alone.
    select({7, 3}, 7);
    trigger(7, TrackRow::MenuItem::convert);
    ASSERT_EQ(queue->jobs().size(), 2);
    EXPECT_EQ(queue->jobs()[0].sourceURL, h->model->library()[3].url);
    EXPECT_EQ(queue->jobs()[1].sourceURL, h->model->library()[7].url);
    EXPECT_EQ(h->model->selectedSection(), Navigation::conversion());
    trigger(5, TrackRow::MenuItem::convert);
    ASSERT_EQ(queue->jobs().size(), 3);
    EXPECT_EQ(queue->jobs()[2].sourceURL, h->model->library()[5].url);
    EXPECT_EQ(folderQuestions, 1) << "the remembered folder is used the second time";

    // Edit metadata: selects and anchors the row, opens the Metadata tab.
    select({1, 2}, 1);
    trigger(8, TrackRow::MenuItem::editMetadata);
    EXPECT_EQ(h->model->selectedAudioFileIDs(), ids({8}));
    EXPECT_EQ(h->model->lastSelectedTrackID(), std::optional<QUuid>(id(8)));
    EXPECT_EQ(h->model->inspectorTab(), AppViewModel::InspectorTab::metadata);

    // Select all: the shown tracks only, replacing the selection; the anchor stays.
    search(QStringLiteral("beta"));
    select({1}, 1);
    trigger(6, TrackRow::MenuItem::selectAll);
    EXPECT_EQ(h->model->selectedAudioFileIDs(), ids({5, 6, 7, 8, 9}));
    EXPECT_EQ(h->model->lastSelectedTrackID(), std::optional<QUuid>(id(1)));
    search({});

    // Deselect: nothing selected, no anchor.
    trigger(2, TrackRow::MenuItem::deselectAll);
    EXPECT_TRUE(h->model->selectedAudioFileIDs().isEmpty());
    EXPECT_EQ(h->model->lastSelectedTrackID(), std::nullopt);

    // Remove on an unselected row: that row becomes the selection, and the alert counts 1.
    select({1, 2}, 1);
    trigger(3, TrackRow::MenuItem::remove);
    EXPECT_EQ(h->model->selectedAudioFileIDs(), ids({3}));
    EXPECT_TRUE(h->model->isDeleteConfirmationPresented());
    ASSERT_TRUE(list()->removeAlert());
    EXPECT_EQ(list()->removeAlert()->informativeText(), QStringLiteral("Убрать из библиотеки \u2014 1?"));
    list()->removeAlert()->reject();
    QApplication::processEvents();
    EXPECT_FALSE(h->model->isDeleteConfirmationPresented());

    // Remove on a selected row keeps the selection.
    select({1, 2}, 1);
    trigger(2, TrackRow::MenuItem::remove);
    EXPECT_EQ(h->model->selectedAudioFileIDs(), ids({1, 2}));
    EXPECT_EQ(list()->removeAlert()->informativeText(), QStringLiteral("Убрать из библиотеки \u2014 2?"));
    list()->removeAlert()->reject();
    QApplication::processEvents();
}

TEST_F(TrackTableTest, RowItemsOnASelectedRowActOnThatRowAlone)
{
    // Play, reveal and edit metadata act on the clicked row even when it is one of several
    // selected rows; only edit metadata moves the anchor.
    struct Case {
        TrackRow::MenuItem item;
        std::vector<int> wantSelected;
        int wantAnchor;
        bool reveals;
    };
    for (const Case &c : std::vector<Case>{{TrackRow::MenuItem::play, {2}, 1, false},
                                           {TrackRow::MenuItem::reveal, {1, 2, 5}, 1, true},
                                           {TrackRow::MenuItem::editMetadata, {2}, 2, false}}) {
        SCOPED_TRACE(loc->text(TrackRow::menuKey(c.item)).toStdString());
        revealed.clear();
        select({1, 2, 5}, 1);
        trigger(2, c.item);
        EXPECT_EQ(h->model->selectedAudioFileIDs(), ids(c.wantSelected));
        EXPECT_EQ(h->model->lastSelectedTrackID(), std::optional<QUuid>(id(c.wantAnchor)));
        if (c.reveals) {
            EXPECT_EQ(revealed, QList<QList<QUrl>>{{h->model->library()[2].url}});
        } else {
            EXPECT_TRUE(revealed.isEmpty());
        }
    }
}

TEST_F(TrackTableTest, FooterStatusLineBySeverityCutToOneLine)
{
    struct Severity {
        const char *name;
        QColor color;
    };
    const Severity severities[] = {{"information", Theme::Colors::textSecondary()},
                                   {"warning", Theme::Colors::accentBright()},
                                   {"error", Theme::Colors::destructive()}};
    // Which severity colours the footer's left half shows (the dot is painted solid in its
    // colour; the spinner at the right end draws in the information colour).
    const auto shownColors = [&](const QString &grabName) {
        const QImage footer = test::grabWidget(*list()->footer(), grabName);
        QStringList found;
        for (const Severity &s : severities) {
            bool seen = false;
            for (int y = 0; y < footer.height() && !seen; ++y)
                for (int x = 0; x < footer.width() / 2 && !seen; ++x)
                    seen = test::colorNear(footer.pixelColor(x, y), s.color);
            if (seen)
                found.append(QString::fromLatin1(s.name));
        }
        return found;
    };
    // The import ended with an information line, shown whole.
    ASSERT_TRUE(h->model->libraryStatus());
    ASSERT_EQ(h->model->libraryStatus()->severity, AppViewModel::LibraryStatus::Severity::information);
    EXPECT_EQ(list()->shownStatusText(), h->model->libraryStatus()->message);
    EXPECT_EQ(shownColors(QStringLiteral("footer-information")), QStringList{QStringLiteral("information")});

    // A second import while the first one runs: the busy warning, in the accent colour.
    const int runsBefore = h->finishedRuns();
    h->world->gate.hold(QStringLiteral("scan"));
    h->model->handleFileImport({{qvtest::fileURL(QStringLiteral("/m/C/gamma.mp3"))}, std::nullopt});
    ASSERT_TRUE(qvtest::waitUntil([&] { return h->model->isLibraryProcessing(); }));
    h->model->handleFileImport({{qvtest::fileURL(QStringLiteral("/m/C/delta.mp3"))}, std::nullopt});
    QApplication::processEvents();
    ASSERT_EQ(h->model->libraryStatus()->severity, AppViewModel::LibraryStatus::Severity::warning);
    EXPECT_EQ(list()->shownStatusText(), h->model->libraryStatus()->message);
    EXPECT_EQ(shownColors(QStringLiteral("footer-warning")), QStringList{QStringLiteral("warning")});
    // The busy flag drops before the run's bookmarks and save: wait for the run's own end, or
    // its closing status would land on top of the error below.
    h->world->gate.release(QStringLiteral("scan"));
    ASSERT_TRUE(qvtest::waitUntil([&] { return h->finishedRuns() > runsBefore; }));
    QApplication::processEvents();

    // An error far longer than the footer: one line in the error colour, cut with an ellipsis.
    h->model->handleFileImport({{}, QStringLiteral("denied ").repeated(80)});
    QApplication::processEvents();
    ASSERT_EQ(h->model->libraryStatus()->severity, AppViewModel::LibraryStatus::Severity::error);
    const QString message = h->model->libraryStatus()->message;
    const QString shown = list()->shownStatusText();
    ASSERT_TRUE(shown.endsWith(QChar(0x2026))) << shown.toStdString();
    EXPECT_TRUE(message.startsWith(shown.chopped(1)));
    EXPECT_LT(shown.size(), message.size());
    EXPECT_LE(QFontMetricsF(list()->footer()->font()).horizontalAdvance(shown), list()->footer()->width());
    EXPECT_EQ(shownColors(QStringLiteral("footer-error")), QStringList{QStringLiteral("error")});
    EXPECT_EQ(list()->footer()->toolTip(), message) << "the whole message is one hover away";
    ASSERT_TRUE(view->errorAlert());
    view->errorAlert()->reject();
    QApplication::processEvents();

    // A wider screen shows more of it.
    view->resize(1600, 800);
    QApplication::processEvents();
    EXPECT_GT(list()->shownStatusText().size(), shown.size());

    // A message with line breaks (a file name may hold one) still takes one line.
    h->model->handleFileImport({{}, QStringLiteral("first\nsecond\r\nthird")});
    QApplication::processEvents();
    EXPECT_TRUE(list()->shownStatusText().endsWith(QStringLiteral("first second  third")))
        << list()->shownStatusText().toStdString();
    if (view->errorAlert())
        view->errorAlert()->reject();
    QApplication::processEvents();
}

TEST_F(TrackTableTest, PlainKeysActInTheTableAndTypeInTheSearchField)
{
    activate();
    table()->setFocus();
    QApplication::processEvents();
    ASSERT_TRUE(list()->shortcutsEnabled());
    select({3}, 3);
    QTest::keyClick(table(), Qt::Key_Down);
    EXPECT_EQ(h->model->selectedAudioFileIDs(), ids({4}));
    QTest::keyClick(table(), Qt::Key_Up);
    QTest::keyClick(table(), Qt::Key_Up);
    EXPECT_EQ(h->model->selectedAudioFileIDs(), ids({2}));
    QSignalSpy toggles(h->model.get(), &AppViewModel::playbackToggleRequested);
    const qsizetype trigger = toggles.size();
    QTest::keyClick(table(), Qt::Key_Space);
    EXPECT_NE(toggles.size(), trigger);
    QTest::keyClick(table(), Qt::Key_Backspace);
    EXPECT_TRUE(h->model->isDeleteConfirmationPresented());
    ASSERT_TRUE(list()->removeAlert());
    list()->removeAlert()->reject();
    QApplication::processEvents();
    ASSERT_FALSE(h->model->isDeleteConfirmationPresented());
    activate();

    // Nothing selected: Backspace does nothing.
    table()->setFocus();
    select({}, std::nullopt);
    QTest::keyClick(table(), Qt::Key_Backspace);
    EXPECT_FALSE(h->model->isDeleteConfirmationPresented());

    // The search field keeps every one of these keys.
    QLineEdit *edit = view->toolbar()->searchEdit();
    edit->setFocus();
    QApplication::processEvents();
    EXPECT_FALSE(list()->shortcutsEnabled());
    select({3}, 3);
    const qsizetype before = toggles.size();
    QTest::keyClicks(edit, QStringLiteral("al"));
    QTest::keyClick(edit, Qt::Key_Space);
    EXPECT_EQ(edit->text(), QStringLiteral("al "));
    QTest::keyClick(edit, Qt::Key_Backspace);
    QTest::keyClick(edit, Qt::Key_Down);
    QTest::keyClick(edit, Qt::Key_Up);
    EXPECT_EQ(edit->text(), QStringLiteral("al"));
    EXPECT_FALSE(h->model->isDeleteConfirmationPresented());
    EXPECT_EQ(toggles.size(), before);
    EXPECT_EQ(h->model->selectedAudioFileIDs(), ids({3}));
    EXPECT_EQ(model().rowCount(), 5) << "the typed text filters the table";

    // Back in the table the keys work again.
    table()->setFocus();
    QApplication::processEvents();
    EXPECT_TRUE(list()->shortcutsEnabled());
    QTest::keyClick(table(), Qt::Key_Down);
    EXPECT_EQ(h->model->selectedAudioFileIDs(), ids({4}));
}

TEST_F(TrackTableTest, ArrowKeysAndNewSearchesKeepTheRightRowsInView)
{
    // A window that shows about three rows.
    view->resize(1100, 330);
    activate();
    table()->setFocus();
    QApplication::processEvents();
    const auto fullyShown = [&](int track) {
        const QRect r = table()->visualRect(model().index(row(track), 2));
        return r.isValid() && table()->viewport()->rect().contains(r);
    };
    select({0}, 0);
    ASSERT_TRUE(fullyShown(0));
    ASSERT_FALSE(fullyShown(8));
    for (int i = 1; i <= 8; ++i) {
        QTest::keyClick(table(), Qt::Key_Down);
        ASSERT_EQ(h->model->selectedAudioFileIDs(), ids({i}));
        EXPECT_TRUE(fullyShown(i)) << "Down to track " << i;
    }
    for (int i = 7; i >= 0; --i) {
        QTest::keyClick(table(), Qt::Key_Up);
        EXPECT_TRUE(fullyShown(i)) << "Up to track " << i;
    }

    // Scrolled down, a new search starts at its first result.
    QScrollBar *bar = table()->verticalScrollBar();
    bar->setValue(bar->maximum());
    ASSERT_GT(bar->value(), 0);
    search(QStringLiteral("Song"));
    EXPECT_EQ(bar->value(), 0);

    // An empty table has nothing to scroll: no scroll bar, until rows are back. The bar floats
    // over the rows and shows while scrolling, so the columns never lose its width.
    struct Case {
        const char *text;
        bool barShown;
    };
    const int viewportWidth = table()->viewport()->width();
    for (const Case &c : {Case{"zzz", false}, Case{"", true}, Case{"nothing matches", false}, Case{"beta", true}}) {
        search(QString::fromLatin1(c.text));
        EXPECT_EQ(bar->maximum() > 0, c.barShown) << c.text;
        if (!c.barShown) {
            EXPECT_FALSE(bar->isVisible()) << c.text;
        }
        EXPECT_EQ(table()->viewport()->width(), viewportWidth) << c.text;
    }
}

TEST_F(TrackTableTest, DeleteAsBackspaceAndControlASelectsTheShownTracks)
{
    activate();
    table()->setFocus();
    QApplication::processEvents();
    select({3}, 3);
    QTest::keyClick(table(), Qt::Key_Delete);
    EXPECT_TRUE(h->model->isDeleteConfirmationPresented()) << "Delete asks, as Backspace does";
    ASSERT_TRUE(list()->removeAlert());
    list()->removeAlert()->reject();
    QApplication::processEvents();
    activate();
    table()->setFocus();
    select({}, std::nullopt);
    QTest::keyClick(table(), Qt::Key_Delete);
    EXPECT_FALSE(h->model->isDeleteConfirmationPresented()) << "nothing selected, nothing asked";

    // Ctrl+A selects what the table shows, as the menu's "select all" does.
    search(QStringLiteral("beta"));
    table()->setFocus();
    QApplication::processEvents();
    QTest::keyClick(table(), Qt::Key_A, Qt::ControlModifier);
    QSet<QUuid> shown;
    for (const AudioFile &f : list()->model().shownTracks())
        shown.insert(f.id);
    ASSERT_FALSE(shown.isEmpty());
    EXPECT_EQ(h->model->selectedAudioFileIDs(), shown);
    EXPECT_LT(shown.size(), h->model->library().size());

    // In the search field Ctrl+A selects the field's text and leaves the tracks alone.
    select({}, std::nullopt);
    QLineEdit *edit = view->toolbar()->searchEdit();
    edit->setFocus();
    QApplication::processEvents();
    QTest::keyClick(edit, Qt::Key_A, Qt::ControlModifier);
    EXPECT_EQ(edit->selectedText(), edit->text());
    EXPECT_TRUE(h->model->selectedAudioFileIDs().isEmpty());
}

TEST_F(TrackTableTest, RemoveAlertCountsAndRemovesHiddenSelectedTracks)
{
    select({1, 7}, 7);
    search(QStringLiteral("beta"));
    ASSERT_EQ(row(1), -1) << "track 1 is hidden";
    view->toolbar()->deleteButton()->click();
    QApplication::processEvents();
    QMessageBox *alert = list()->removeAlert();
    ASSERT_TRUE(alert);
    EXPECT_TRUE(alert->isVisible());
    EXPECT_EQ(alert->text(), QStringLiteral("Убрать треки"));
    EXPECT_EQ(alert->informativeText(), QStringLiteral("Убрать из библиотеки \u2014 2?"));
    auto *cancel = alert->findChild<QPushButton *>(QStringLiteral("removeTracksCancel"));
    auto *remove = alert->findChild<QPushButton *>(QStringLiteral("removeTracksRemove"));
    ASSERT_TRUE(cancel && remove);
    EXPECT_EQ(cancel->text(), QStringLiteral("Отмена"));
    EXPECT_EQ(remove->text(), QStringLiteral("Убрать"));
    EXPECT_EQ(alert->buttonRole(remove), QMessageBox::DestructiveRole);
    // In the design system's look: the Remove button in the destructive colour, the short
    // message on one line.
    const QColor red = Theme::Colors::destructive();
    EXPECT_GT(test::pixelsNear(test::grabWidget(*remove, QStringLiteral("remove-alert-remove")), red, 40), 0);
    EXPECT_EQ(test::pixelsNear(test::grabWidget(*cancel, QString()), red, 40), 0);
    auto *message = alert->findChild<QLabel *>(QStringLiteral("qt_msgbox_informativelabel"));
    ASSERT_TRUE(message);
    EXPECT_LT(message->height(), 2 * message->fontMetrics().lineSpacing()) << "one line";
    test::grabWidget(*alert, QStringLiteral("remove-alert"));

    // Cancel removes nothing.
    cancel->click();
    QApplication::processEvents();
    EXPECT_FALSE(h->model->isDeleteConfirmationPresented());
    EXPECT_EQ(h->model->library().size(), 10);

    h->model->setDeleteConfirmationPresented(true);
    QApplication::processEvents();
    ASSERT_TRUE(list()->removeAlert());
    const QUrl hidden = h->model->library()[1].url;
    list()->removeAlert()->findChild<QPushButton *>(QStringLiteral("removeTracksRemove"))->click();
    QApplication::processEvents();
    EXPECT_FALSE(h->model->isDeleteConfirmationPresented());
    EXPECT_EQ(h->model->library().size(), 8);
    for (const AudioFile &f : h->model->library())
        EXPECT_NE(f.url, hidden);
    EXPECT_EQ(model().rowCount(), 4);
    EXPECT_EQ(list()->countText(), QStringLiteral("4 треков"));

    // In every language the alert is as large as its texts.
    for (AppLanguage lang : allAppLanguages()) {
        SCOPED_TRACE(rawValue(lang).toStdString());
        loc->setLang(lang);
        h->model->setDeleteConfirmationPresented(true);
        QApplication::processEvents();
        ASSERT_TRUE(list()->removeAlert());
        test::grabWidget(*list()->removeAlert(), QStringLiteral("remove-alert-") + rawValue(lang));
        EXPECT_TRUE(test::textsWhole(*list()->removeAlert()));
        list()->removeAlert()->reject();
        QApplication::processEvents();
    }
    loc->setLang(AppLanguage::ru);
}

TEST_F(TrackTableTest, EmptyStateFooterAndRenumbering)
{
    EXPECT_FALSE(list()->isEmptyStateShown());
    EXPECT_EQ(list()->countText(), QStringLiteral("10 треков"));
    search(QStringLiteral("beta"));
    EXPECT_EQ(model().data(model().index(0, 0)).toString(), QStringLiteral("1"));
    EXPECT_EQ(model().data(model().index(0, 2)).toString(), QStringLiteral("Song beta5"));
    EXPECT_EQ(list()->countText(), QStringLiteral("5 треков"));
    search(QStringLiteral("zzz"));
    EXPECT_TRUE(list()->isEmptyStateShown());
    EXPECT_EQ(list()->emptyStateText(), QStringLiteral("Треков не найдено"));
    EXPECT_EQ(list()->countText(), QStringLiteral("0 треков"));
    EXPECT_TRUE(table()->horizontalHeader()->isVisible());
    loc->setLang(AppLanguage::en);
    EXPECT_EQ(list()->emptyStateText(), QStringLiteral("No tracks found"));
    EXPECT_EQ(list()->countText(), QStringLiteral("0 tracks"));
    EXPECT_EQ(model().headerData(2, Qt::Horizontal).toString(), QStringLiteral("TITLE"));
    EXPECT_EQ(model().headerData(4, Qt::Horizontal).toString(), QStringLiteral("KEY"));

    // Busy: the spinner turns, and an empty table says the library is being prepared.
    h->world->gate.hold(QStringLiteral("scan"));
    h->model->handleFileImport({{qvtest::fileURL(QStringLiteral("/m/C/gamma.mp3"))}, std::nullopt});
    ASSERT_TRUE(qvtest::waitUntil([&] { return h->model->isLibraryProcessing(); }));
    QApplication::processEvents();
    EXPECT_TRUE(list()->isSpinnerShown());
    EXPECT_EQ(list()->emptyStateText(), QStringLiteral("Preparing library…"));
    h->world->gate.release(QStringLiteral("scan"));
    ASSERT_TRUE(qvtest::waitUntil([&] { return !h->model->isLibraryProcessing(); }));
    QApplication::processEvents();
    EXPECT_FALSE(list()->isSpinnerShown());
}

TEST_F(TrackTableTest, LargeLibrarySearchesArriveLaterAndOnlyTheNewestIsShown)
{
    h->model->setOffThreadFrom(1);
    TrackTableModel rows(*h->model, *queue, *loc, std::nullopt);
    QAbstractItemModelTester tester(&rows, QAbstractItemModelTester::FailureReportingMode::Warning);
    const auto titles = [&rows] {
        QStringList out;
        for (int r = 0; r < rows.rowCount(); ++r) {
            const AudioFile *track = rows.track(r);
            out.append(track ? track->displayTitle() : QStringLiteral("-"));
        }
        return out;
    };
    QList<QStringList> shown;
    QObject::connect(&rows, &TrackTableModel::rowsRefreshed, &rows, [&] { shown.append(titles()); });

    // Three searches typed in a row: only the last one's rows are ever shown.
    rows.setSearchText(QStringLiteral("alpha"));
    rows.setSearchText(QStringLiteral("beta"));
    rows.setSearchText(QStringLiteral("beta7"));
    EXPECT_EQ(rows.rowCount(), 10);
    ASSERT_TRUE(qvtest::waitUntil([&] { return !shown.isEmpty(); }));
    // A later search (serial with the others) has come back too, so nothing older is left.
    bool settled = false;
    h->model->filteredRowsLater(QString(), std::nullopt, &rows, [&](QList<qsizetype>) { settled = true; });
    ASSERT_TRUE(qvtest::waitUntil([&] { return settled; }));
    QApplication::processEvents();
    EXPECT_EQ(shown, QList<QStringList>{{QStringLiteral("Song beta7")}});

    // The library changes under the shown rows: until the new rows arrive, a row whose
    // position now holds another track (or none) shows nothing and stands for no track.
    rows.setSearchText(QString());
    ASSERT_TRUE(qvtest::waitUntil([&] { return rows.rowCount() == 10; }));
    const QUuid beta9 = rows.track(9)->id;
    h->model->deleteFolder(qvtest::fileURL(QStringLiteral("/m/A")), false);
    EXPECT_EQ(titles(), QStringList(10, QStringLiteral("-")));
    EXPECT_EQ(rows.rowOf(beta9), -1);
    EXPECT_TRUE(rows.shownTracks().isEmpty());
    ASSERT_TRUE(qvtest::waitUntil([&] { return rows.rowCount() == 5; }));
    EXPECT_EQ(titles(), (QStringList{"Song beta5", "Song beta6", "Song beta7", "Song beta8", "Song beta9"}));
    EXPECT_EQ(rows.rowOf(beta9), 4);
}

// A new track and a track's new title change their own rows only: the table is not built
// again, so the selection, the current row and the scroll position stay where they were.
TEST_F(TrackTableTest, NewAndChangedTracksChangeOnlyTheirRows)
{
    view->resize(1100, 330);
    QApplication::processEvents();
    select({4}, 4);
    table()->setCurrentIndex(model().index(row(4), TrackRow::titleColumn));
    QScrollBar *bar = table()->verticalScrollBar();
    bar->setValue(bar->maximum() / 2);
    ASSERT_GT(bar->value(), 0);
    const int scrolled = bar->value();
    const auto keptInPlace = [&](int selectedTrack) {
        EXPECT_EQ(h->model->selectedAudioFileIDs(), ids({selectedTrack}));
        EXPECT_EQ(table()->currentIndex(), model().index(row(4), TrackRow::titleColumn));
        EXPECT_EQ(bar->value(), scrolled);
    };
    QSignalSpy resets(&model(), &QAbstractItemModel::modelReset);
    QSignalSpy inserted(&model(), &QAbstractItemModel::rowsInserted);
    QSignalSpy removed(&model(), &QAbstractItemModel::rowsRemoved);
    QSignalSpy changed(&model(), &QAbstractItemModel::dataChanged);
    // Whether a dataChanged announced every cell of a row.
    const auto announcedWhole = [&](int r) {
        for (const QList<QVariant> &signal : changed) {
            const QModelIndex first = signal[0].toModelIndex(), last = signal[1].toModelIndex();
            if (first.row() <= r && r <= last.row() && first.column() == 0 &&
                last.column() == TrackRow::columnCount - 1)
                return true;
        }
        return false;
    };

    const QString path = dir.filePath(QStringLiteral("music/tone.flac"));
    QDir().mkpath(dir.filePath(QStringLiteral("music")));
    ASSERT_TRUE(qvtest::makeToneFile(path));
    ASSERT_TRUE(h->importAndWait({QUrl::fromLocalFile(path)}));
    ASSERT_EQ(h->model->library().size(), 11);
    ASSERT_TRUE(qvtest::waitUntil([&] { return model().rowCount() == 11; }));
    QApplication::processEvents();
    const int added = row(10);
    ASSERT_GE(added, 0);
    EXPECT_EQ(resets.size(), 0);
    ASSERT_EQ(inserted.size(), 1);
    EXPECT_EQ(inserted[0][1].toInt(), added);
    EXPECT_EQ(inserted[0][2].toInt(), added);
    EXPECT_EQ(removed.size(), 0);
    keptInPlace(4);

    // The new track's title is edited.
    select({10}, 10);
    QApplication::processEvents();
    inserted.clear();
    changed.clear();
    MetadataEditDraft draft(h->model->selectedAudioFiles());
    draft.title = {true, QStringLiteral("Edited")};
    h->model->setMetadataEditDraft(draft);
    h->model->applyMetadataEditDraft();
    ASSERT_TRUE(qvtest::waitUntil(
        [&] {
            return !h->model->isApplyingMetadataEdits() &&
                   model().data(model().index(added, TrackRow::titleColumn)).toString() == QStringLiteral("Edited");
        },
        std::chrono::seconds(60)));
    ASSERT_TRUE(qvtest::waitUntil([&] { return announcedWhole(added); }));
    QApplication::processEvents();
    EXPECT_EQ(resets.size(), 0);
    EXPECT_EQ(inserted.size(), 0);
    EXPECT_EQ(removed.size(), 0);
    for (int r = 0; r < model().rowCount(); ++r) {
        if (r != added) {
            EXPECT_FALSE(announcedWhole(r)) << "row " << r << " did not change";
        }
    }
    keptInPlace(10);
}

TEST_F(TrackTableTest, SelectedAndHoveredRowsLookAsDrawn)
{
    select({1}, 1);
    QApplication::processEvents();
    const int r = row(1);
    const QRect title = table()->visualRect(model().index(r, TrackRow::titleColumn));
    // A flat point of the row: the spacing after the title cell, above the text.
    const QPoint flat(title.right() - 4, title.top() + 3);
    const QPoint bar(1, title.center().y());
    const QColor background = Theme::Colors::bgPrimary();
    const QColor wash = test::over(Theme::withOpacity(Theme::Colors::accentPrimary(), 0.12), background);
    const QColor bright = Theme::Colors::accentBright(), deep = Theme::Colors::accentDeep();
    const QColor middle((bright.red() + deep.red()) / 2, (bright.green() + deep.green()) / 2,
                        (bright.blue() + deep.blue()) / 2);

    const QImage selected = test::grabWidget(*table()->viewport(), QStringLiteral("track-row-selected"));
    EXPECT_TRUE(test::colorNear(selected.pixelColor(flat), wash));
    EXPECT_TRUE(test::colorNear(selected.pixelColor(bar), middle, 12));
    EXPECT_TRUE(test::colorNear(selected.pixelColor(QPoint(flat.x(), flat.y() + TrackRow::rowHeight)), background))
        << "the row below is not selected";

    // Hovering the selected row changes nothing; hovering another row shows the hover wash.
    hover(rowPoint(r));
    ASSERT_EQ(table()->hoveredRow(), r);
    const QImage hovered = test::grabWidget(*table()->viewport(), QStringLiteral("track-row-selected-hovered"));
    EXPECT_TRUE(test::colorNear(hovered.pixelColor(flat), wash));
    EXPECT_TRUE(test::colorNear(hovered.pixelColor(bar), middle, 12));
    hover(rowPoint(r + 1));
    const QImage other = test::grabWidget(*table()->viewport(), QStringLiteral("track-row-hovered"));
    EXPECT_TRUE(test::colorNear(other.pixelColor(QPoint(flat.x(), flat.y() + TrackRow::rowHeight)),
                                test::over(Theme::Colors::bgHover(), background)));
    EXPECT_TRUE(test::colorNear(other.pixelColor(flat), wash));
}

} // namespace

namespace {

class TrackRowTest : public LibraryScreenFixture {
protected:
    void TearDown() override
    {
        RowContentService::shared().setReaders(RowContentService::fileReaders());
        LibraryScreenFixture::TearDown();
        RowContentCache::clear();
    }

    // A grab of the rows once the thumbnails and sizes their first paint asked for are in.
    QImage grabSettled(const QString &name)
    {
        test::grabWidget(*table()->viewport(), QString());
        EXPECT_TRUE(qvtest::waitUntil([] { return RowContentService::shared().isIdle(); }, std::chrono::seconds(60)));
        QApplication::processEvents();
        return test::grabWidget(*table()->viewport(), name);
    }

    // The point 5 pixels in from the left edge of a row's thumbnail frame, halfway down.
    QPoint thumbnailPoint(int row) const
    {
        const QRectF cell = TrackRow::cellRect(1, table()->visualRect(model().index(row, 1)));
        return QPoint(int(cell.center().x() - TrackRow::thumbnailSize / 2.0) + 5, int(cell.center().y()));
    }
};

// Records the regions a widget paints.
class PaintRecorder : public QObject {
public:
    explicit PaintRecorder(QWidget *widget) { widget->installEventFilter(this); }
    QList<QRect> rects;

protected:
    bool eventFilter(QObject *, QEvent *event) override
    {
        if (event->type() == QEvent::Paint)
            rects.append(static_cast<QPaintEvent *>(event)->region().boundingRect());
        return false;
    }
};

// The thumbnail cell: the artwork scaled to fill its rounded frame, or the note placeholder
// when there is no artwork or it does not decode.
TEST_F(TrackRowTest, ThumbnailsFillTheFrameOrShowThePlaceholder)
{
    // A wide picture: red thirds left and right, green in the middle. Filling a square frame
    // keeps only the middle; fitting it would show red (or a gap) at the sides.
    QImage wide(300, 100, QImage::Format_RGB32);
    wide.fill(Qt::red);
    for (int y = 0; y < wide.height(); ++y)
        for (int x = 100; x < 200; ++x)
            wide.setPixelColor(x, y, Qt::green);
    const QString picture = dir.filePath(QStringLiteral("wide.png"));
    ASSERT_TRUE(wide.save(picture, "PNG"));
    const QString broken = dir.filePath(QStringLiteral("broken.png"));
    {
        QFile f(broken);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write("not an image");
    }
    RowContentCache::clear();
    h->world->tagsFor = [&](const QUrl &url) {
        AudioMetadata tags;
        tags.title = lastPathComponent(url);
        if (url.path().endsWith(QLatin1String("art.mp3")))
            tags.artworkLocation = QUrl::fromLocalFile(picture);
        else if (url.path().endsWith(QLatin1String("broken.mp3")))
            tags.artworkLocation = QUrl::fromLocalFile(broken);
        return tags;
    };
    ASSERT_TRUE(h->importAndWait({qvtest::fileURL(QStringLiteral("/m/A/art.mp3")),
                                  qvtest::fileURL(QStringLiteral("/m/A/broken.mp3")),
                                  qvtest::fileURL(QStringLiteral("/m/A/none.mp3"))}));
    makeView();
    const QImage grabbed = grabSettled(QStringLiteral("track-row-thumbnails"));
    const QColor background = Theme::Colors::bgPrimary();
    const QColor placeholder = Theme::Colors::bgHover();

    struct Case {
        int track;
        QColor inside; // a point 5 pixels in from the frame's left edge, halfway down
    };
    for (const Case &c : {Case{0, QColor(Qt::green)}, Case{1, placeholder}, Case{2, placeholder}}) {
        SCOPED_TRACE(c.track);
        const QRectF cell =
            TrackRow::cellRect(1, table()->visualRect(model().index(row(c.track), 1)));
        const QRectF frame(cell.center().x() - TrackRow::thumbnailSize / 2.0,
                           cell.center().y() - TrackRow::thumbnailSize / 2.0, TrackRow::thumbnailSize,
                           TrackRow::thumbnailSize);
        const QPoint inside(int(frame.left()) + 5, int(frame.center().y()));
        EXPECT_TRUE(test::colorNear(grabbed.pixelColor(inside), c.inside, 6));
        EXPECT_TRUE(test::colorNear(grabbed.pixelColor(int(frame.right()) - 5, inside.y()), c.inside, 6));
        // The rounded corner cuts the frame's very corner off.
        EXPECT_TRUE(test::colorNear(grabbed.pixelColor(frame.topLeft().toPoint()), background));
    }
}

// Painting asks for a missing thumbnail and size and goes on: the files are read on a worker
// (an artwork that is a pipe with no writer yet would hold a painting reader up for good), and
// the thumbnail, once decoded, repaints its own cell only.
TEST_F(TrackRowTest, ArtworkAndSizesAreReadOffTheMainThreadAndRepaintOnlyTheirCells)
{
    QImage green(120, 120, QImage::Format_RGB32);
    green.fill(Qt::green);
    QByteArray png;
    {
        QBuffer buffer(&png);
        buffer.open(QIODevice::WriteOnly);
        ASSERT_TRUE(green.save(&buffer, "PNG"));
    }
    const qvtest::ScopedFifo cover(dir.filePath(QStringLiteral("cover.png")));
    ASSERT_TRUE(cover.made());

    std::mutex lock;
    QList<QThread *> readerThreads;
    const auto record = [&] {
        std::lock_guard guard(lock);
        readerThreads.append(QThread::currentThread());
    };
    RowContentService::shared().setReaders(
        {[&](const QUrl &url) {
             record();
             return RowContentCache::readThumbnail(url);
         },
         [&](const QUrl &url) {
             record();
             return RowContentCache::readFileSize(url);
         }});
    RowContentCache::clear();

    h->world->tagsFor = [&](const QUrl &url) {
        AudioMetadata tags;
        tags.title = lastPathComponent(url);
        if (url.path().endsWith(QLatin1String("art.mp3")))
            tags.artworkLocation = QUrl::fromLocalFile(QFile::decodeName(cover.path()));
        return tags;
    };
    const QList<QUrl> tracks = {qvtest::fileURL(QStringLiteral("/m/A/art.mp3")),
                                qvtest::fileURL(QStringLiteral("/m/A/plain.mp3"))};
    ASSERT_TRUE(h->importAndWait(tracks));
    // A paint that opened the pipe itself would wait for a writer: after a generous bound the
    // pipe is let go, so such a paint ends and the test fails instead of hanging.
    std::promise<void> paintReturned;
    auto watchdog = std::async(std::launch::async, [&cover, returned = paintReturned.get_future()] {
        if (returned.wait_for(std::chrono::seconds(30)) == std::future_status::ready)
            return false;
        while (returned.wait_for(std::chrono::milliseconds(50)) != std::future_status::ready)
            cover.release();
        return true;
    });
    makeView();
    const int artRow = row(0);
    ASSERT_GE(artRow, 0);

    // The first paint returns at once and shows the placeholder; the sizes come in later.
    const QImage first = test::grabWidget(*table()->viewport(), QStringLiteral("track-row-artwork-waiting"));
    paintReturned.set_value();
    ASSERT_FALSE(watchdog.get()) << "painting waited for the artwork file";
    EXPECT_TRUE(test::colorNear(first.pixelColor(thumbnailPoint(artRow)), Theme::Colors::bgHover(), 6));
    ASSERT_TRUE(qvtest::waitUntil(
        [&] {
            return RowContentService::shared().fileSize(tracks[0]).has_value() &&
                   RowContentService::shared().fileSize(tracks[1]).has_value();
        },
        std::chrono::seconds(60)));
    QApplication::processEvents();
    EXPECT_FALSE(RowContentService::shared().isIdle()); // the worker waits for the pipe's writer

    // The writer comes; only the thumbnail's cell is painted again.
    PaintRecorder painted(table()->viewport());
    QSignalSpy ready(&RowContentService::shared(), &RowContentService::thumbnailReady);
    auto writer = std::async(std::launch::async, [&] {
        const int fd = ::open(cover.path().constData(), O_WRONLY | O_CLOEXEC);
        if (fd < 0)
            return false;
        const bool written = ::write(fd, png.constData(), size_t(png.size())) == png.size();
        ::close(fd);
        return written;
    });
    // Should the worker never open the pipe, its reading end is opened here so the writer ends.
    const auto unblockWriter = qScopeGuard([&] {
        if (!writer.valid() || writer.wait_for(std::chrono::seconds(0)) == std::future_status::ready)
            return;
        const int fd = ::open(cover.path().constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
        char sink[4096];
        while (writer.wait_for(std::chrono::milliseconds(10)) != std::future_status::ready)
            while (fd >= 0 && ::read(fd, sink, sizeof sink) > 0) {
            }
        if (fd >= 0)
            ::close(fd);
    });
    ASSERT_TRUE(qvtest::waitUntil([&] { return !ready.isEmpty() && !painted.rects.isEmpty(); },
                                  std::chrono::seconds(60)));
    EXPECT_TRUE(writer.get());
    const QRect cell = table()->visualRect(model().index(artRow, 1));
    for (const QRect &r : painted.rects)
        EXPECT_TRUE(cell.contains(r)) << r.x() << "," << r.y() << " " << r.width() << "x" << r.height();
    const QImage after = test::grabWidget(*table()->viewport(), QStringLiteral("track-row-artwork-arrived"));
    EXPECT_TRUE(test::colorNear(after.pixelColor(thumbnailPoint(artRow)), QColor(Qt::green), 6));

    EXPECT_TRUE(qvtest::waitUntil([] { return RowContentService::shared().isIdle(); }, std::chrono::seconds(60)));
    std::lock_guard guard(lock);
    EXPECT_GE(readerThreads.size(), 3); // one thumbnail, two sizes
    for (QThread *thread : readerThreads)
        EXPECT_NE(thread, QApplication::instance()->thread());
}

// Tags may hold line breaks; the row still shows its title and artist on one line.
TEST_F(TrackRowTest, TitleAndArtistWithLineBreaksStayOnOneLine)
{
    h->world->tagsFor = [](const QUrl &url) {
        AudioMetadata tags;
        tags.title = url.path().endsWith(QLatin1String("broken.mp3")) ? QStringLiteral("First line\nSecond line")
                                                                       : QStringLiteral("First line Second line");
        tags.artist = url.path().endsWith(QLatin1String("broken.mp3")) ? QStringLiteral("Some\nArtist")
                                                                        : QStringLiteral("Some Artist");
        return tags;
    };
    ASSERT_TRUE(h->importAndWait({qvtest::fileURL(QStringLiteral("/m/A/broken.mp3")),
                                  qvtest::fileURL(QStringLiteral("/m/A/plain.mp3"))}));
    makeView();
    const QImage grabbed = test::grabWidget(*table()->viewport(), QStringLiteral("track-row-line-breaks"));
    const QColor background = Theme::Colors::bgPrimary();
    // The rows of a cell that hold any ink.
    const auto inkedRows = [&](int track, int column) {
        const QRect title = table()->visualRect(model().index(row(track), column));
        QList<int> rows;
        for (int y = title.top(); y < title.bottom() - 1; ++y) {
            for (int x = title.left(); x < title.right() - TrackRow::cellSpacing; ++x) {
                if (!test::colorNear(grabbed.pixelColor(x, y), background, 8)) {
                    rows.append(y - title.top());
                    break;
                }
            }
        }
        return rows;
    };
    for (int column : {TrackRow::titleColumn, 3}) {
        const QList<int> broken = inkedRows(0, column);
        ASSERT_FALSE(broken.isEmpty());
        EXPECT_EQ(broken, inkedRows(1, column)) << "column " << column << ": a line break is drawn like a space";
    }
}

// A converted track: its row carries the button that reveals the converted file.
TEST_F(TrackRowTest, ConvertedTrackRowRevealsTheConvertedFile)
{
    const QString source = dir.filePath(QStringLiteral("music/tone.flac"));
    QDir().mkpath(dir.filePath(QStringLiteral("music")));
    // A title far longer than its cell, so it is cut to leave room for the button.
    h->world->tagsFor = [](const QUrl &url) {
        AudioMetadata tags;
        tags.title = url.path().endsWith(QLatin1String("tone.flac")) ? QStringLiteral("A very long title ").repeated(12)
                                                                      : QStringLiteral("Plain");
        return tags;
    };
    ASSERT_TRUE(qvtest::makeToneFile(source));
    ASSERT_TRUE(qvtest::makeToneFile(dir.filePath(QStringLiteral("tone.mp3"))));
    ASSERT_TRUE(h->importAndWait({QUrl::fromLocalFile(source), qvtest::fileURL(QStringLiteral("/m/A/plain.mp3"))}));
    // A queue whose conversions succeed: the fake copies a real file of the same length.
    QDir().mkpath(dir.filePath(QStringLiteral("okfake")));
    qvtest::FFmpegFake succeeding(dir.filePath(QStringLiteral("okfake")),
                                  qvtest::FFmpegFake::Behaviour().copyOutput(dir.filePath(QStringLiteral("tone.mp3"))));
    auto engine = std::make_shared<AudioConversionEngine>(
        std::vector<FFmpegCommandRunner::Candidate>{{succeeding.program(), true}});
    queue = std::make_unique<ConversionQueueViewModel>(*settings, engine);
    makeView();
    const int converted = row(0);
    const int plain = row(1);
    EXPECT_TRUE(table()->revealButtonRect(converted).isEmpty());

    ConversionSettings mp3;
    mp3.outputFormat = ConversionSettings::OutputFormat::mp3;
    queue->enqueue({h->model->library()[0]}, mp3, QUrl::fromLocalFile(dir.filePath(QStringLiteral("out"))));
    ASSERT_TRUE(qvtest::waitUntil(
        [&] { return queue->jobs().size() == 1 && queue->jobs()[0].status == ConversionJob::Status::completed; },
        std::chrono::seconds(30)));
    QApplication::processEvents();
    const QUrl destination = queue->jobs()[0].destinationURL;

    const QRect button = table()->revealButtonRect(converted);
    ASSERT_FALSE(button.isEmpty());
    EXPECT_TRUE(table()->revealButtonRect(plain).isEmpty()) << "no button without a conversion";
    EXPECT_EQ(model().data(model().index(converted, TrackRow::titleColumn), Qt::ToolTipRole).toString(),
              QStringLiteral("Reveal Converted File in File Manager"));
    EXPECT_FALSE(model().data(model().index(plain, TrackRow::titleColumn), Qt::ToolTipRole).isValid());

    // The glyph is drawn where it is clicked: every pixel of its ink lies in the click area.
    {
        const QImage grabbed = test::grabWidget(*table()->viewport(), QStringLiteral("track-row-converted-cut"));
        const QRect cell = table()->visualRect(model().index(converted, TrackRow::titleColumn));
        int inkLeft = cell.right(), inkRight = -1;
        for (int y = cell.top(); y < cell.bottom(); ++y)
            for (int x = cell.left(); x < cell.right(); ++x)
                if (test::colorNear(grabbed.pixelColor(x, y), Theme::Colors::accentPrimary(), 2)) {
                    inkLeft = std::min(inkLeft, x);
                    inkRight = std::max(inkRight, x);
                }
        ASSERT_GE(inkRight, 0) << "the glyph is drawn";
        EXPECT_GE(inkLeft, button.left());
        EXPECT_LE(inkRight, button.right());
    }

    // Pressing it reveals the converted file and leaves the selection alone.
    select({1}, 1);
    QTest::mouseClick(table()->viewport(), Qt::LeftButton, Qt::NoModifier, button.center());
    ASSERT_EQ(revealed.size(), 1);
    EXPECT_EQ(revealed[0], QList<QUrl>{destination});
    EXPECT_EQ(h->model->selectedAudioFileIDs(), ids({1}));
    test::grabWidget(*table()->viewport(), QStringLiteral("track-row-converted"));

    // A click beside the button still selects the row.
    QTest::mouseClick(table()->viewport(), Qt::LeftButton, Qt::NoModifier, QPoint(button.left() - 20, button.center().y()));
    EXPECT_EQ(h->model->selectedAudioFileIDs(), ids({0}));
}

} // namespace
