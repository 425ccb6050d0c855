/*
 * Tests the inspector's Metadata tab, starting with pure checks of how a field write sets its mark
 * and how the Save button's state follows two flags. Then come widget tests that load three tagged
 * tracks, open the tab and drive it with keystrokes, selection changes, tab switches and clicks.
 * After each step the tab's line edits, marks and Save button are checked against the view model's
 * draft. The draft is rebuilt when the selection changes or the Metadata tab is shown again, and
 * kept when only the anchor track changes. Save goes through the view model, whose busy state
 * relabels and disables the button until the write ends.
 */
#include "Features/Inspector/ArtworkWell.h"
#include "Features/Inspector/InspectorMetadataTab.h"
#include "InspectorTestFixture.h"
#include "WidgetProbe.h"
#include "support/AsyncTest.h"

#include <QLineEdit>
#include <QSignalSpy>
#include <QTest>

#include <optional>
#include <vector>

using namespace qv;
using qvtest::InspectorFixture;

namespace {

// Each case feeds boundFieldWrite the field as it was and the field the edit hands in. Only a real
// change of text sets the mark, and once set the mark survives later writes, even one that
// restores the starting text.
TEST(MetadataBindingTest, WriteMarksOnTheFirstRealChangeAndNeverUnmarks)
{
    // The same word, once as a precomposed letter and once as a base letter plus a combining
    // accent, so the case using them shows that canonically equal text is not a change.
    const QString composed = QStringLiteral("Caf\u00E9");
    const QString decomposed = QStringLiteral("Cafe\u0301");
    // current is the field before the write, written what the edit produces, stored the field
    // boundFieldWrite should return.
    struct Case {
        const char *what;
        MetadataEditField current, written, stored;
    };
    const std::vector<Case> cases = {
        {"same text, unmarked", {false, "Song"}, {false, "Song"}, {false, "Song"}},
        {"a new character marks", {false, "Song"}, {false, "Songs"}, {true, "Songs"}},
        {"typing the start text back keeps the mark", {true, "Songs"}, {true, "Song"}, {true, "Song"}},
        {"emptied field is marked with an empty value", {false, "Note"}, {false, ""}, {true, ""}},
        {"canonically equal text does not mark", {false, composed}, {false, decomposed}, {false, decomposed}},
        {"a marked write stays marked", {false, "A"}, {true, "A"}, {true, "A"}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        // Only the mark and the value are compared, so other members of the returned field are
        // free to differ.
        const MetadataEditField stored = boundFieldWrite(c.current, c.written);
        EXPECT_EQ(stored.isEnabled, c.stored.isEnabled);
        EXPECT_EQ(stored.value, c.stored.value);
    }
    // Only (true, false) enables the button, and only (false, false) drops the opacity to 0.5.
    // (true, true) stays disabled yet fully opaque, which is the look
    // SaveAsksTheViewModelOnlyWithChanges reads while a save runs.
    EXPECT_FALSE(saveButtonState(false, false).enabled);
    EXPECT_EQ(saveButtonState(false, false).opacity, 0.5);
    EXPECT_TRUE(saveButtonState(true, false).enabled);
    EXPECT_EQ(saveButtonState(true, false).opacity, 1.0);
    EXPECT_FALSE(saveButtonState(true, true).enabled);
    EXPECT_EQ(saveButtonState(true, true).opacity, 1.0);
    EXPECT_FALSE(saveButtonState(false, true).enabled);
}

class InspectorMetadataTest : public InspectorFixture {
protected:
    // a and b share artist and year 1999, c has another artist and no year, and only a has a
    // comment. So selecting a and b shows artist and year, while adding c empties both.
    void loadThree()
    {
        AudioMetadata a;
        a.title = QStringLiteral("Alpha");
        a.artist = QStringLiteral("Shared");
        a.year = 1999;
        a.comments = QStringLiteral("first");
        tags.insert(QStringLiteral("/m/a.mp3"), a);
        AudioMetadata b;
        b.title = QStringLiteral("Beta");
        b.artist = QStringLiteral("Shared");
        b.year = 1999;
        tags.insert(QStringLiteral("/m/b.mp3"), b);
        AudioMetadata c;
        c.title = QStringLiteral("Gamma");
        c.artist = QStringLiteral("Other");
        tags.insert(QStringLiteral("/m/c.mp3"), c);
        load({QStringLiteral("/m/a.mp3"), QStringLiteral("/m/b.mp3"), QStringLiteral("/m/c.mp3")});
    }

    // Events are processed after switching tabs so the view builds the tab before it is read; the
    // result may be null, which every caller asserts against.
    InspectorMetadataTab *openTab()
    {
        model().setInspectorTab(AppViewModel::InspectorTab::metadata);
        QApplication::processEvents();
        return view->metadataTab();
    }

    // Fields are looked up by pointer to the draft member they edit, so the same key reaches both
    // the widget and the draft value.
    QLineEdit *edit(InspectorMetadataTab *tab, InspectorMetadataTab::FieldMember member)
    {
        return tab->field(member)->lineEdit();
    }
};

TEST_F(InspectorMetadataTest, TypingUpdatesTheDraftWithoutMovingTheCursor)
{
    loadThree();
    makeView();
    select({0});
    InspectorMetadataTab *tab = openTab();
    ASSERT_NE(tab, nullptr);
    QLineEdit *title = edit(tab, &MetadataEditDraft::title);
    EXPECT_EQ(title->text(), QStringLiteral("Alpha"));
    EXPECT_FALSE(tab->field(&MetadataEditDraft::title)->isMarked());
    EXPECT_FALSE(tab->saveButton()->isEnabled());
    EXPECT_EQ(tab->saveButtonOpacity(), 0.5);

    // The window must be active and the edit focused, or the simulated key clicks would not reach
    // the line edit.
    view->activateWindow();
    title->setFocus();
    // With the cursor after "Al", Z then Y insert "z" and "y", giving "Alzypha" with the cursor at
    // 4. Any refresh that reset the text would move the cursor and fail the check below.
    title->setCursorPosition(2);
    QTest::keyClick(title, Qt::Key_Z);
    QTest::keyClick(title, Qt::Key_Y);
    // The draft follows every keystroke, and the refresh leaves the cursor where typing put it.
    EXPECT_EQ(model().metadataEditDraft().title.value, QStringLiteral("Alzypha"));
    EXPECT_TRUE(model().metadataEditDraft().title.isEnabled);
    EXPECT_EQ(title->text(), QStringLiteral("Alzypha"));
    EXPECT_EQ(title->cursorPosition(), 4);
    EXPECT_TRUE(tab->field(&MetadataEditDraft::title)->isMarked());
    EXPECT_TRUE(tab->saveButton()->isEnabled());
    EXPECT_EQ(tab->saveButtonOpacity(), 1.0);
    EXPECT_FALSE(model().metadataEditDraft().artist.isEnabled);

    // Deleting what was typed leaves the field marked with its starting text.
    QTest::keyClick(title, Qt::Key_Backspace);
    QTest::keyClick(title, Qt::Key_Backspace);
    EXPECT_EQ(model().metadataEditDraft().title.value, QStringLiteral("Alpha"));
    EXPECT_TRUE(model().metadataEditDraft().title.isEnabled);
    EXPECT_TRUE(tab->saveButton()->isEnabled());

    // Emptying the comment marks it with an empty value.
    QLineEdit *comment = edit(tab, &MetadataEditDraft::comments);
    comment->setFocus();
    comment->selectAll();
    QTest::keyClick(comment, Qt::Key_Delete);
    EXPECT_TRUE(model().metadataEditDraft().comments.isEnabled);
    EXPECT_EQ(model().metadataEditDraft().comments.value, QString());

    // A draft written from outside (a successful save rebuilds it) is shown.
    model().setMetadataEditDraft(MetadataEditDraft(model().selectedAudioFiles()));
    QApplication::processEvents();
    EXPECT_EQ(title->text(), QStringLiteral("Alpha"));
    EXPECT_FALSE(tab->field(&MetadataEditDraft::title)->isMarked());
    EXPECT_FALSE(tab->saveButton()->isEnabled());

    // The marked look: accent outline on the field's ground.
    title->setFocus();
    // After the rebuild cleared every mark, one keystroke marks the title again so its outline can
    // be probed at the bottom-middle pixel.
    QTest::keyClick(title, Qt::Key_X);
    MetadataField *field = tab->field(&MetadataEditDraft::title);
    const QImage image = qv::test::grabWidget(*field, QStringLiteral("inspector-marked-field"));
    const QColor outline = qv::test::over(Theme::withOpacity(Theme::Colors::accentPrimary(), 0.55),
                                          Theme::Colors::bgBase());
    EXPECT_TRUE(qv::test::colorNear(image.pixelColor(field->width() / 2, field->height() - 1), outline));
}

TEST_F(InspectorMetadataTest, SelectionChangeRebuildsTheDraft)
{
    loadThree();
    makeView();
    select({0});
    InspectorMetadataTab *tab = openTab();
    ASSERT_NE(tab, nullptr);
    QLineEdit *title = edit(tab, &MetadataEditDraft::title);
    title->setFocus();
    QTest::keyClicks(title, QStringLiteral("!!"));
    tab->artworkWell()->removeButton()->click();
    ASSERT_TRUE(model().metadataEditDraft().hasChanges());

    // The anchor alone changing keeps the edits.
    model().setLastSelectedTrackID(id(2));
    QApplication::processEvents();
    EXPECT_EQ(model().metadataEditDraft().title.value, QStringLiteral("Alpha!!"));

    // Picking another track discards the typed "!!" and the removed artwork: the draft equals a
    // fresh one built from the new selection.
    select({1});
    EXPECT_EQ(model().metadataEditDraft(), MetadataEditDraft(model().selectedAudioFiles()));
    EXPECT_EQ(title->text(), QStringLiteral("Beta"));
    EXPECT_FALSE(tab->field(&MetadataEditDraft::title)->isMarked());
    EXPECT_EQ(model().metadataEditDraft().artworkMode, ArtworkEditMode::unchanged);
    EXPECT_FALSE(tab->saveButton()->isEnabled());

    // Going to Info and back drops the edits too.
    QTest::keyClicks(title, QStringLiteral("?"));
    ASSERT_TRUE(model().metadataEditDraft().title.isEnabled);
    QTest::mouseClick(view->infoTabButton(), Qt::LeftButton);
    select({0});
    // A selection change on the Info tab does not touch the draft...
    EXPECT_EQ(model().metadataEditDraft().title.value, QStringLiteral("Beta?"));
    QTest::mouseClick(view->metadataTabButton(), Qt::LeftButton);
    // ...returning to the Metadata tab rebuilds it.
    tab = view->metadataTab();
    ASSERT_NE(tab, nullptr);
    EXPECT_EQ(model().metadataEditDraft(), MetadataEditDraft(model().selectedAudioFiles()));
    EXPECT_EQ(edit(tab, &MetadataEditDraft::title)->text(), QStringLiteral("Alpha"));
}

TEST_F(InspectorMetadataTest, SeveralTracksShowOnlyWhatTheyShare)
{
    loadThree();
    makeView();
    model().setInspectorTab(AppViewModel::InspectorTab::metadata);
    select({0, 1});
    InspectorMetadataTab *tab = view->metadataTab();
    ASSERT_NE(tab, nullptr);
    EXPECT_EQ(edit(tab, &MetadataEditDraft::title)->text(), QString());
    EXPECT_EQ(edit(tab, &MetadataEditDraft::artist)->text(), QStringLiteral("Shared"));
    EXPECT_EQ(edit(tab, &MetadataEditDraft::year)->text(), QStringLiteral("1999"));
    EXPECT_EQ(edit(tab, &MetadataEditDraft::comments)->text(), QString());
    // A value the tracks share, or an empty one where they differ, is shown without a mark, so
    // Save stays disabled.
    for (MetadataField *field : tab->fields())
        EXPECT_FALSE(field->isMarked()) << field->label().toStdString();
    EXPECT_FALSE(tab->saveButton()->isEnabled());
    EXPECT_EQ(tab->saveButtonOpacity(), 0.5);

    // Adding the third track rebuilds: the artist is no longer shared.
    select({0, 1, 2});
    EXPECT_EQ(edit(tab, &MetadataEditDraft::artist)->text(), QString());
    EXPECT_EQ(edit(tab, &MetadataEditDraft::year)->text(), QString());

    // The form: sixteen fields, the five short ones with a dash placeholder, literal captions.
    const QList<MetadataField *> fields = tab->fields();
    ASSERT_EQ(fields.size(), 16);
    QStringList labels, compact;
    for (MetadataField *field : fields) {
        labels << field->label();
        if (field->isCompact())
            compact << field->label();
        // Only compact fields carry the dash placeholder; every other field has none.
        EXPECT_EQ(field->lineEdit()->placeholderText(), field->isCompact() ? QStringLiteral("\u2014") : QString());
    }
    EXPECT_EQ(labels, QStringList({"Название", "Артист", "Альбом", "Артист альбома", "Жанр", "Год", "Трек", "Диск",
                                   "BPM", "Key", "Композитор", "Группировка", "Лейбл", "Комментарий", "ISRC",
                                   "Копирайт"}));
    EXPECT_EQ(compact, QStringList({"Год", "Трек", "Диск", "BPM", "Key"}));
    EXPECT_EQ(tab->saveButton()->text(), QStringLiteral("Сохранить метаданные"));
    // Switching the language relabels the existing fields in place; the acronym captions at
    // positions 8 and 14 read the same in both languages.
    loc->setLang(AppLanguage::en);
    EXPECT_EQ(tab->fields()[8]->label(), QStringLiteral("BPM"));
    EXPECT_EQ(tab->fields()[14]->label(), QStringLiteral("ISRC"));
    EXPECT_EQ(tab->fields()[0]->label(), QStringLiteral("Title"));
    EXPECT_EQ(tab->saveButton()->text(), QStringLiteral("Save Metadata"));
    qv::test::grabWidget(*view, QStringLiteral("inspector-metadata"));
}

TEST_F(InspectorMetadataTest, SaveAsksTheViewModelOnlyWithChanges)
{
    loadThree();
    makeView();
    select({0});
    InspectorMetadataTab *tab = openTab();
    ASSERT_NE(tab, nullptr);
    // The spy counts saveRequested, which a disabled button must never emit.
    QSignalSpy saves(tab, &InspectorMetadataTab::saveRequested);
    // Disabled without changes: a click does nothing.
    QTest::mouseClick(tab->saveButton(), Qt::LeftButton);
    EXPECT_EQ(saves.count(), 0);

    QLineEdit *genre = edit(tab, &MetadataEditDraft::genre);
    genre->setFocus();
    QTest::keyClicks(genre, QStringLiteral("House"));
    const MetadataEditDraft edited = model().metadataEditDraft();
    ASSERT_TRUE(tab->saveButton()->isEnabled());
    // The button as it is while the view model's save runs (read after the tab's own refresh,
    // which was connected first).
    struct Look {
        QString text;
        bool enabled;
        qreal opacity;
    };
    std::optional<Look> whileSaving;
    bool saveEnded = false;
    // whileSaving is filled only on the first busy change that finds a save running, and saveEnded
    // is set only after such a look exists. So the wait below cannot end on a busy change that
    // came before the save started.
    QObject::connect(&model(), &AppViewModel::busyChanged, tab, [&] {
        if (model().isApplyingMetadataEdits() && !whileSaving)
            whileSaving = Look{tab->saveButton()->text(), tab->saveButton()->isEnabled(), tab->saveButtonOpacity()};
        if (!model().isApplyingMetadataEdits() && whileSaving)
            saveEnded = true;
    });
    // The click goes through only because typing "House" marked the genre; the single emitted
    // request is checked next.
    QTest::mouseClick(tab->saveButton(), Qt::LeftButton);
    EXPECT_EQ(saves.count(), 1);
    // The tab itself leaves the draft to the view model's save.
    EXPECT_TRUE(model().metadataEditDraft().genre.isEnabled);
    EXPECT_EQ(model().metadataEditDraft().genre.value, edited.genre.value);

    // The view model ran the save: relabelled, disabled, still opaque with changes in the draft.
    ASSERT_TRUE(qvtest::waitUntil([&] { return saveEnded; }));
    ASSERT_TRUE(whileSaving.has_value());
    EXPECT_EQ(whileSaving->text, QStringLiteral("Сохранение…"));
    EXPECT_FALSE(whileSaving->enabled);
    EXPECT_EQ(whileSaving->opacity, 1.0);
    // The track's file does not exist, so the write fails: the error is the view model's, the
    // marked draft stays for another try and the button is back.
    EXPECT_TRUE(model().isLibraryErrorPresented());
    EXPECT_EQ(model().metadataEditDraft(), edited);
    EXPECT_EQ(tab->saveButton()->text(), QStringLiteral("Сохранить метаданные"));
    EXPECT_TRUE(tab->saveButton()->isEnabled());
}

// Selected ids that the library does not hold: the form is empty but editable, and Save is
// left to the view model, which says that no track is selected.
TEST_F(InspectorMetadataTest, ASelectionOutsideTheLibraryEditsNothing)
{
    loadThree();
    makeView();
    // A freshly generated id is never one the library holds, so the draft is built from no tracks
    // and every field starts empty.
    model().setSelectedAudioFileIDs({QUuid::createUuid()});
    QApplication::processEvents();
    InspectorMetadataTab *tab = openTab();
    ASSERT_NE(tab, nullptr);
    for (MetadataField *field : tab->fields())
        EXPECT_EQ(field->lineEdit()->text(), QString()) << field->label().toStdString();
    EXPECT_FALSE(tab->saveButton()->isEnabled());

    QLineEdit *title = edit(tab, &MetadataEditDraft::title);
    title->setFocus();
    // Typing still marks the field and enables Save, since marking depends only on the draft and
    // not on whether tracks are selected.
    QTest::keyClicks(title, QStringLiteral("New"));
    ASSERT_TRUE(tab->saveButton()->isEnabled());
    QTest::mouseClick(tab->saveButton(), Qt::LeftButton);
    EXPECT_TRUE(model().isLibraryErrorPresented());
    // Here the view model refuses the save before it begins: it shows its own error, never reports
    // itself busy and leaves the marked draft in place.
    EXPECT_EQ(model().libraryErrorMessage(), QStringLiteral("Выберите хотя бы один трек перед изменением метаданных."));
    EXPECT_TRUE(model().metadataEditDraft().title.isEnabled);
    EXPECT_FALSE(model().isApplyingMetadataEdits());
}

} // namespace
