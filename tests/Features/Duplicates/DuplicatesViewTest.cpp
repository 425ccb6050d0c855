#include "UI/Appearance.h"
#include "Features/Duplicates/DuplicatesView.h"
#include "Platform/FileUrl.h"
#include "Platform/UserDefaults.h"
#include "UI/ScreenParts.h"
#include "UI/Theme.h"
#include "WidgetProbe.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QEnterEvent>
#include <QScrollArea>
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
    void moveTrackToTrash(const QUuid &trackId) override
    {
        trashed << trackId;
        if (!trashFails) {
            QList<DuplicateGroup> next;
            for (DuplicateGroup g : groups) {
                g.tracks.removeIf([&](const AudioFile &t) { return t.id == trackId; });
                g.id = QUuid::createUuid();
                if (g.tracks.size() >= 2)
                    next << g;
            }
            groups = next;
        }
        emit duplicateGroupsChanged();
    }
    void publish() { emit duplicateGroupsChanged(); }

    QList<DuplicateGroup> groups;
    QList<QUuid> trashed;
    bool trashFails = false;
};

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

DuplicateGroup group(QList<AudioFile> tracks)
{
    return DuplicateGroup{QUuid::createUuid(), std::move(tracks)};
}

class DuplicatesViewTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        Appearance::shared().setMode(AppearanceMode::dark);
        defaults = std::make_shared<UserDefaults>(dir.filePath(QStringLiteral("defaults.conf")));
        loc = std::make_unique<Localization>(defaults);
    }

    std::unique_ptr<DuplicatesView> makeView()
    {
        auto view = std::make_unique<DuplicatesView>(model, *loc);
        view->resize(640, 520);
        view->show();
        QApplication::processEvents();
        return view;
    }

    DuplicateTrackRow *rowFor(DuplicatesView &view, const AudioFile &t) const
    {
        for (DuplicateTrackRow *r : view.rows())
            if (r->track().id == t.id)
                return r;
        return nullptr;
    }

    void clickTrash(DuplicatesView &view, const AudioFile &t)
    {
        DuplicateTrackRow *row = rowFor(view, t);
        ASSERT_NE(row, nullptr);
        QTest::mouseClick(row->trashButton(), Qt::LeftButton);
        // Lets the replaced list be freed.
        QApplication::processEvents();
        QApplication::processEvents();
    }

    QTemporaryDir dir;
    std::shared_ptr<UserDefaults> defaults;
    std::unique_ptr<Localization> loc;
    FakeDuplicatesModel model;
};

} // namespace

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
    for (DuplicateTrackRow *r : view->rows()) {
        names << r->fileName();
        rates << r->facts().at(3).text;
    }
    EXPECT_EQ(names, QStringList({QStringLiteral("Track"), QStringLiteral("Track copy"), QStringLiteral("Song B"),
                                  QStringLiteral("Song B (1)")}));
    EXPECT_EQ(rates, QStringList({QStringLiteral("44.1 kHz"), QStringLiteral("48.0 kHz"), QStringLiteral("\u2014"),
                                  QStringLiteral("\u2014")}));
    // Headings come before their rows, top to bottom.
    const QList<DuplicateTrackRow *> rows = view->rows();
    for (int i = 1; i < rows.size(); ++i)
        EXPECT_LT(rows[i - 1]->geometry().top(), rows[i]->geometry().top());
    grabWidget(*view, QStringLiteral("duplicates-list"));
}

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
    EXPECT_EQ(view->rows()[0]->track().id, b2.id);

    clickTrash(*view, b3);
    EXPECT_TRUE(view->isShowingEmptyState());
    EXPECT_TRUE(view->rows().isEmpty());
    EXPECT_TRUE(view->groupHeadings().isEmpty());
    EXPECT_EQ(model.trashed, QList<QUuid>({a2.id, b1.id, b3.id}));

    // Groups coming back (an import) replace the empty state again.
    model.groups = {group({a1, a2})};
    model.publish();
    EXPECT_FALSE(view->isShowingEmptyState());
    EXPECT_EQ(view->rows().size(), 2);
}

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
    EXPECT_EQ(view->rows()[0]->track().id, a1.id);
    EXPECT_EQ(view->groupHeadings(), QStringList({QStringLiteral("A \u2014 One")}));

    // A click anywhere else on a row does nothing.
    DuplicateTrackRow *row = view->rows()[1];
    QTest::mouseClick(row, Qt::LeftButton, {}, QPoint(30, row->height() / 2));
    QTest::mouseDClick(row, Qt::LeftButton, {}, QPoint(30, row->height() / 2));
    QApplication::processEvents();
    EXPECT_EQ(model.trashed.size(), 1);
    EXPECT_EQ(view->rows().size(), 2);
}

TEST_F(DuplicatesViewTest, HoverLightsTheRowAndTheTrashSquare)
{
    model.groups = {group({track(QStringLiteral("/m/a1.mp3")), track(QStringLiteral("/m/a2.mp3"))})};
    auto view = makeView();
    DuplicateTrackRow *row = view->rows()[0];
    QAbstractButton *trash = row->trashButton();

    auto sample = [&](const QString &name) {
        const QImage image = grabWidget(*view, name);
        const QPoint rowPoint = row->mapTo(view.get(), QPoint(6, 3));
        const QPoint squarePoint = trash->mapTo(view.get(), QPoint(3, trash->height() / 2));
        return std::pair{image.pixelColor(rowPoint), image.pixelColor(squarePoint)};
    };

    const QColor base = Theme::Colors::bgBase();
    auto [rowIdle, squareIdle] = sample(QStringLiteral("duplicates-row-idle"));
    EXPECT_TRUE(colorNear(rowIdle, base));
    EXPECT_TRUE(colorNear(squareIdle, base));

    QEnterEvent enter(QPointF(10, 10), QPointF(10, 10), QPointF(10, 10));
    QApplication::sendEvent(row, &enter);
    EXPECT_TRUE(row->isHovered());
    const QColor hoverFill = over(Theme::withOpacity(Theme::Colors::bgHover(), 0.5), base);
    auto [rowHover, squareHover] = sample(QStringLiteral("duplicates-row-hover"));
    EXPECT_TRUE(colorNear(rowHover, hoverFill));
    EXPECT_TRUE(colorNear(squareHover, over(Theme::withOpacity(Theme::Colors::destructive(), 0.12), hoverFill)));

    QEvent leave(QEvent::Leave);
    QApplication::sendEvent(row, &leave);
    EXPECT_FALSE(row->isHovered());
    auto [rowAfter, squareAfter] = sample(QString());
    EXPECT_TRUE(colorNear(rowAfter, base));
    EXPECT_TRUE(colorNear(squareAfter, base));
}

TEST_F(DuplicatesViewTest, EmptyStateHasTheBadgeAndNoButtons)
{
    auto view = makeView();
    EXPECT_TRUE(view->isShowingEmptyState());
    EXPECT_TRUE(view->findChildren<QAbstractButton *>().isEmpty());
    const QImage image = grabWidget(*view, QStringLiteral("duplicates-empty"));
    // The badge: a circle in the accent at 0.12, centred on the empty state, above the texts.
    QWidget *empty = view->emptyState();
    QWidget *badge = nullptr;
    for (QWidget *w : empty->findChildren<QWidget *>())
        if (w->size() == QSize(76, 76))
            badge = w;
    ASSERT_NE(badge, nullptr);
    EXPECT_NEAR(badge->mapTo(empty, badge->rect().center()).x(), empty->width() / 2, 1);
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
    auto texts = [&] {
        QStringList out;
        for (TextBlock *t : view->findChildren<TextBlock *>())
            out << t->text();
        return out;
    };
    EXPECT_TRUE(texts().contains(QStringLiteral("Дубликаты")));
    EXPECT_EQ(view->rows()[0]->trashButton()->toolTip(), QStringLiteral("Переместить в Корзину"));
    loc->setLang(AppLanguage::en);
    const QStringList en = texts();
    EXPECT_TRUE(en.contains(QStringLiteral("Duplicates")));
    EXPECT_TRUE(en.contains(QStringLiteral("Potential duplicate tracks found. Select tracks to move to Trash.")));
    EXPECT_TRUE(en.contains(QStringLiteral("No Duplicates Found")));
    EXPECT_TRUE(en.contains(QStringLiteral("Your library looks clean.")));
    EXPECT_EQ(view->rows()[0]->trashButton()->toolTip(), QStringLiteral("Move to Trash"));
}
