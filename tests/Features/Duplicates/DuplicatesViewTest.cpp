/*
 * Tests the duplicates screen's text helpers and its list view. A test model keeps the groups in a
 * field; a trash that works drops the track and republishes groups with new ids, and a failing one
 * republishes the same groups. Each view is built over that model and a Localization backed by a
 * UserDefaults file in a temporary directory, then waited on until it reports settled. Tests drive
 * it with mouse events sent straight to the list's viewport, and check the rows, headings, pixels
 * and texts it reports.
 */
#include "UI/Appearance.h"
#include "Features/Duplicates/DuplicatesView.h"
#include "Platform/FileUrl.h"
#include "Platform/UserDefaults.h"
#include "UI/TextBlock.h"
#include "UI/Theme.h"
#include "WidgetProbe.h"
#include "support/AsyncTest.h"

#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QApplication>
#include <QMouseEvent>
#include <QScrollBar>
#include <QTemporaryDir>
#include <QTest>

#include <cmath>
#include <limits>

using namespace qv;
using qv::test::colorNear;
using qv::test::grabWidget;
using qv::test::over;

namespace {

// The library view model's side of the screen: groups held in a field. A trash that works
// drops the track and recomputes the groups the way the model does (fresh ids, groups of one
// dissolved); a failing one keeps everything and publishes the same groups again.
class FakeDuplicatesModel : public DuplicatesModel {
public:
    QList<DuplicateGroup> duplicateGroups() const override { return groups; }
    // Records every requested id, failed ones included. On success the track is removed from every
    // group and groups left with fewer than two tracks are dropped: a group of two loses one and
    // vanishes, while a group of three keeps the other two. The change signal fires in both cases.
    void moveTrackToTrash(const QUuid &trackId) override
    {
        trashed << trackId;
        if (!trashFails) {
            QList<DuplicateGroup> next;
            // The group is taken by value, so the edits touch a copy and the field stays unchanged
            // until the assignment below.
            for (DuplicateGroup g : groups) {
                g.tracks.removeIf([&](const AudioFile &t) { return t.id == trackId; });
                // Survivors get new ids, so the view cannot carry rows over by group id across a
                // recompute.
                g.id = QUuid::createUuid();
                if (g.tracks.size() >= 2)
                    next << g;
            }
            groups = next;
        }
        emit duplicateGroupsChanged();
    }
    // Re-emits without touching the groups; tests assign the field first and then call this.
    void publish() { emit duplicateGroupsChanged(); }

    QList<DuplicateGroup> groups;
    // Ids in request order, including requests whose trash failed.
    QList<QUuid> trashed;
    bool trashFails = false;
};

// Each call makes a fresh id, so two tracks with the same path are still distinct rows. Artist and
// title default to absent, which lets the heading fall back to the file name.
AudioFile track(const QString &path, std::optional<QString> artist = std::nullopt,
                std::optional<QString> title = std::nullopt)
{
    AudioFile f;
    f.id = QUuid::createUuid();
    f.url = fileUrl(path);
    f.metadata.artist = std::move(artist);
    f.metadata.title = std::move(title);
    return f;
}

// Only the sample rate varies. A duration of 245.4 s shows as "4:05", 320000 bit/s as "320 kbps",
// and the codec as "FLAC" even on an .mp3 path, because the analysed codec wins over the
// extension.
AudioFile analysed(const QString &path, std::optional<double> sampleRate)
{
    AudioFile f = track(path);
    AudioAnalysis a;
    a.duration = 245.4;
    a.bitrate = 320000;
    a.codec = AudioCodec::flac;
    a.sampleRate = sampleRate;
    f.analysis = a;
    return f;
}

// Every group gets a new id, as a recompute would give it.
DuplicateGroup group(QList<AudioFile> tracks)
{
    return DuplicateGroup{QUuid::createUuid(), std::move(tracks)};
}

// The model is a fixture member that every view built by makeView refers to. Views are locals in
// the tests, so each one is destroyed before the model.
class DuplicatesViewTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Dark mode is set before any view exists, so the pixel checks and the Theme colours they
        // compare against use the same mode.
        Appearance::shared().setMode(AppearanceMode::dark);
        // The settings file lives in the temporary directory and is removed with the fixture.
        defaults = std::make_shared<UserDefaults>(dir.filePath(QStringLiteral("defaults.conf")));
        loc = std::make_unique<Localization>(defaults);
    }

    // Uses EXPECT rather than ASSERT because gtest's ASSERT macros only work in functions
    // returning void.
    std::unique_ptr<DuplicatesView> makeView()
    {
        auto view = std::make_unique<DuplicatesView>(model, *loc);
        view->resize(640, 520);
        view->show();
        EXPECT_TRUE(settle(*view));
        return view;
    }

    // Waits (bounded) until the list shows the model's latest groups.
    static bool settle(DuplicatesView &view)
    {
        // Bounded at thirty seconds so a view that never settles fails the test instead of hanging
        // it.
        return qvtest::waitUntil([&] { return view.isSettled(); }, std::chrono::seconds(30));
    }

    // Matches by track id rather than by position, since trashing shifts rows; gives nullopt when
    // the track is no longer shown.
    std::optional<ShownDuplicateRow> rowFor(DuplicatesView &view, const AudioFile &t) const
    {
        for (const ShownDuplicateRow &r : view.rows())
            if (r.trackId == t.id)
                return r;
        return std::nullopt;
    }

    // The press carries the left button as held; the release names the left button with none held;
    // a move carries no button. Local points are mapped to global ones so the event matches what
    // the viewport would receive.
    static void mouseAt(DuplicatesView &view, QEvent::Type type, const QPoint &at)
    {
        QWidget *viewport = view.listView()->viewport();
        const Qt::MouseButton button = type == QEvent::MouseMove ? Qt::NoButton : Qt::LeftButton;
        const Qt::MouseButtons buttons = type == QEvent::MouseButtonPress ? Qt::LeftButton : Qt::NoButton;
        QMouseEvent event(type, QPointF(at), viewport->mapToGlobal(QPointF(at)), button, buttons, Qt::NoModifier);
        QApplication::sendEvent(viewport, &event);
    }

    // Moving first updates the hover state before the press, as a real pointer would.
    static void click(DuplicatesView &view, const QPoint &at)
    {
        mouseAt(view, QEvent::MouseMove, at);
        mouseAt(view, QEvent::MouseButtonPress, at);
        mouseAt(view, QEvent::MouseButtonRelease, at);
    }

    // Waits for the republished groups to be shown, so the checks that follow see the result of
    // the trash. A failed ASSERT here returns only from this helper.
    void clickTrash(DuplicatesView &view, const AudioFile &t)
    {
        const std::optional<ShownDuplicateRow> row = rowFor(view, t);
        ASSERT_TRUE(row.has_value());
        click(view, row->trashRect.center());
        ASSERT_TRUE(settle(view));
    }

    QTemporaryDir dir;
    std::shared_ptr<UserDefaults> defaults;
    std::unique_ptr<Localization> loc;
    FakeDuplicatesModel model;
};

} // namespace

// Only the first track names the group; the second track's "Other" never appears. A missing or
// whitespace-only artist becomes a dash, the title is trimmed, and a missing title falls back to
// the file name without its extension. An empty group still yields the separator between two
// spaces.
TEST(DuplicatesText, GroupHeadingNamesTheFirstTrack)
{
    struct Case {
        std::optional<QString> artist;
        std::optional<QString> title;
        const char *path;
        QString heading;
    };
    const Case cases[] = {
        {QStringLiteral("Artist A"), QStringLiteral("Song B"), "/m/x.mp3", QStringLiteral("Artist A \u2014 Song B")},
        {std::nullopt, QStringLiteral("Song B"), "/m/x.mp3", QStringLiteral("\u2014 \u2014 Song B")},
        {QStringLiteral("  \n"), QStringLiteral(" Song B "), "/m/x.mp3", QStringLiteral("\u2014 \u2014 Song B")},
        {QStringLiteral("Artist A"), std::nullopt, "/m/Song B.flac", QStringLiteral("Artist A \u2014 Song B")},
    };
    for (const Case &c : cases) {
        const DuplicateGroup g = group({track(QString::fromUtf8(c.path), c.artist, c.title),
                                        track(QStringLiteral("/m/other.mp3"), QStringLiteral("Other"), QStringLiteral("Other"))});
        EXPECT_EQ(duplicateGroupHeading(g), c.heading) << c.path;
    }
    EXPECT_EQ(duplicateGroupHeading(group({})), QStringLiteral(" \u2014 "));
}

// Rates are shown in kHz with one decimal, so 22050 becomes "22.1 kHz". An absent, zero, negative,
// NaN or infinite rate, or a track with no analysis at all, shows a dash.
TEST(DuplicatesText, FactsAndFileName)
{
    struct RateCase {
        std::optional<double> rate;
        const char *text;
    };
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    const RateCase rates[] = {
        {44100, "44.1 kHz"}, {48000, "48.0 kHz"}, {96000, "96.0 kHz"}, {22050, "22.1 kHz"},
        {std::nullopt, "\u2014"}, {0, "\u2014"}, {-44100, "\u2014"}, {nan, "\u2014"}, {inf, "\u2014"},
    };
    for (const RateCase &c : rates)
        EXPECT_EQ(duplicateSampleRateText(analysed(QStringLiteral("/m/a.flac"), c.rate)), QString::fromUtf8(c.text))
            << (c.rate ? *c.rate : -1);
    EXPECT_EQ(duplicateSampleRateText(track(QStringLiteral("/m/a.flac"))), QStringLiteral("\u2014"));

    // All four facts, in order, with their symbols.
    const QList<DuplicateFact> facts = duplicateFacts(analysed(QStringLiteral("/m/a.mp3"), 44100));
    ASSERT_EQ(facts.size(), 4);
    // Each fact pairs a symbol name with its text, in the fixed order duration, codec, bitrate,
    // sample rate.
    const char *expected[][2] = {{"clock", "4:05"}, {"waveform", "FLAC"}, {"speedometer", "320 kbps"}, {"metronome", "44.1 kHz"}};
    for (int i = 0; i < 4; ++i) {
        EXPECT_EQ(facts[i].symbol, QString::fromUtf8(expected[i][0]));
        EXPECT_EQ(facts[i].text, QString::fromUtf8(expected[i][1]));
    }
    // Without analysis: dashes, and the extension stands in for the codec.
    const QList<DuplicateFact> bare = duplicateFacts(track(QStringLiteral("/m/a.wav")));
    EXPECT_EQ(bare[0].text, QStringLiteral("\u2014"));
    EXPECT_EQ(bare[1].text, QStringLiteral("WAV"));
    EXPECT_EQ(bare[2].text, QStringLiteral("\u2014"));
    EXPECT_EQ(bare[3].text, QStringLiteral("\u2014"));

    // Only the last extension is cut ("My.Song"). A name that is nothing but a dot and an
    // extension stays whole. Spaces, "%" and non-ASCII letters survive the round trip through
    // fileUrl.
    const char *names[][2] = {
        {"/m/Track.mp3", "Track"},       {"/m/My.Song.flac", "My.Song"}, {"/m/noext", "noext"},
        {"/m/.mp3", ".mp3"},             {"/m/Ünï cöde %.wav", "Ünï cöde %"},
    };
    for (const auto &n : names)
        EXPECT_EQ(fileNameWithoutExtension(fileUrl(QString::fromUtf8(n[0]))), QString::fromUtf8(n[1])) << n[0];
}

TEST_F(DuplicatesViewTest, ListShowsHeadingsRowsAndTheirFacts)
{
    const AudioFile a1 = analysed(QStringLiteral("/m/Track.mp3"), 44100);
    // The copy keeps a1's id, so the row's track id is a1's while the heading reads the added
    // tags.
    AudioFile a1Tagged = a1;
    a1Tagged.metadata.artist = QStringLiteral("Artist A");
    a1Tagged.metadata.title = QStringLiteral("Song B");
    const AudioFile a2 = analysed(QStringLiteral("/m/Track copy.flac"), 48000);
    const AudioFile b1 = track(QStringLiteral("/m/b/Song B.wav"), std::nullopt, QStringLiteral("Song B"));
    const AudioFile b2 = track(QStringLiteral("/m/b/Song B (1).wav"));
    model.groups = {group({a1Tagged, a2}), group({b1, b2})};
    auto view = makeView();

    EXPECT_FALSE(view->isShowingEmptyState());
    EXPECT_EQ(view->groupHeadings(),
              QStringList({QStringLiteral("Artist A \u2014 Song B"), QStringLiteral("\u2014 \u2014 Song B")}));
    ASSERT_EQ(view->rows().size(), 4);
    QStringList names, rates;
    for (const ShownDuplicateRow &r : view->rows()) {
        names << r.fileName;
        rates << r.facts.at(3);
    }
    EXPECT_EQ(names, QStringList({QStringLiteral("Track"), QStringLiteral("Track copy"), QStringLiteral("Song B"),
                                  QStringLiteral("Song B (1)")}));
    EXPECT_EQ(rates, QStringList({QStringLiteral("44.1 kHz"), QStringLiteral("48.0 kHz"), QStringLiteral("\u2014"),
                                  QStringLiteral("\u2014")}));
    // Rows go top to bottom, the second group's below its heading band.
    const QList<ShownDuplicateRow> rows = view->rows();
    for (int i = 1; i < rows.size(); ++i)
        EXPECT_LT(rows[i - 1].rect.top(), rows[i].rect.top());
    // The gap between the last row of the first group and the first row of the second must hold a
    // heading band, allowing 2 px of slack.
    EXPECT_GT(rows[2].rect.top() - rows[1].rect.bottom(), DuplicateRowDelegate::headingHeight() - 2);
    EXPECT_EQ(rows[0].facts, QStringList({QStringLiteral("4:05"), QStringLiteral("FLAC"), QStringLiteral("320 kbps"),
                                          QStringLiteral("44.1 kHz")}));
    grabWidget(*view, QStringLiteral("duplicates-list"));
}

// Trace: trashing a2 leaves group A with one track, so it is dissolved; B keeps three rows.
// Trashing b1 leaves b2 first. Trashing b3 leaves B with one track, so nothing remains and the
// empty state shows.
TEST_F(DuplicatesViewTest, TrashingEmptiesGroupsUntilTheEmptyStateShows)
{
    const AudioFile a1 = track(QStringLiteral("/m/a1.mp3"), QStringLiteral("A"), QStringLiteral("One"));
    const AudioFile a2 = track(QStringLiteral("/m/a2.mp3"), QStringLiteral("A"), QStringLiteral("One"));
    const AudioFile b1 = track(QStringLiteral("/m/b1.mp3"), QStringLiteral("B"), QStringLiteral("Two"));
    const AudioFile b2 = track(QStringLiteral("/m/b2.mp3"), QStringLiteral("B"), QStringLiteral("Two"));
    const AudioFile b3 = track(QStringLiteral("/m/b3.mp3"), QStringLiteral("B"), QStringLiteral("Two"));
    model.groups = {group({a1, a2}), group({b1, b2, b3})};
    auto view = makeView();

    // One of two: the whole group goes, at once and without asking.
    clickTrash(*view, a2);
    EXPECT_EQ(model.trashed, QList<QUuid>({a2.id}));
    EXPECT_EQ(view->groupHeadings(), QStringList({QStringLiteral("B \u2014 Two")}));
    EXPECT_EQ(view->rows().size(), 3);

    // One of three: the group stays with the other two.
    clickTrash(*view, b1);
    EXPECT_EQ(view->groupHeadings(), QStringList({QStringLiteral("B \u2014 Two")}));
    ASSERT_EQ(view->rows().size(), 2);
    EXPECT_EQ(view->rows()[0].trackId, b2.id);

    clickTrash(*view, b3);
    EXPECT_TRUE(view->isShowingEmptyState());
    EXPECT_TRUE(view->rows().isEmpty());
    EXPECT_TRUE(view->groupHeadings().isEmpty());
    EXPECT_EQ(model.trashed, QList<QUuid>({a2.id, b1.id, b3.id}));

    // Groups coming back (an import) replace the empty state again.
    model.groups = {group({a1, a2})};
    model.publish();
    ASSERT_TRUE(settle(*view));
    EXPECT_FALSE(view->isShowingEmptyState());
    EXPECT_EQ(view->rows().size(), 2);
}

// Because the trash fails, the id is still recorded but the same groups come back, so a1 keeps its
// row and its place.
TEST_F(DuplicatesViewTest, FailedTrashKeepsTheTrackAndRowsTakeNoOtherClicks)
{
    const AudioFile a1 = track(QStringLiteral("/m/a1.mp3"), QStringLiteral("A"), QStringLiteral("One"));
    const AudioFile a2 = track(QStringLiteral("/m/a2.mp3"), QStringLiteral("A"), QStringLiteral("One"));
    model.groups = {group({a1, a2})};
    model.trashFails = true;
    auto view = makeView();

    clickTrash(*view, a1);
    EXPECT_EQ(model.trashed, QList<QUuid>({a1.id}));
    ASSERT_EQ(view->rows().size(), 2);
    EXPECT_EQ(view->rows()[0].trackId, a1.id);
    EXPECT_EQ(view->groupHeadings(), QStringList({QStringLiteral("A \u2014 One")}));

    // A click anywhere else on a row, or on the heading, does nothing.
    const ShownDuplicateRow row = view->rows()[1];
    // Clicks at x=30 on the row, away from the trash square; a double click there; then a click in
    // the heading band 10 px above the first row, at the trash column.
    click(*view, QPoint(30, row.rect.center().y()));
    mouseAt(*view, QEvent::MouseButtonDblClick, QPoint(30, row.rect.center().y()));
    click(*view, QPoint(row.trashRect.center().x(), view->rows()[0].rect.top() - 10));
    // A press on the trash symbol that is released elsewhere is no click either.
    mouseAt(*view, QEvent::MouseButtonPress, row.trashRect.center());
    mouseAt(*view, QEvent::MouseButtonRelease, QPoint(30, row.rect.center().y()));
    ASSERT_TRUE(settle(*view));
    EXPECT_EQ(model.trashed.size(), 1);
    EXPECT_EQ(view->rows().size(), 2);
}

TEST_F(DuplicatesViewTest, HoverLightsTheRowAndTheTrashSquare)
{
    model.groups = {group({track(QStringLiteral("/m/a1.mp3")), track(QStringLiteral("/m/a2.mp3"))})};
    auto view = makeView();
    const ShownDuplicateRow row = view->rows()[0];
    QWidget *viewport = view->listView()->viewport();

    // Grabs the whole view, so both points are mapped from viewport to view coordinates. One point
    // is just inside the row's top-left corner; the other is 3 px inside the trash square's left
    // edge, at its vertical centre.
    auto sample = [&](const QString &name) {
        const QImage image = grabWidget(*view, name);
        const QPoint rowPoint = viewport->mapTo(view.get(), row.rect.topLeft() + QPoint(6, 3));
        const QPoint squarePoint = viewport->mapTo(view.get(), QPoint(row.trashRect.left() + 3, row.trashRect.center().y()));
        return std::pair{image.pixelColor(rowPoint), image.pixelColor(squarePoint)};
    };

    const QColor base = Theme::Colors::bgBase();
    auto [rowIdle, squareIdle] = sample(QStringLiteral("duplicates-row-idle"));
    EXPECT_TRUE(colorNear(rowIdle, base));
    EXPECT_TRUE(colorNear(squareIdle, base));

    mouseAt(*view, QEvent::MouseMove, row.rect.topLeft() + QPoint(10, 10));
    EXPECT_EQ(view->listView()->hoveredRow(), view->listView()->rowAt(row.rect.center()));
    // Expected hover: the hover colour at half opacity composited over the base. The square adds
    // the destructive colour at 0.12 over that fill.
    const QColor hoverFill = over(Theme::withOpacity(Theme::Colors::bgHover(), 0.5), base);
    auto [rowHover, squareHover] = sample(QStringLiteral("duplicates-row-hover"));
    EXPECT_TRUE(colorNear(rowHover, hoverFill));
    EXPECT_TRUE(colorNear(squareHover, over(Theme::withOpacity(Theme::Colors::destructive(), 0.12), hoverFill)));

    // The heading band does not light up; leaving the list puts the row back.
    mouseAt(*view, QEvent::MouseMove, QPoint(10, row.rect.top() - 10));
    EXPECT_EQ(view->listView()->hoveredRow(), -1);
    mouseAt(*view, QEvent::MouseMove, row.rect.topLeft() + QPoint(10, 10));
    // A Leave event on the viewport alone must clear the hover and restore the row's colours.
    QEvent leave(QEvent::Leave);
    QApplication::sendEvent(viewport, &leave);
    EXPECT_EQ(view->listView()->hoveredRow(), -1);
    auto [rowAfter, squareAfter] = sample(QString());
    EXPECT_TRUE(colorNear(rowAfter, base));
    EXPECT_TRUE(colorNear(squareAfter, base));
}

// With no groups the view shows the empty state, and no button exists anywhere in it.
TEST_F(DuplicatesViewTest, EmptyStateHasTheBadgeAndNoButtons)
{
    auto view = makeView();
    EXPECT_TRUE(view->isShowingEmptyState());
    EXPECT_TRUE(view->findChildren<QAbstractButton *>().isEmpty());
    const QImage image = grabWidget(*view, QStringLiteral("duplicates-empty"));
    // The badge: a circle in the accent at 0.12, centred on the empty state, above the texts.
    QWidget *empty = view->emptyState();
    QWidget *badge = nullptr;
    // The badge is found by its 76×76 size; if several children matched, the last one would be
    // kept.
    for (QWidget *w : empty->findChildren<QWidget *>())
        if (w->size() == QSize(76, 76))
            badge = w;
    ASSERT_NE(badge, nullptr);
    EXPECT_NEAR(badge->mapTo(empty, badge->rect().center()).x(), empty->width() / 2, 1);
    // The point (38, 72) lies inside the 76 px circle near its bottom edge; (2, 2) lies in the
    // corner outside it.
    const QPoint inCircle = badge->mapTo(view.get(), QPoint(38, 72));
    EXPECT_TRUE(colorNear(image.pixelColor(inCircle),
                          over(Theme::withOpacity(Theme::Colors::accentPrimary(), 0.12), Theme::Colors::bgBase())));
    const QPoint outside = badge->mapTo(view.get(), QPoint(2, 2));
    EXPECT_TRUE(colorNear(image.pixelColor(outside), Theme::Colors::bgBase()));
}

TEST_F(DuplicatesViewTest, TextsFollowTheLanguage)
{
    model.groups = {group({track(QStringLiteral("/m/a1.mp3")), track(QStringLiteral("/m/a2.mp3"))})};
    auto view = makeView();
    // Collects every TextBlock in the view, so the checks below do not depend on which block holds
    // which text.
    auto texts = [&] {
        QStringList out;
        for (TextBlock *t : view->findChildren<TextBlock *>())
            out << t->text();
        return out;
    };
    EXPECT_TRUE(texts().contains(QStringLiteral("Дубликаты")));
    const QRect trash = view->rows()[0].trashRect;
    // The tooltip appears only over the trash square; over the rest of the row it is an empty
    // string.
    EXPECT_EQ(view->listView()->toolTipAt(trash.center()), QStringLiteral("Переместить в Корзину"));
    EXPECT_EQ(view->listView()->toolTipAt(QPoint(30, trash.center().y())), QString());
    // The view is not rebuilt: the same blocks and tooltip must switch to English when the
    // language changes.
    loc->setLang(AppLanguage::en);
    const QStringList en = texts();
    EXPECT_TRUE(en.contains(QStringLiteral("Duplicates")));
    EXPECT_TRUE(en.contains(QStringLiteral("Potential duplicate tracks found. Select tracks to move to Trash.")));
    EXPECT_TRUE(en.contains(QStringLiteral("No Duplicates Found")));
    EXPECT_TRUE(en.contains(QStringLiteral("Your library looks clean.")));
    EXPECT_EQ(view->listView()->toolTipAt(trash.center()), QStringLiteral("Move to Trash"));
}
