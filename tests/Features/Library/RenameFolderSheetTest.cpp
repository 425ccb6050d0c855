/*
 * Tests the rename-folder sheet and the rules behind it. Two plain tests drive renameButtonsState
 * and folderDisplayName with tables of inputs. The fixture tests open a real sheet inside a shown
 * window, type or click into it, and inspect its buttons, its finished signal and the calls it
 * makes. openSheet records each callback as a Call, including whether the sheet was still visible
 * when it ran, so tests can prove the callback comes before the close. Animations are turned off
 * for each fixture test and turned back on afterwards.
 */
#include "UI/Appearance.h"
#include "Features/Library/RenameFolderSheet.h"
#include "Platform/UserDefaults.h"
#include "UI/Controls.h"
#include "Core/Localization/Localization.h"
#include "WidgetProbe.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QLineEdit>
#include <QPointer>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <memory>
#include <optional>
#include <vector>

using namespace qv;

namespace {

// Each row gives the typed name, the folder's last path component and its alias, then whether In
// App and On Disk should be enabled. Read together, the rows say this: an empty name enables
// neither button; a name equal to the shown name (the alias if set, else the component) disables
// In App; a name equal to the component disables On Disk; composed and decomposed forms of the
// same letters count as equal; a slash, NUL, "." or ".." blocks only the disk; and extra spaces or
// a change of letter case make a different name.
TEST(RenameRulesTest, EnableRulesTable)
{
    // The same word written two ways: with one precomposed letter, and with e plus a combining
    // acute accent.
    const QString cafeComposed = QStringLiteral("Caf\u00E9");
    const QString cafeDecomposed = QStringLiteral("Cafe\u0301");
    struct Case {
        QString name, lastComponent;
        std::optional<QString> alias;
        bool inApp, onDisk;
        const char *what;
    };
    const std::vector<Case> cases = {
        {"Music", "Music", std::nullopt, false, false, "equal to the last component, no alias"},
        {"Music", "Music", QString("Favourites"), true, false, "the disk name typed back while an alias is set"},
        {"Favourites", "Music", QString("Favourites"), false, true, "equal to the alias"},
        {"Jazz", "Music", std::nullopt, true, true, "a new name"},
        {"Jazz", "Music", QString("Favourites"), true, true, "a new name with an alias"},
        {"   ", "Music", std::nullopt, true, true, "only spaces"},
        {"Music ", "Music", std::nullopt, true, true, "a trailing space"},
        {"music", "Music", std::nullopt, true, true, "letter case only"},
        {"", "Music", std::nullopt, false, false, "empty"},
        {"", "Music", QString("Favourites"), false, false, "empty with an alias"},
        {"", "Music", QString(""), false, false, "empty with an empty alias"},
        {cafeComposed, cafeDecomposed, std::nullopt, false, false, "precomposed against decomposed"},
        {cafeDecomposed, cafeComposed, std::nullopt, false, false, "decomposed against precomposed"},
        {cafeComposed, "Music", cafeDecomposed, false, true, "precomposed against a decomposed alias"},
        {"Rock/Pop", "Music", std::nullopt, true, false, "containing a slash"},
        {"/", "Music", std::nullopt, true, false, "a slash alone"},
        {".", "Music", std::nullopt, true, false, "a single dot"},
        {"..", "Music", std::nullopt, true, false, "two dots"},
        {"...", "Music", std::nullopt, true, true, "three dots are a valid name"},
        {QString("a") + QChar(u'\0') + "b", "Music", std::nullopt, true, false, "containing NUL"},
    };
    for (const Case &c : cases) {
        const RenameButtonsState state = renameButtonsState(c.name, c.lastComponent, c.alias);
        EXPECT_EQ(state.inApp, c.inApp) << c.what;
        EXPECT_EQ(state.onDisk, c.onDisk) << c.what;
    }
}

TEST(RenameRulesTest, DisplayNameIsTheAliasElseTheLastComponent)
{
    const QUrl folder = QUrl::fromLocalFile(QStringLiteral("/home/u/My Music"));
    EXPECT_EQ(folderDisplayName(folder, std::nullopt), QStringLiteral("My Music"));
    // A percent-encoded URL with a trailing slash yields the same decoded component.
    EXPECT_EQ(folderDisplayName(QUrl(QStringLiteral("file:///home/u/My%20Music/")), std::nullopt),
              QStringLiteral("My Music"));
    EXPECT_EQ(folderDisplayName(folder, QStringLiteral("Favourites")), QStringLiteral("Favourites"));
    // An empty alias still counts as an alias, so the result is empty rather than the folder's
    // name.
    EXPECT_EQ(folderDisplayName(folder, QString()), QString());
}

class RenameFolderSheetTest : public ::testing::Test {
protected:
    // One invocation of the sheet's callback; sheetOpen records whether the sheet was still
    // visible when it ran.
    struct Call {
        QUrl folder;
        QString name;
        bool onDisk;
        bool sheetOpen;
    };

    void SetUp() override
    {
        Appearance::shared().setMode(AppearanceMode::dark);
        StyledButton::setAnimationsEnabled(false);
        defaults = std::make_shared<UserDefaults>(dir.filePath(QStringLiteral("defaults.conf")));
        loc = std::make_unique<Localization>(defaults);
        window.resize(800, 600);
        window.show();
    }
    void TearDown() override { StyledButton::setAnimationsEnabled(true); }

    RenameFolderSheet *openSheet(std::optional<QUrl> url, std::optional<QString> alias, const QString &name)
    {
        // The sheet is parented to the fixture's window, which owns it; current is a QPointer, so
        // it turns null if the sheet is deleted.
        auto *sheet = new RenameFolderSheet(
            *loc, std::move(url), std::move(alias), name,
            [this](const QUrl &f, const QString &n, bool onDisk) {
                // current is read at the moment the callback runs, which shows whether the sheet
                // had already closed.
                calls.push_back({f, n, onDisk, current && current->isVisible()});
            },
            &window);
        current = sheet;
        sheet->open();
        return sheet;
    }

    QTemporaryDir dir;
    std::shared_ptr<UserDefaults> defaults;
    std::unique_ptr<Localization> loc;
    QWidget window;
    std::vector<Call> calls;
    QPointer<RenameFolderSheet> current;
    const QUrl music = QUrl::fromLocalFile(QStringLiteral("/srv/audio/Music"));
};

TEST_F(RenameFolderSheetTest, ButtonsFollowEveryKeystroke)
{
    RenameFolderSheet *sheet = openSheet(music, std::nullopt, QStringLiteral("Music"));
    // Each accessor must return the child that carries that object name, so lookups by name find
    // the same widgets.
    ASSERT_EQ(sheet->findChild<QLineEdit *>(QStringLiteral("renameNameField")), sheet->nameField());
    ASSERT_EQ(sheet->findChild<StyledButton *>(QStringLiteral("renameCancelButton")), sheet->cancelButton());
    ASSERT_EQ(sheet->findChild<StyledButton *>(QStringLiteral("renameInAppButton")), sheet->inAppButton());
    ASSERT_EQ(sheet->findChild<StyledButton *>(QStringLiteral("renameOnDiskButton")), sheet->onDiskButton());
    EXPECT_EQ(sheet->objectName(), QStringLiteral("renameFolderSheet"));
    EXPECT_TRUE(sheet->isVisible());
    EXPECT_EQ(sheet->windowModality(), Qt::WindowModal);
    EXPECT_EQ(sheet->width(), 440) << "the panel's own width in every language";
    // Every label fits its button.
    for (StyledButton *b : {sheet->cancelButton(), sheet->inAppButton(), sheet->onDiskButton()})
        EXPECT_GE(b->width(), b->sizeHint().width()) << b->objectName().toStdString();

    QSignalSpy edited(sheet, &RenameFolderSheet::newNameChanged);
    struct Step {
        const char *typed; // appended to the field after clearing it, nullptr to append
        bool inApp, onDisk;
    };
    auto expectButtons = [&](bool inApp, bool onDisk, const char *what) {
        EXPECT_TRUE(sheet->cancelButton()->isEnabled()) << what;
        EXPECT_EQ(sheet->inAppButton()->isEnabled(), inApp) << what;
        EXPECT_EQ(sheet->onDiskButton()->isEnabled(), onDisk) << what;
    };
    // The field starts as the display name "Music", which matches the folder, so neither rename
    // button is enabled; Cancel stays enabled throughout.
    expectButtons(false, false, "the display name as given");
    sheet->nameField()->setFocus();
    // Backspace turns "Music" into "Musi", a new name, which enables both buttons.
    QTest::keyClick(sheet->nameField(), Qt::Key_Backspace);
    expectButtons(true, true, "Musi");
    sheet->nameField()->clear();
    expectButtons(false, false, "empty");
    // A slash leaves In App enabled but blocks the rename on disk.
    QTest::keyClicks(sheet->nameField(), QStringLiteral("Rock/Pop"));
    expectButtons(true, false, "Rock/Pop");
    sheet->nameField()->clear();
    QTest::keyClicks(sheet->nameField(), QStringLiteral("Music"));
    expectButtons(false, false, "typed back");
    // newNameChanged fires on these edits, and its last value is the text typed back; none of the
    // edits calls the rename callback.
    EXPECT_FALSE(edited.isEmpty());
    EXPECT_EQ(edited.last().at(0).toString(), QStringLiteral("Music"));
    EXPECT_TRUE(calls.empty());
}

TEST_F(RenameFolderSheetTest, ReturnSubmitsNothingAndEscapeCloses)
{
    RenameFolderSheet *sheet = openSheet(music, std::nullopt, QStringLiteral("Music"));
    QSignalSpy finished(sheet, &QDialog::finished);
    sheet->nameField()->setFocus();
    sheet->nameField()->selectAll();
    QTest::keyClicks(sheet->nameField(), QStringLiteral("Jazz"));
    ASSERT_TRUE(sheet->onDiskButton()->isEnabled());
    // Neither key, whether sent to the field or to the sheet, submits anything, even with On Disk
    // enabled, and the sheet stays open.
    QTest::keyClick(sheet->nameField(), Qt::Key_Return);
    QTest::keyClick(sheet->nameField(), Qt::Key_Enter);
    QTest::keyClick(sheet, Qt::Key_Return);
    EXPECT_TRUE(calls.empty());
    EXPECT_TRUE(sheet->isVisible());
    EXPECT_EQ(finished.count(), 0);

    // The guard allows for Escape deleting the sheet as well as hiding it, so the last check
    // accepts either outcome.
    QPointer<RenameFolderSheet> guard(sheet);
    QTest::keyClick(sheet->nameField(), Qt::Key_Escape);
    EXPECT_EQ(finished.count(), 1);
    // Escape finishes the dialog exactly once, as rejected, without calling back.
    EXPECT_EQ(finished.at(0).at(0).toInt(), int(QDialog::Rejected));
    EXPECT_TRUE(calls.empty());
    EXPECT_TRUE(guard.isNull() || !guard->isVisible());
}

TEST_F(RenameFolderSheetTest, RenameButtonsCallFirstAndCloseSecond)
{
    struct Case {
        std::optional<QString> alias;
        QString typed;
        bool onDisk;
    };
    // The first case goes through In App untrimmed; the third types the alias back, which disables
    // In App but still allows the rename on disk.
    const Case cases[] = {
        {std::nullopt, QStringLiteral("  Jazz "), false}, // passed on untrimmed
        {std::nullopt, QStringLiteral("Jazz"), true},
        {QStringLiteral("Favourites"), QStringLiteral("Favourites"), true}, // the disk takes the alias
    };
    for (const Case &c : cases) {
        calls.clear();
        RenameFolderSheet *sheet = openSheet(music, c.alias, QStringLiteral("Music"));
        QSignalSpy finished(sheet, &QDialog::finished);
        sheet->nameField()->setText(c.typed);
        StyledButton *button = c.onDisk ? sheet->onDiskButton() : sheet->inAppButton();
        ASSERT_TRUE(button->isEnabled()) << c.typed.toStdString();
        QTest::mouseClick(button, Qt::LeftButton);
        ASSERT_EQ(calls.size(), 1u) << c.typed.toStdString();
        EXPECT_EQ(calls[0].folder, music);
        EXPECT_EQ(calls[0].name, c.typed);
        EXPECT_EQ(calls[0].onDisk, c.onDisk);
        // The callback ran while the sheet was still visible, and only after that did the sheet
        // finish and hide.
        EXPECT_TRUE(calls[0].sheetOpen);
        EXPECT_EQ(finished.count(), 1);
        EXPECT_FALSE(sheet->isVisible());
    }
}

TEST_F(RenameFolderSheetTest, CancelClosesWithoutCalling)
{
    // A changed name differs from both the alias and the component, so both rename buttons would
    // be enabled; Cancel still calls nothing.
    RenameFolderSheet *sheet = openSheet(music, QStringLiteral("Favourites"), QStringLiteral("Jazz"));
    QSignalSpy finished(sheet, &QDialog::finished);
    QTest::mouseClick(sheet->cancelButton(), Qt::LeftButton);
    EXPECT_EQ(finished.count(), 1);
    EXPECT_TRUE(calls.empty());
}

TEST_F(RenameFolderSheetTest, WithoutAFolderTheSheetIsEmptyButStillCloses)
{
    // Without a folder URL the sheet builds no field and no buttons, yet Escape must still finish
    // it.
    RenameFolderSheet *sheet = openSheet(std::nullopt, std::nullopt, QStringLiteral("Music"));
    EXPECT_EQ(sheet->nameField(), nullptr);
    EXPECT_TRUE(sheet->findChildren<QAbstractButton *>().isEmpty());
    QSignalSpy finished(sheet, &QDialog::finished);
    QTest::keyClick(sheet, Qt::Key_Escape);
    EXPECT_EQ(finished.count(), 1);
}

TEST_F(RenameFolderSheetTest, HeaderShowsTheDisplayNameOnOneLineAndTextsFollowTheLanguage)
{
    // 24 characters repeated eight times gives 192 in all, far wider than the 440-pixel panel.
    const QString longName = QString(QStringLiteral("A very long folder name ")).repeated(8);
    RenameFolderSheet *sheet = openSheet(music, longName, longName);
    qv::test::grabWidget(*sheet, QStringLiteral("rename-sheet"));
    EXPECT_EQ(sheet->displayName(), longName);
    // The header elides the shown text with a trailing ellipsis character, while displayName keeps
    // the full string.
    EXPECT_TRUE(sheet->shownDisplayName().endsWith(QChar(0x2026)));
    EXPECT_LT(sheet->shownDisplayName().size(), longName.size());
    // Checked before any setLang call in this test, the label is the Russian one.
    EXPECT_EQ(sheet->onDiskButton()->text(), QStringLiteral("Переименовать на диске"));
    // Switching the language retranslates the open sheet in place.
    loc->setLang(AppLanguage::en);
    EXPECT_EQ(sheet->cancelButton()->text(), QStringLiteral("Cancel"));
    EXPECT_EQ(sheet->inAppButton()->text(), QStringLiteral("In App Only"));
    EXPECT_EQ(sheet->onDiskButton()->text(), QStringLiteral("Rename on Disk"));
    EXPECT_EQ(sheet->nameField()->placeholderText(), QStringLiteral("New name"));
    EXPECT_EQ(sheet->width(), 440);
    // For every language the panel keeps its width, no text is cut, and each button is at least as
    // wide as its label needs.
    for (AppLanguage lang : allAppLanguages()) {
        SCOPED_TRACE(rawValue(lang).toStdString());
        loc->setLang(lang);
        // Lets the layout react to the language change before anything is measured.
        QApplication::processEvents();
        EXPECT_EQ(sheet->width(), 440);
        EXPECT_TRUE(qv::test::textsWhole(*sheet));
        for (StyledButton *b : {sheet->cancelButton(), sheet->inAppButton(), sheet->onDiskButton()})
            EXPECT_GE(b->width(), b->sizeHint().width()) << b->objectName().toStdString();
    }
}

} // namespace
