/*
 * Checks that every file chooser opens at a size where each visible column of its file list and
 * each of its texts is whole, with a 14 pt application font and in every language. It also checks
 * that this still holds after fitChooserTo fits the chooser to a small and to a large screen
 * rectangle. columnsWhole measures each header section against the list's viewport width and
 * against the header font's width for that column's title.
 */
#include "Features/Library/DestinationFolderDialog.h"
#include "UI/FileImporters.h"
#include "Platform/UserDefaults.h"
#include "Core/Localization/Localization.h"
#include "UI/QtTranslations.h"
#include "WidgetProbe.h"
#include "support/AsyncTest.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QFileDialog>
#include <QFontMetrics>
#include <QHeaderView>
#include <QPointer>
#include <QScreen>
#include <QTemporaryDir>
#include <QTreeView>

#include <functional>
#include <memory>

using namespace qv;

namespace {

// Every column of the chooser's file list lies inside the list, its header text whole.
::testing::AssertionResult columnsWhole(QFileDialog &dialog)
{
    // The file list is found by its object name; without it the check fails instead of passing
    // vacuously.
    auto *list = dialog.findChild<QTreeView *>(QStringLiteral("treeView"));
    if (!list)
        return ::testing::AssertionFailure() << "no file list";
    const QHeaderView *header = list->header();
    const QFontMetrics metrics(header->font());
    for (int i = 0; i < header->count(); ++i) {
        // Hidden columns take no room and are skipped.
        if (header->isSectionHidden(i))
            continue;
        const QString text = list->model()->headerData(i, Qt::Horizontal).toString();
        // The section's right edge in header coordinates must not pass the viewport's width.
        const int right = header->sectionPosition(i) + header->sectionSize(i);
        if (right > list->viewport()->width())
            return ::testing::AssertionFailure() << '"' << text.toStdString() << "\" ends at " << right
                                                 << " in a list " << list->viewport()->width() << " wide";
        // The section must be at least as wide as its title's advance in the header's font.
        if (header->sectionSize(i) < metrics.horizontalAdvance(text))
            return ::testing::AssertionFailure() << '"' << text.toStdString() << "\" is cut: " << header->sectionSize(i)
                                                 << " px";
    }
    return ::testing::AssertionSuccess();
}

// With a 14 pt system font every chooser opens at a size that fits its columns and buttons, in
// every language: on the screen it opens on, and fitted to a small and a large screen.
TEST(ChooserSize, EveryChooserFitsItsColumnsAndButtonsAtALargeFont)
{
    // The original font is kept so that it can be restored at the end.
    const QFont normal = QApplication::font();
    QFont large = normal;
    large.setPointSizeF(14);
    QApplication::setFont(large);
    QTemporaryDir dir;
    Localization loc(std::make_shared<UserDefaults>(dir.filePath(QStringLiteral("d.conf"))));
    // Qt's texts in the interface language, whose words for the columns are longer.
    QtTranslations translations(loc);
    DialogImporterPanels panels(loc);
    QWidget window;
    // A shown parent window, so each chooser opens over a visible window.
    window.show();
    DestinationFolderRequest request;
    request.prompt = QStringLiteral("Choose Destination");
    const struct {
        const char *name;
        std::function<QDialog *()> open;
    } choosers[] = {
        {"audio files", [&] { return panels.openAudioImporter(&window, {}); }},
        {"artwork", [&] { return panels.openArtworkImporter(&window, {}); }},
        {"folder", [&] { return openFolderChooser(QStringLiteral("Choose"), &window, {}); }},
        {"destination", [&] { return openDestinationFolderDialog(request, &window, {}); }},
    };
    // Every language is tried with every chooser; the language is set before the chooser is
    // opened, so the chooser is built in that language.
    for (const AppLanguage lang : allAppLanguages())
    for (const auto &chooser : choosers) {
        SCOPED_TRACE(testing::Message() << chooser.name << ", " << rawValue(lang).toStdString());
        loc.setLang(lang);
        QPointer<QDialog> opened = chooser.open();
        // The cast confirms that each opener returns a QFileDialog; the column check needs one.
        auto *dialog = qobject_cast<QFileDialog *>(opened.data());
        ASSERT_NE(dialog, nullptr);
        ASSERT_TRUE(qvtest::waitUntil([&] { return dialog->isVisible(); }));
        // Lets the layout settle after the chooser becomes visible, before anything is measured.
        QApplication::processEvents();
        EXPECT_TRUE(columnsWhole(*dialog)) << "as opened on a screen of " << dialog->screen()->availableSize().width()
                                           << " px";
        EXPECT_TRUE(test::textsWhole(*dialog));
        for (const QSize screen : {QSize(980, 620), QSize(1440, 900)}) {
            SCOPED_TRACE(testing::Message() << screen.width() << "x" << screen.height());
            // fitChooserTo gets the rectangle directly; the chooser must then fit within both its
            // width and its height.
            fitChooserTo(*dialog, QRect(QPoint(0, 0), screen));
            QApplication::processEvents();
            EXPECT_LE(dialog->width(), screen.width());
            EXPECT_LE(dialog->height(), screen.height());
            EXPECT_TRUE(columnsWhole(*dialog));
            EXPECT_TRUE(test::textsWhole(*dialog));
        }
        // The chooser is closed before the next one opens, so only one is open at a time.
        dialog->reject();
        QApplication::processEvents();
    }
    QApplication::setFont(normal);
}

} // namespace
