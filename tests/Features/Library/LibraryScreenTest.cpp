/*
 * Widget tests for the library screen, built on LibraryScreenFixture. They cover the toolbar's
 * form for each selection size and window width, the destination button, the drop zone for an
 * empty library, drag-and-drop imports and the library error alert. Tests import the fake tracks,
 * build the view and drive it through the model, the conversion queue and synthetic events,
 * running the event loop before they read widgets. dragAndDrop sends enter, move and drop to one
 * widget in that order. The layout tests check every visible toolbar item for padding, cuts and
 * overlaps.
 */
#include "LibraryTestHarness.h"

#include "Features/Library/TrackRowDelegate.h"
#include "Features/Library/TrackRowFormat.h"
#include "UI/Theme.h"
#include "WidgetProbe.h"

#include <QComboBox>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QMimeData>
#include <QPushButton>
#include <QSignalSpy>
#include <QTextDocument>

#include <cmath>
#include <vector>

using namespace qv;
using qvtest::LibraryScreenFixture;

namespace {

class LibraryScreenTest : public LibraryScreenFixture {
protected:
    // Sends a drag over the widget and drops it there; returns whether the enter and the drop
    // were accepted, and whether the highlight showed in between.
    struct DragOutcome {
        bool entered = false;
        bool highlighted = false;
        bool dropped = false;
        // Read after the drop, to check that the highlight has gone away again.
        bool highlightAfter = false;
    };
    // The caller keeps ownership of mime; the Qt drag events only point at it.
    DragOutcome dragAndDrop(QWidget *target, QMimeData *mime)
    {
        DragOutcome outcome;
        // All three events are aimed at the widget's centre.
        const QPoint at = target->rect().center();
        QDragEnterEvent enter(at, Qt::CopyAction, mime, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(target, &enter);
        outcome.entered = enter.isAccepted();
        QDragMoveEvent move(at, Qt::CopyAction, mime, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(target, &move);
        // Read between the move and the drop, and only true if the view's flag and the visible
        // highlight widget agree.
        outcome.highlighted = view->isDropTargeted() && view->dropHighlight()->isVisible();
        // QDropEvent takes a QPointF position, unlike the enter and move events above.
        QDropEvent drop(QPointF(at), Qt::CopyAction, mime, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(target, &drop);
        outcome.dropped = drop.isAccepted();
        outcome.highlightAfter = view->dropHighlight()->isVisible();
        return outcome;
    }
};

TEST_F(LibraryScreenTest, ToolbarFormsBySelectionCount)
{
    importTen();
    makeView();
    LibraryToolbarView *bar = view->toolbar();
    struct Case {
        std::vector<int> selected;
        bool compact;
    };
    // Two or more selected tracks switch the bar to compact: the count label and the reveal,
    // delete and deselect buttons show, and convert becomes icon-only with its text moved to the
    // tooltip. None or one selected keeps the full form.
    for (const Case &c : std::vector<Case>{{{}, false}, {{4}, false}, {{4, 6}, true}, {{0, 2, 4, 6, 8}, true}}) {
        select(c.selected, std::nullopt);
        QApplication::processEvents();
        const qsizetype n = qsizetype(c.selected.size());
        SCOPED_TRACE(n);
        EXPECT_EQ(bar->isCompact(), c.compact);
        EXPECT_EQ(bar->countLabel()->isVisible(), c.compact);
        if (c.compact) {
            // For example, five selected gives "5 выбрано".
            EXPECT_EQ(bar->countLabel()->text(), QString::number(n) + QStringLiteral(" выбрано"));
        }
        EXPECT_TRUE(bar->formatLabel()->isVisible());
        EXPECT_EQ(bar->formatLabel()->text(), QStringLiteral("Формат:"));
        EXPECT_TRUE(bar->formatPicker()->isVisible());
        EXPECT_EQ(bar->formatPicker()->width(), 80);
        // Enabled for any non-empty selection, whether compact or not.
        EXPECT_EQ(bar->convertButton()->isEnabled(), n > 0);
        EXPECT_EQ(bar->convertButton()->iconOnly(), c.compact);
        EXPECT_EQ(bar->convertButton()->text(), QStringLiteral("Конвертировать"));
        EXPECT_EQ(bar->convertButton()->toolTip(), c.compact ? QStringLiteral("Конвертировать") : QString());
        for (StyledButton *b : {bar->revealButton(), bar->deleteButton(), bar->deselectButton()})
            EXPECT_EQ(b->isVisible(), c.compact) << b->objectName().toStdString();
        EXPECT_FALSE(bar->destinationButton()->isVisible()) << "no destination is known yet";
        EXPECT_EQ(bar->searchField()->width(), 220);
    }
    EXPECT_EQ(bar->revealButton()->toolTip(), QStringLiteral("Показать в файловом менеджере"));
    EXPECT_EQ(bar->deleteButton()->toolTip(), QStringLiteral("Удалить"));
    EXPECT_EQ(bar->deselectButton()->toolTip(), QStringLiteral("Отмена"));
    EXPECT_EQ(bar->searchEdit()->placeholderText(), QStringLiteral("Поиск треков"));

    // The buttons of the selection bar.
    bar->revealButton()->click();
    ASSERT_EQ(revealed.size(), 1);
    QList<QUrl> selectedUrls;
    for (int i : {0, 2, 4, 6, 8})
        selectedUrls.append(h->model->library()[i].url);
    // One reveal call carries all five URLs, not one call per track.
    EXPECT_EQ(revealed[0], selectedUrls) << "all at once, in library order";
    bar->deselectButton()->click();
    EXPECT_TRUE(h->model->selectedAudioFileIDs().isEmpty());
    EXPECT_EQ(h->model->lastSelectedTrackID(), std::nullopt);
    QApplication::processEvents();
    EXPECT_FALSE(bar->isCompact());

    // The format picker follows the queue both ways.
    queue->setSelectedTargetFormat(ConversionSettings::OutputFormat::flac);
    EXPECT_EQ(bar->formatPicker()->currentText(), QStringLiteral("FLAC"));
    QStringList labels;
    for (int i = 0; i < bar->formatPicker()->count(); ++i)
        labels.append(bar->formatPicker()->itemText(i));
    EXPECT_EQ(labels, (QStringList{"MP3", "WAV", "FLAC", "AIFF"}));
    emit bar->formatPicker()->activated(3);
    EXPECT_EQ(queue->selectedTargetFormat(), ConversionSettings::OutputFormat::aiff);

    // Convert starts the selection in library order; the destination button then shows.
    select({6, 2}, 6);
    bar->convertButton()->click();
    ASSERT_EQ(queue->jobs().size(), 2);
    EXPECT_EQ(queue->jobs()[0].sourceURL, h->model->library()[2].url);
    EXPECT_EQ(queue->jobs()[0].settings.outputFormat, ConversionSettings::OutputFormat::aiff);
    QApplication::processEvents();
    // After a conversion, the button shows the output folder's last path component and its tooltip
    // shows the full path.
    EXPECT_TRUE(bar->destinationButton()->isVisible());
    EXPECT_EQ(bar->destinationButton()->text(), QStringLiteral("out"));
    EXPECT_EQ(bar->destinationButton()->toolTip(),
              QStringLiteral("Папка назначения: ") + dir.filePath(QStringLiteral("out")));

    // Changing the destination; a cancelled choice keeps the old one.
    QDir().mkpath(dir.filePath(QStringLiteral("other")));
    // The fake panel checks that it starts in the current folder, then answers confirmed with
    // "other", and the button text follows.
    setDestinationFolderPanel([this](const DestinationFolderRequest &r, const DestinationFolderReply &reply) {
        EXPECT_EQ(r.startingFolder, std::optional<QUrl>(QUrl::fromLocalFile(dir.filePath(QStringLiteral("out")))));
        reply(DestinationFolderAnswer{true, QUrl::fromLocalFile(dir.filePath(QStringLiteral("other")))});
    });
    bar->destinationButton()->click();
    EXPECT_EQ(bar->destinationButton()->text(), QStringLiteral("other"));
    // An unconfirmed answer leaves the last output folder at "other".
    setDestinationFolderPanel(
        [](const DestinationFolderRequest &, const DestinationFolderReply &reply) { reply(DestinationFolderAnswer{false, {}}); });
    bar->destinationButton()->click();
    EXPECT_EQ(queue->lastOutputFolder(), std::optional<QUrl>(QUrl::fromLocalFile(dir.filePath(QStringLiteral("other")))));

    // The delete button only raises the confirmation.
    select({1, 3}, 3);
    bar->deleteButton()->click();
    EXPECT_TRUE(h->model->isDeleteConfirmationPresented());
    EXPECT_EQ(h->model->library().size(), 10);
    ASSERT_TRUE(list()->removeAlert());
    list()->removeAlert()->reject();
    QApplication::processEvents();

    // The compact bar is retranslated in place, and "2 selected" comes from rows 1 and 3.
    loc->setLang(AppLanguage::en);
    EXPECT_EQ(bar->countLabel()->text(), QStringLiteral("2 selected"));
    EXPECT_EQ(bar->searchEdit()->placeholderText(), QStringLiteral("Search tracks"));
    EXPECT_EQ(bar->formatLabel()->text(), QStringLiteral("Format:"));
}

TEST_F(LibraryScreenTest, DestinationButtonShowsTheFolderNameAsItIs)
{
    importTen();
    makeView();
    activate();
    // An ampersand and tag-like text check that neither mnemonic nor HTML handling alters the
    // name.
    const QString folder = dir.filePath(QStringLiteral("R&B <i>mix"));
    ASSERT_TRUE(QDir().mkpath(folder));
    queue->setLastOutputFolder(QUrl::fromLocalFile(folder));
    QApplication::processEvents();
    StyledButton *button = view->toolbar()->destinationButton();
    ASSERT_TRUE(button->isVisible());
    EXPECT_EQ(button->text(), QStringLiteral("R&B <i>mix"));
    // Its tooltip shows the path as written, not as markup.
    const QString tip = button->toolTip();
    // The tooltip is read the way Qt would show it, as HTML only if it might be rich text. Either
    // way, the visible text must end with the full path.
    QTextDocument shown;
    if (Qt::mightBeRichText(tip))
        shown.setHtml(tip);
    else
        shown.setPlainText(tip);
    EXPECT_TRUE(shown.toPlainText().endsWith(folder)) << shown.toPlainText().toStdString();
    // The ampersand is part of the name, not a mnemonic: Alt+B leaves the chooser closed.
    // (A mnemonic clicks the button after a short animation.)
    QTest::keyClick(view.get(), Qt::Key_B, Qt::AltModifier);
    QTest::qWait(300);
    EXPECT_EQ(folderQuestions, 0);
    // The direct click does ask, which shows that the zero above is not trivially true.
    button->click();
    EXPECT_EQ(folderQuestions, 1) << "the button itself still asks";
}

TEST_F(LibraryScreenTest, DropZoneOnlyWhileTheWholeLibraryIsEmpty)
{
    // With an empty library, the drop zone takes 45% of the height below the header, less one
    // pixel. For example, a 700-tall view gives 0.45 × (700 − header − 1), within 1 px.
    makeView(std::nullopt, QSize(1000, 700));
    ASSERT_TRUE(view->dropZone()->isVisible());
    const int below = view->height() - view->header()->height() - 1;
    EXPECT_NEAR(view->dropZone()->height(), 0.45 * below, 1.0);
    EXPECT_TRUE(view->toolbar()->isVisible());
    EXPECT_TRUE(list()->isEmptyStateShown());
    // A resize recomputes the height with the same 45% rule.
    view->resize(1000, 900);
    QApplication::processEvents();
    EXPECT_NEAR(view->dropZone()->height(), 0.45 * (900 - view->header()->height() - 1), 1.0);
    test::grabWidget(*view, QStringLiteral("library-empty"));

    importTen();
    EXPECT_FALSE(view->dropZone()->isVisible());
    EXPECT_EQ(model().rowCount(), 10);

    // A folder section without tracks while the library holds some: no prompt, an empty table.
    view.reset();
    makeView(qvtest::fileURL(QStringLiteral("/m/Nothing here")));
    EXPECT_FALSE(view->dropZone()->isVisible());
    EXPECT_TRUE(list()->isEmptyStateShown());
    EXPECT_EQ(list()->emptyStateText(), QStringLiteral("Треков не найдено"));
    view.reset();
    // 5 of the ten imported tracks are in /m/B.
    makeView(qvtest::fileURL(QStringLiteral("/m/B")));
    EXPECT_EQ(model().rowCount(), 5);

    // Removing the last track brings the prompt back.
    view.reset();
    makeView();
    // Removing every track empties the library, which brings the drop zone back on a screen that
    // was built while the library had tracks.
    h->model->selectAll(h->model->library());
    h->model->removeSelectedTracks();
    QApplication::processEvents();
    EXPECT_TRUE(view->dropZone()->isVisible());
}

TEST_F(LibraryScreenTest, DropsOfFilesTextAndWhileBusy)
{
    makeView();
    activate();

    // A file URL: the highlight shows while it hovers, and the drop imports it.
    auto *files = new QMimeData;
    files->setUrls({qvtest::fileURL(QStringLiteral("/m/D/dropped.mp3"))});
    // Owned here because the events later in the test still point at it.
    std::unique_ptr<QMimeData> ownFiles(files);
    // finishedRuns() is read before the drop; waiting for it to rise shows that the drop's import
    // has completed.
    const int runs = h->finishedRuns();
    DragOutcome outcome = dragAndDrop(view.get(), files);
    EXPECT_TRUE(outcome.entered);
    EXPECT_TRUE(outcome.highlighted);
    EXPECT_TRUE(outcome.dropped);
    EXPECT_FALSE(outcome.highlightAfter);
    ASSERT_TRUE(qvtest::waitUntil([&] { return h->finishedRuns() > runs; }));
    EXPECT_EQ(h->libraryPaths(), QStringList{QStringLiteral("/m/D/dropped.mp3")});

    // The highlight's look: the dashed outline and the tinted fill, 10 pixels inside the edges.
    QDragEnterEvent enter(view->rect().center(), Qt::CopyAction, files, Qt::LeftButton, Qt::NoModifier);
    // A fresh enter brings the highlight back for the pixel check, and the leave below hides it
    // again.
    QApplication::sendEvent(view.get(), &enter);
    ASSERT_TRUE(view->dropHighlight()->isVisible());
    // The highlight covers the whole view with its outline 10 px inside. So x = 5 is plain
    // background, and x = 20 is the 12% accent tint over the background.
    EXPECT_EQ(view->dropHighlight()->geometry(), view->rect());
    const QImage grabbed = test::grabWidget(*view, QStringLiteral("library-drop-highlight"));
    EXPECT_TRUE(test::colorNear(grabbed.pixelColor(5, view->height() / 2), Theme::Colors::bgPrimary()))
        << "outside the outline";
    EXPECT_TRUE(test::colorNear(grabbed.pixelColor(20, view->height() / 2),
                                test::over(Theme::withOpacity(Theme::Colors::accentPrimary(), 0.12),
                                           Theme::Colors::bgPrimary())))
        << "the tinted fill inside it";
    QDragLeaveEvent leave;
    QApplication::sendEvent(view.get(), &leave);
    EXPECT_FALSE(view->dropHighlight()->isVisible());

    // Plain text is refused and never highlighted.
    QMimeData text;
    // Text without URLs is refused at enter, so the move and the drop are not accepted either, and
    // the library keeps its one file.
    text.setText(QStringLiteral("/m/D/not a drop.mp3"));
    outcome = dragAndDrop(view.get(), &text);
    EXPECT_FALSE(outcome.entered);
    EXPECT_FALSE(outcome.highlighted);
    EXPECT_FALSE(outcome.dropped);
    EXPECT_EQ(h->model->library().size(), 1);

    // A drop on the search field reaches the screen, not the field.
    QLineEdit *edit = view->toolbar()->searchEdit();
    // The mime data carries both a URL and text. The URL goes to the screen's import, and the
    // search edit's text stays empty.
    QMimeData second;
    second.setUrls({qvtest::fileURL(QStringLiteral("/m/D/second.mp3"))});
    second.setText(QStringLiteral("typed by a drop"));
    const int before = h->finishedRuns();
    outcome = dragAndDrop(edit, &second);
    EXPECT_TRUE(outcome.dropped);
    EXPECT_TRUE(edit->text().isEmpty());
    ASSERT_TRUE(qvtest::waitUntil([&] { return h->finishedRuns() > before; }));
    // The first dropped file plus this one.
    EXPECT_EQ(h->model->library().size(), 2);

    // While an import runs, a drop is refused and changes nothing.
    h->world->gate.hold(QStringLiteral("scan"));
    // Held at the "scan" gate, this import keeps isLibraryProcessing true during the drop below.
    h->model->handleFileImport({{qvtest::fileURL(QStringLiteral("/m/D/slow.mp3"))}, std::nullopt});
    ASSERT_TRUE(qvtest::waitUntil([&] { return h->model->isLibraryProcessing(); }));
    QMimeData busy;
    busy.setUrls({qvtest::fileURL(QStringLiteral("/m/D/refused.mp3"))});
    outcome = dragAndDrop(view.get(), &busy);
    EXPECT_FALSE(outcome.dropped);
    EXPECT_FALSE(outcome.highlightAfter);
    h->world->gate.release(QStringLiteral("scan"));
    // After the held import completes, the refused file has still not been added.
    ASSERT_TRUE(qvtest::waitUntil([&] { return !h->model->isLibraryProcessing(); }));
    EXPECT_FALSE(h->libraryPaths().contains(QStringLiteral("/m/D/refused.mp3")));
}

TEST_F(LibraryScreenTest, DroppedFilesAreTakenAsACopyNeverMoved)
{
    makeView();
    QMimeData files;
    files.setUrls({qvtest::fileURL(QStringLiteral("/m/E/kept.mp3"))});
    const QPoint at = view->rect().center();
    // What the source allows (Shift held: Qt proposes a move where one is allowed) → the action
    // the screen answers with, or none when it refuses.
    struct Case {
        Qt::DropActions possible;
        std::optional<Qt::DropAction> answer;
    };
    // Copy wins over the proposed move. With move and link only, link is chosen. Move alone is
    // refused, so neither enter nor move is accepted and no highlight shows.
    for (const Case &c : {Case{Qt::CopyAction | Qt::MoveAction, Qt::CopyAction},
                          Case{Qt::MoveAction | Qt::LinkAction, Qt::LinkAction}, Case{Qt::MoveAction, std::nullopt}}) {
        SCOPED_TRACE(int(c.possible));
        QDragEnterEvent enter(at, c.possible, &files, Qt::LeftButton, Qt::ShiftModifier);
        QApplication::sendEvent(view.get(), &enter);
        EXPECT_EQ(enter.isAccepted(), c.answer.has_value());
        EXPECT_EQ(view->dropHighlight()->isVisible(), c.answer.has_value());
        QDragMoveEvent move(at, c.possible, &files, Qt::LeftButton, Qt::ShiftModifier);
        QApplication::sendEvent(view.get(), &move);
        EXPECT_EQ(move.isAccepted(), c.answer.has_value());
        if (c.answer) {
            EXPECT_EQ(enter.dropAction(), *c.answer);
            EXPECT_EQ(move.dropAction(), *c.answer);
        }
        // Clears the highlight before the next case.
        QDragLeaveEvent leave;
        QApplication::sendEvent(view.get(), &leave);
    }

    // The drop itself, with a move proposed, is answered as a copy and imports the file.
    QDragEnterEvent enter(at, Qt::CopyAction | Qt::MoveAction, &files, Qt::LeftButton, Qt::ShiftModifier);
    QApplication::sendEvent(view.get(), &enter);
    QDropEvent drop(QPointF(at), Qt::CopyAction | Qt::MoveAction, &files, Qt::LeftButton, Qt::ShiftModifier);
    // Checks that Qt proposes a move, so the copy below is the screen's own answer and not Qt's
    // default.
    ASSERT_EQ(drop.proposedAction(), Qt::MoveAction);
    const int runs = h->finishedRuns();
    QApplication::sendEvent(view.get(), &drop);
    EXPECT_TRUE(drop.isAccepted());
    EXPECT_EQ(drop.dropAction(), Qt::CopyAction);
    ASSERT_TRUE(qvtest::waitUntil([&] { return h->finishedRuns() > runs; }));
    EXPECT_EQ(h->libraryPaths(), QStringList{QStringLiteral("/m/E/kept.mp3")});
}

TEST_F(LibraryScreenTest, ToolbarFitsEveryWindowWidthWithoutOverlapOrCuts)
{
    importTen();
    // The library screen gets the window's width less the sidebar, the inspector and the two
    // dividers between them.
    const auto screenWidth = [](int window) {
        // For example, a 1440 px window gives 1440 − sidebarWidth − inspectorWidth − 2.
        return window - int(Theme::Layout::sidebarWidth) - int(Theme::Layout::inspectorWidth) - 2;
    };
    makeView(std::nullopt, QSize(screenWidth(1440), 700));
    LibraryToolbarView *bar = view->toolbar();
    struct Case {
        int window;
        std::vector<int> selected;
        bool destination;
    };
    std::vector<Case> cases;
    // 4 widths × 3 selections (0, 1 and 2 tracks) × destination off or on gives 24 cases.
    for (int window : {980, 1100, 1270, 1440})
        for (const std::vector<int> &selected : {std::vector<int>{}, std::vector<int>{3}, std::vector<int>{2, 5}})
            for (bool destination : {false, true})
                cases.push_back({window, selected, destination});
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << c.window << " px, " << c.selected.size() << " selected"
                                        << (c.destination ? ", with a destination" : ""));
        if (c.destination)
            queue->setLastOutputFolder(QUrl::fromLocalFile(dir.filePath(QStringLiteral("out"))));
        else
            queue->setLastOutputFolder(std::nullopt);
        select(c.selected, std::nullopt);
        view->resize(screenWidth(c.window), 700);
        QApplication::processEvents();
        test::grabWidget(*bar, QStringLiteral("toolbar-%1-%2%3")
                                   .arg(c.window)
                                   .arg(c.selected.size())
                                   .arg(c.destination ? QStringLiteral("-destination") : QString()));
        ASSERT_EQ(bar->width(), screenWidth(c.window));

        struct Item {
            QWidget *widget;
            int wanted; // the width it needs not to be cut
        };
        std::vector<Item> items;
        // The width of the full text, rounded up; a narrower label would cut its text.
        const auto textWidth = [](QLabel *label) {
            return int(std::ceil(label->fontMetrics().horizontalAdvance(label->text())));
        };
        for (QLabel *label : {bar->countLabel(), bar->formatLabel()})
            items.push_back({label, textWidth(label)});
        // The picker's fixed width of 80.
        items.push_back({bar->formatPicker(), 80});
        for (StyledButton *b : {bar->convertButton(), bar->destinationButton(), bar->revealButton(),
                                bar->deleteButton(), bar->deselectButton()})
            items.push_back({b, b->sizeHint().width()});
        // The search field may shrink, but not below this minimum.
        items.push_back({bar->searchField(), LibraryToolbarView::kSearchMinimumWidth});

        // The bar's 24 px padding on each side; every visible item must lie inside it.
        const QRect inside = bar->rect().adjusted(24, 0, -24, 0);
        std::vector<Item> shown;
        for (const Item &item : items) {
            // Items hidden in this layout, such as the destination button with no folder, are left
            // out of the checks.
            if (!item.widget->isVisibleTo(bar))
                continue;
            shown.push_back(item);
            const QRect g = item.widget->geometry();
            const std::string name = item.widget->objectName().toStdString();
            EXPECT_TRUE(inside.contains(g)) << name << " leaves the bar's padding";
            EXPECT_GE(g.width(), item.wanted) << name << " is cut";
            EXPECT_GE(g.height(), item.widget->sizeHint().height() - 1) << name << " is cut";
        }
        // Each pair of visible items is checked once for overlap.
        for (size_t i = 0; i < shown.size(); ++i)
            for (size_t j = i + 1; j < shown.size(); ++j)
                EXPECT_FALSE(shown[i].widget->geometry().intersects(shown[j].widget->geometry()))
                    << shown[i].widget->objectName().toStdString() << " overlaps "
                    << shown[j].widget->objectName().toStdString();

        // What gave way is still there as a tooltip.
        const bool compact = c.selected.size() >= 2;
        // Compact from two selected tracks on, as in ToolbarFormsBySelectionCount.
        EXPECT_EQ(bar->countLabel()->isVisible(), compact);
        EXPECT_TRUE(bar->formatPicker()->isVisible());
        EXPECT_TRUE(bar->convertButton()->isVisible());
        EXPECT_EQ(bar->destinationButton()->isVisible(), c.destination);
        // When a label or a button's text gives way, that text must survive as a tooltip.
        if (!bar->formatLabel()->isVisible()) {
            EXPECT_EQ(bar->formatPicker()->toolTip(), QStringLiteral("Формат"));
        }
        if (bar->convertButton()->iconOnly()) {
            EXPECT_EQ(bar->convertButton()->toolTip(), QStringLiteral("Конвертировать"));
        }
        if (bar->destinationButton()->isVisible() && bar->destinationButton()->iconOnly()) {
            EXPECT_TRUE(bar->destinationButton()->toolTip().endsWith(dir.filePath(QStringLiteral("out"))));
        }
        // One row of 56 while the search field fits beside the controls.
        if (!bar->plan().searchBelow) {
            // The bar is one 56 px row only while the search field stays beside the controls.
            EXPECT_EQ(bar->height(), 56);
        }
    }

    // Wide enough, nothing gives way: the search field keeps 220 and every label shows.
    queue->setLastOutputFolder(QUrl::fromLocalFile(dir.filePath(QStringLiteral("out"))));
    // The view is resized to 1440 itself, which is wider than screenWidth(1440) in any case above.
    select({2, 5}, std::nullopt);
    view->resize(1440, 700);
    QApplication::processEvents();
    EXPECT_EQ(bar->searchField()->width(), 220);
    EXPECT_TRUE(bar->formatLabel()->isVisible());
    EXPECT_FALSE(bar->destinationButton()->iconOnly());
    EXPECT_TRUE(bar->convertButton()->iconOnly()) << "compact, as with any selection of two";
    EXPECT_EQ(bar->height(), 56);
}

TEST_F(LibraryScreenTest, SelectionBarTellsTheDestinationFromTheRevealButton)
{
    importTen();
    const auto screenWidth = [](int window) {
        return window - int(Theme::Layout::sidebarWidth) - int(Theme::Layout::inspectorWidth) - 2;
    };
    makeView(std::nullopt, QSize(screenWidth(1440), 700));
    LibraryToolbarView *bar = view->toolbar();
    // A long Cyrillic folder name, checked in every language at three widths.
    const QString name = QStringLiteral("Конвертированные");
    queue->setLastOutputFolder(QUrl::fromLocalFile(dir.filePath(name)));
    select({2, 5}, std::nullopt);
    for (AppLanguage lang : allAppLanguages())
        for (int window : {980, 1100, 1440}) {
            SCOPED_TRACE(testing::Message() << rawValue(lang).toStdString() << ", " << window << " px");
            loc->setLang(lang);
            view->resize(screenWidth(window), 700);
            QApplication::processEvents();
            StyledButton *destination = bar->destinationButton();
            StyledButton *reveal = bar->revealButton();
            ASSERT_TRUE(destination->isVisible() && reveal->isVisible());
            EXPECT_EQ(bar->destinationName(), name);
            EXPECT_TRUE(test::textsWhole(*bar));
            // Never two look-alike folder buttons side by side: the destination shows (the start
            // of) its folder's name, or alone a glyph of its own.
            if (destination->iconOnly()) {
                EXPECT_NE(destination->symbol(), reveal->symbol());
            } else {
                const QString shown = destination->text();
                // Either the whole name or a prefix of it ending in the ellipsis, for example
                // "Конверт…".
                EXPECT_TRUE(shown == name || (shown.endsWith(QChar(0x2026)) && name.startsWith(shown.chopped(1))))
                    << shown.toStdString();
            }
            const QImage image = test::grabWidget(*bar, QStringLiteral("selection-bar-%1-%2").arg(rawValue(lang)).arg(window));
            // Pixels are compared only when both buttons are the same size; images of different
            // sizes always differ.
            if (destination->size() == reveal->size()) {
                EXPECT_NE(image.copy(destination->geometry()), image.copy(reveal->geometry())) << "drawn alike";
            }
            if (window >= 1100) {
                EXPECT_FALSE(destination->iconOnly()) << "room for the name";
            }
            if (window == 1440) {
                EXPECT_EQ(destination->text(), name) << "the whole name at full width";
                EXPECT_TRUE(bar->formatLabel()->isVisible());
            }
        }
    // The loop leaves the last language of allAppLanguages() set, so Russian is restored.
    loc->setLang(AppLanguage::ru);
}

TEST_F(LibraryScreenTest, ToolbarIsFiftySixTallWithItsControlsCentredAndSpaced)
{
    importTen();
    makeView(std::nullopt, QSize(1440, 700));
    LibraryToolbarView *bar = view->toolbar();
    select({3}, std::nullopt);
    queue->setLastOutputFolder(QUrl::fromLocalFile(dir.filePath(QStringLiteral("out"))));
    QApplication::processEvents();
    EXPECT_EQ(bar->height(), 56);
    const QRect convert = bar->convertButton()->geometry();
    const QRect search = bar->searchField()->geometry();
    // A 32 px pill in the 56 px bar leaves (56 − 32) / 2 = 12 px above and below; convert must sit
    // the same way.
    EXPECT_EQ(search.height(), 32) << "the search pill";
    for (const QRect &r : {convert, search}) {
        EXPECT_EQ(r.top(), 12);
        EXPECT_EQ(bar->height() - r.bottom() - 1, 12);
    }
    // 8 px gaps from the picker to convert and from convert to the destination. QRect::right() is
    // inclusive, hence the −1.
    EXPECT_EQ(convert.left() - bar->formatPicker()->geometry().right() - 1, 8);
    EXPECT_EQ(bar->destinationButton()->geometry().left() - convert.right() - 1, 8);
    // The accent button's shadow shows below it, outside its own rectangle (seen best on the
    // light bar).
    Appearance::shared().setMode(AppearanceMode::light);
    // On the light bar, the pixel 3 px below the button must be at least 4 lightness units darker
    // than the bar's base colour.
    QApplication::processEvents();
    const QImage image = test::grabWidget(*bar, QStringLiteral("toolbar-shadow"));
    const QColor below = image.pixelColor(convert.center().x(), convert.bottom() + 3);
    EXPECT_LT(below.lightness(), Theme::Colors::bgBase().lightness() - 3) << "the shadow darkens the bar under the button";
}

TEST_F(LibraryScreenTest, ImportButtonAndLibraryErrorAlert)
{
    makeView();
    EXPECT_EQ(view->header()->importButton()->text(), QStringLiteral("Импорт"));
    view->header()->importButton()->click();
    EXPECT_TRUE(h->model->isImporterPresented());

    // No URLs and an error text with markup and an ampersand, which checks that the alert shows
    // the text as plain text.
    h->model->handleFileImport({{}, QStringLiteral("<b>denied</b> & gone")});
    QApplication::processEvents();
    QMessageBox *alert = view->errorAlert();
    ASSERT_TRUE(alert);
    EXPECT_TRUE(alert->isVisible());
    EXPECT_EQ(alert->text(), QStringLiteral("Ошибка библиотеки"));
    EXPECT_EQ(alert->informativeText(), h->model->libraryErrorMessage());
    auto *label = alert->findChild<QLabel *>(QStringLiteral("qt_msgbox_informativelabel"));
    ASSERT_TRUE(label);
    EXPECT_EQ(label->textFormat(), Qt::PlainText) << "the message is never read as markup";
    auto *ok = alert->findChild<QPushButton *>(QStringLiteral("libraryErrorOK"));
    ASSERT_TRUE(ok);
    EXPECT_EQ(ok->text(), QStringLiteral("OK"));
    EXPECT_TRUE(test::textsWhole(*alert));
    // OK clears the model's error, and the view then drops its alert.
    ok->click();
    QApplication::processEvents();
    EXPECT_FALSE(h->model->isLibraryErrorPresented());
    EXPECT_FALSE(view->errorAlert());

    // A screen made while the error is up shows it at once.
    view.reset();
    // The view is rebuilt while the error is up, so it must read the model's state when it is
    // built.
    h->model->handleFileImport({{}, QStringLiteral("again")});
    ASSERT_TRUE(h->model->isLibraryErrorPresented());
    makeView();
    ASSERT_TRUE(view->errorAlert());
    EXPECT_TRUE(view->errorAlert()->isVisible());
    EXPECT_EQ(view->errorAlert()->informativeText(), h->model->libraryErrorMessage());
    // Rejecting the alert, even after a language change, also clears the model's error.
    loc->setLang(AppLanguage::en);
    view->errorAlert()->reject();
    QApplication::processEvents();
    EXPECT_FALSE(h->model->isLibraryErrorPresented());
}

TEST_F(LibraryScreenTest, SearchTextStaysWhenTheFolderChanges)
{
    importTen();
    // In /m/A, "alpha" matches 5 tracks and in /m/B none. The search text survives the folder
    // change, and "beta9" finds one track.
    makeView(qvtest::fileURL(QStringLiteral("/m/A")));
    search(QStringLiteral("alpha"));
    EXPECT_EQ(model().rowCount(), 5);
    view->setFilterFolder(qvtest::fileURL(QStringLiteral("/m/B")));
    EXPECT_EQ(view->searchText(), QStringLiteral("alpha"));
    EXPECT_EQ(model().rowCount(), 0);
    search(QStringLiteral("beta9"));
    EXPECT_EQ(model().rowCount(), 1);
}

} // namespace
