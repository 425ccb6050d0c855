/*
 * Tests the inspector's formatting helpers and the inspector view. The InspectorFormatTest cases
 * feed analyses, channel counts, albums and selections straight into the helpers and compare the
 * text or the track they return. The InspectorViewTest cases use the fixture: they fill the tags
 * and analyses tables, load fake paths, build the view and change the selection or the tab. They
 * then read back the tab bar, the info tab's text and cells, the artwork decoded on a worker, the
 * clipping of long titles and the pixels of the tab buttons.
 */
#include "Features/Inspector/InspectorFormat.h"
#include "Features/Inspector/InspectorMetadataTab.h"
#include "InspectorTestFixture.h"
#include "WidgetProbe.h"
#include "support/CoverReaderProbe.h"

#include <QImage>
#include <QScrollArea>
#include <QTest>

#include <cmath>
#include <limits>
#include <vector>

using namespace qv;
using qvtest::InspectorFixture;
using qvtest::waitUntil;

namespace {

// An em dash, the text every helper returns for an absent or unusable value.
const QString kDash = QStringLiteral("\u2014");

// A picture of one colour.
QImage filledImage(QSize size, const QColor &color)
{
    // RGB32 has no alpha channel, so after a lossless PNG save the pixel read back equals the fill
    // colour.
    QImage image(size, QImage::Format_RGB32);
    image.fill(color);
    return image;
}

// Starts from a default analysis and applies change, so each table row sets only the fields it is
// about.
AudioAnalysis analysisWith(auto &&change)
{
    AudioAnalysis a;
    change(a);
    return a;
}

TEST(InspectorFormatTest, InfoValuesTable)
{
    QTemporaryDir dir;
    Localization loc(std::make_shared<UserDefaults>(dir.filePath(QStringLiteral("d.conf"))));
    struct Case {
        const char *what;
        std::optional<AudioAnalysis> analysis;
        QString key, bpm, sampleRate;
    };
    // NaN and infinity must show as a dash, the same as absent values.
    constexpr double nan = std::numeric_limits<double>::quiet_NaN();
    constexpr double inf = std::numeric_limits<double>::infinity();
    // Tempo is rounded to a whole number: 127.6 gives 128, 90.4 gives 90, and the tie 126.5 gives
    // 126 (round half to even). The rate is hertz divided by 1000 with always one decimal: 44100
    // gives 44.1 kHz, 48000 gives 48.0, and 22050.5 (22.0505) gives 22.1. A rate of zero or below
    // gives a dash, a tempo of 0 is shown, and neither confidence affects the text.
    const std::vector<Case> cases = {
        {"no analysis", std::nullopt, kDash, kDash, kDash},
        {"analysis without values", AudioAnalysis{}, kDash, kDash, kDash},
        {"sharp key, rounded tempo, 44.1 kHz", analysisWith([=](AudioAnalysis &a) {
             a.musicalKey = MusicalKey::fSharpMinor;
             a.bpm = 127.6;
             a.sampleRate = 44100;
         }),
         QStringLiteral("F\u266F Minor"), "128", "44.1 kHz"},
        {"one decimal always, tempo 0 is a value", analysisWith([=](AudioAnalysis &a) {
             a.musicalKey = MusicalKey::cSharpMajor;
             a.bpm = 0;
             a.sampleRate = 48000;
         }),
         QStringLiteral("C\u266F Major"), "0", "48.0 kHz"},
        {"a tie rounds to even", analysisWith([=](AudioAnalysis &a) {
             a.bpm = 126.5;
             a.sampleRate = 96000;
         }),
         kDash, "126", "96.0 kHz"},
        {"zero confidences still show key and tempo", analysisWith([=](AudioAnalysis &a) {
             a.musicalKey = MusicalKey::aMinor;
             a.keyConfidence = 0;
             a.bpm = 174;
             a.bpmConfidence = 0;
         }),
         QStringLiteral("A Minor"), "174", kDash},
        {"full confidences change nothing", analysisWith([=](AudioAnalysis &a) {
             a.musicalKey = MusicalKey::bMajor;
             a.keyConfidence = 1;
             a.bpm = 90.4;
             a.bpmConfidence = 1;
             a.sampleRate = 22050.5;
         }),
         QStringLiteral("B Major"), "90", "22.1 kHz"},
        {"rate 0", analysisWith([=](AudioAnalysis &a) { a.sampleRate = 0; }), kDash, kDash, kDash},
        {"negative rate", analysisWith([=](AudioAnalysis &a) { a.sampleRate = -44100; }), kDash, kDash, kDash},
        {"not-a-number values", analysisWith([=](AudioAnalysis &a) {
             a.bpm = nan;
             a.sampleRate = nan;
         }),
         kDash, kDash, kDash},
        {"infinite values", analysisWith([=](AudioAnalysis &a) {
             a.bpm = inf;
             a.sampleRate = inf;
         }),
         kDash, kDash, kDash},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(inspectorKeyText(c.analysis), c.key);
        EXPECT_EQ(inspectorBpmText(c.analysis), c.bpm);
        EXPECT_EQ(inspectorSampleRateText(c.analysis), c.sampleRate);
    }

    // 1 and 2 have a name in each language, 3 or more give "N ch" in both languages, and zero,
    // negative or absent give a dash.
    struct ChannelCase {
        std::optional<qint64> channels;
        QString ru, en;
    };
    const std::vector<ChannelCase> channelCases = {
        {std::nullopt, kDash, kDash},          {0, kDash, kDash},
        {-2, kDash, kDash},                    {1, QStringLiteral("Моно"), "Mono"},
        {2, QStringLiteral("Стерео"), "Stereo"}, {3, "3 ch", "3 ch"},
        {6, "6 ch", "6 ch"},
    };
    for (const ChannelCase &c : channelCases) {
        // -100 marks the absent row in the trace, since no row uses that count.
        SCOPED_TRACE(c.channels ? int(*c.channels) : -100);
        loc.setLang(AppLanguage::ru);
        EXPECT_EQ(inspectorChannelsText(c.channels, loc), c.ru);
        loc.setLang(AppLanguage::en);
        EXPECT_EQ(inspectorChannelsText(c.channels, loc), c.en);
    }

    // An absent or empty album gives the localized unknown-album text. A whitespace-only or padded
    // album comes back as it is, without trimming.
    AudioMetadata tags;
    loc.setLang(AppLanguage::en);
    EXPECT_EQ(inspectorAlbumText(tags, loc), QStringLiteral("Unknown Album"));
    tags.album = QString();
    EXPECT_EQ(inspectorAlbumText(tags, loc), QStringLiteral("Unknown Album"));
    tags.album = QStringLiteral("   ");
    EXPECT_EQ(inspectorAlbumText(tags, loc), QStringLiteral("   "));
    tags.album = QStringLiteral(" Blue ");
    EXPECT_EQ(inspectorAlbumText(tags, loc), QStringLiteral(" Blue "));
    loc.setLang(AppLanguage::ru);
    tags.album.reset();
    EXPECT_EQ(inspectorAlbumText(tags, loc), QStringLiteral("Неизвестный альбом"));
}

TEST(InspectorFormatTest, ShownTrackIsTheFirstSelectedInLibraryOrder)
{
    // The result is the first library entry whose id is selected, taken in library order and not
    // in selection order. Unknown ids are skipped, and nothing matching gives nullptr. The pointer
    // points into library, so EXPECT_EQ compares addresses.
    QList<AudioFile> library(3);
    for (AudioFile &t : library)
        t.id = QUuid::createUuid();
    EXPECT_EQ(inspectorShownTrack(library, {}), nullptr);
    EXPECT_EQ(inspectorShownTrack(library, {library[2].id, library[1].id}), &library[1]);
    EXPECT_EQ(inspectorShownTrack(library, {QUuid::createUuid()}), nullptr);
    EXPECT_EQ(inspectorShownTrack(library, {QUuid::createUuid(), library[2].id}), &library[2]);
}

class InspectorViewTest : public InspectorFixture {};

TEST_F(InspectorViewTest, TabButtonsWriteTheTabAndTheBodyFollows)
{
    load({QStringLiteral("/m/a.mp3"), QStringLiteral("/m/b.mp3")});
    makeView();
    EXPECT_EQ(view->width(), 300);
    EXPECT_EQ(view->infoTabButton()->text(), QStringLiteral("Инфо"));
    EXPECT_EQ(view->metadataTabButton()->text(), QStringLiteral("Метаданные"));

    // No selection: the empty state on both tabs, the tab bar still works.
    EXPECT_TRUE(view->isShowingEmptyState());
    EXPECT_EQ(view->emptyStateText(), QStringLiteral("Трек не выбран"));
    // A click writes the tab to the model, and the buttons' selected state follows it even while
    // the empty state shows.
    QTest::mouseClick(view->metadataTabButton(), Qt::LeftButton);
    EXPECT_EQ(model().inspectorTab(), AppViewModel::InspectorTab::metadata);
    EXPECT_TRUE(view->metadataTabButton()->isSelected());
    EXPECT_FALSE(view->infoTabButton()->isSelected());
    EXPECT_TRUE(view->isShowingEmptyState());
    QTest::mouseClick(view->infoTabButton(), Qt::LeftButton);
    EXPECT_EQ(model().inspectorTab(), AppViewModel::InspectorTab::info);
    EXPECT_TRUE(view->isShowingEmptyState());

    select({0});
    EXPECT_FALSE(view->isShowingEmptyState());
    // Only the current tab has a body and the other is nullptr, so a switch replaces the body.
    ASSERT_NE(view->infoTab(), nullptr);
    EXPECT_EQ(view->metadataTab(), nullptr);

    QTest::mouseClick(view->metadataTabButton(), Qt::LeftButton);
    EXPECT_EQ(view->infoTab(), nullptr);
    InspectorMetadataTab *first = view->metadataTab();
    ASSERT_NE(first, nullptr);
    // Clicking the current tab again changes nothing.
    QTest::mouseClick(view->metadataTabButton(), Qt::LeftButton);
    // The same pointer shows that a click on the current tab does not rebuild the body.
    EXPECT_EQ(view->metadataTab(), first);

    // Another screen can switch the tab too.
    model().setInspectorTab(AppViewModel::InspectorTab::info);
    QApplication::processEvents();
    EXPECT_NE(view->infoTab(), nullptr);
    EXPECT_TRUE(view->infoTabButton()->isSelected());

    // The tab survives the selection going away and coming back.
    model().setInspectorTab(AppViewModel::InspectorTab::metadata);
    // The tab choice lives in the model, so it stays on metadata through an empty selection and
    // comes back with the next one.
    select({});
    EXPECT_TRUE(view->isShowingEmptyState());
    select({1});
    EXPECT_NE(view->metadataTab(), nullptr);
    EXPECT_EQ(model().inspectorTab(), AppViewModel::InspectorTab::metadata);

    // A language change relabels the existing buttons in place, without rebuilding the view.
    loc->setLang(AppLanguage::en);
    EXPECT_EQ(view->infoTabButton()->text(), QStringLiteral("Info"));
    EXPECT_EQ(view->metadataTabButton()->text(), QStringLiteral("Metadata"));
    select({});
    EXPECT_EQ(view->emptyStateText(), QStringLiteral("No track selected"));
}

TEST_F(InspectorViewTest, InfoTabDescribesTheFirstSelectedTrack)
{
    // A picture for the first track's header.
    const QString coverPath = dir.filePath(QStringLiteral("cover.png"));
    // A 20×20 solid red PNG that serves as track A's artwork.
    ASSERT_TRUE(filledImage(QSize(20, 20), QColor(200, 30, 40)).save(coverPath));

    AudioMetadata a;
    // The padded title checks that the title is trimmed. The whitespace-only album checks that the
    // album is kept as it is.
    a.title = QStringLiteral("  Alpha  ");
    a.artist = QStringLiteral("Ann");
    a.album = QStringLiteral("   ");
    a.artworkLocation = QUrl::fromLocalFile(coverPath);
    tags.insert(QStringLiteral("/m/a.flac"), a);
    AudioAnalysis aa;
    aa.musicalKey = MusicalKey::cSharpMajor;
    aa.bpm = 127.6;
    aa.sampleRate = 44100;
    aa.channels = 6;
    aa.bitrate = 320000;
    aa.codec = AudioCodec::flac;
    analyses.insert(QStringLiteral("/m/a.flac"), aa);
    AudioMetadata b;
    b.title = QStringLiteral("Beta");
    // The path points to a file that does not exist, so B's artwork stays null.
    b.artworkLocation = QUrl::fromLocalFile(dir.filePath(QStringLiteral("missing.png")));
    tags.insert(QStringLiteral("/m/b.wav"), b);
    load({QStringLiteral("/m/a.flac"), QStringLiteral("/m/b.wav")});
    makeView();

    // B clicked first, A later: A comes first in the library and is shown.
    model().toggleSelection(id(1));
    model().toggleSelection(id(0));
    QApplication::processEvents();
    settleCovers();
    InspectorInfoTab *info = view->infoTab();
    ASSERT_NE(info, nullptr);
    EXPECT_TRUE(info->isShowingTrack());
    EXPECT_EQ(info->titleText(), QStringLiteral("Alpha"));
    EXPECT_EQ(info->artistText(), QStringLiteral("Ann"));
    EXPECT_EQ(info->albumText(), QStringLiteral("   "));
    // Key and BPM keep English labels even while the language is Russian.
    EXPECT_EQ(info->cellLabels(), QStringList({"Key", "BPM", QStringLiteral("Формат"), QStringLiteral("Частота"),
                                               QStringLiteral("Битрейт"), QStringLiteral("Каналы")}));
    EXPECT_EQ(info->cellValues(),
              QStringList({QStringLiteral("C\u266F Major"), "128", "FLAC", "44.1 kHz", "320 kbps", "6 ch"}));
    ASSERT_FALSE(info->artwork().isNull());
    // The sampled pixel matches the source colour, so the decoded picture is shown and not a
    // placeholder.
    EXPECT_EQ(info->artwork().pixelColor(5, 5), QColor(200, 30, 40));
    qv::test::grabWidget(*view, QStringLiteral("inspector-info"));

    // Only B: no analysis, an unreadable artwork file.
    select({1});
    EXPECT_EQ(info->titleText(), QStringLiteral("Beta"));
    EXPECT_EQ(info->artistText(), kDash);
    EXPECT_EQ(info->albumText(), QStringLiteral("Неизвестный альбом"));
    // With no analysis, the format cell is the only one filled.
    EXPECT_EQ(info->cellValues(), QStringList({kDash, kDash, "WAV", kDash, kDash, kDash}));
    EXPECT_TRUE(info->artwork().isNull());

    // Key and BPM stay English; the rest follows the language.
    loc->setLang(AppLanguage::en);
    EXPECT_EQ(info->cellLabels(), QStringList({"Key", "BPM", "Format", "Sample Rate", "Bitrate", "Channels"}));
    EXPECT_EQ(info->albumText(), QStringLiteral("Unknown Album"));

    // Ids that are not in the library: the scroll view shows, the tab is empty.
    model().setSelectedAudioFileIDs({QUuid::createUuid()});
    QApplication::processEvents();
    EXPECT_FALSE(view->isShowingEmptyState());
    ASSERT_NE(view->infoTab(), nullptr);
    EXPECT_FALSE(view->infoTab()->isShowingTrack());
}

// The header's picture is decoded on a worker, never on the main thread, at the size that fills
// the header; the placeholder shows until it arrives.
TEST_F(InspectorViewTest, ArtworkIsDecodedOnAWorkerAtTheHeaderSize)
{
    // The source is 200×400. The header size checked below is 64×128, which keeps the same 1:2
    // ratio.
    const QString coverPath = dir.filePath(QStringLiteral("tall.png"));
    ASSERT_TRUE(filledImage(QSize(200, 400), QColor(30, 60, 220)).save(coverPath));
    AudioMetadata a;
    a.title = QStringLiteral("Alpha");
    a.artworkLocation = QUrl::fromLocalFile(coverPath);
    tags.insert(QStringLiteral("/m/a.flac"), a);
    load({QStringLiteral("/m/a.flac")});
    // Created before the view, so it sees the first cover read. Here it records the threads of the
    // reads and holds them back until open().
    qvtest::CoverReaderProbe probe;
    makeView();

    model().setSelectedAudioFileIDs({id(0)});
    // This waits for a read to start, not to finish: while the probe is closed the artwork is
    // still null, which is the placeholder state.
    ASSERT_TRUE(waitUntil([&] { return !probe.threads().isEmpty(); }, std::chrono::seconds(30)));
    InspectorInfoTab *info = view->infoTab();
    ASSERT_NE(info, nullptr);
    EXPECT_TRUE(info->isShowingTrack());
    EXPECT_TRUE(info->artwork().isNull());
    probe.open();
    ASSERT_TRUE(waitUntil([&] { return !info->artwork().isNull(); }, std::chrono::seconds(30)));
    // 64×128 is the header size. Scaling 200×400 to that height keeps its 1:2 ratio.
    EXPECT_EQ(info->artwork().size(), QSize(64, 128));
    EXPECT_EQ(info->artwork().pixelColor(5, 5), QColor(30, 60, 220));
    const auto threads = probe.threads();
    ASSERT_FALSE(threads.isEmpty());
    // Every recorded read thread differs from the application's main thread.
    for (QThread *thread : threads)
        EXPECT_NE(thread, QApplication::instance()->thread());
}

TEST_F(InspectorViewTest, AVeryLongTitleStopsAfterTwoLines)
{
    AudioMetadata a;
    QString title;
    // The phrase is 24 characters long, so 200 characters are eight copies plus "Longest ", which
    // ends in a space. titleText() trims that space, hence the trimmed() below.
    while (title.size() < 200)
        title += QStringLiteral("Longest Song Title Ever ");
    title = title.left(200);
    a.title = title;
    tags.insert(QStringLiteral("/m/a.flac"), a);
    load({QStringLiteral("/m/a.flac")});
    makeView();
    select({0});
    QApplication::processEvents();
    InspectorInfoTab *info = view->infoTab();
    ASSERT_NE(info, nullptr);
    EXPECT_EQ(info->titleText(), title.trimmed()) << "the whole title is kept";
    // Looked up by object name. Its shown text is elided, while titleText() keeps the full string.
    auto *label = info->findChild<QLabel *>(QStringLiteral("inspectorTitle"));
    ASSERT_NE(label, nullptr);
    const int lineSpacing = label->fontMetrics().lineSpacing();
    // At most two lines of text plus 4 px of slack.
    EXPECT_LE(label->height(), 2 * lineSpacing + 4) << "two lines at the most";
    EXPECT_GE(label->heightForWidth(label->width()), label->height() - 4);
    // U+2026 is the ellipsis that marks where the title was cut.
    EXPECT_TRUE(label->text().endsWith(QChar(0x2026))) << label->text().toStdString();
    qv::test::grabWidget(*view, QStringLiteral("inspector-long-title"));
}

TEST_F(InspectorViewTest, SelectedTabIsDrawnOnTheHoverGround)
{
    load({QStringLiteral("/m/a.mp3")});
    makeView();
    const QImage image = qv::test::grabWidget(*view, QStringLiteral("inspector-tabs"));
    // A point 6 px in from the button's left edge at mid-height, mapped into the view's
    // coordinates so it can be read from the grabbed image.
    const QPoint info = view->infoTabButton()->mapTo(view.get(), QPoint(6, view->infoTabButton()->height() / 2));
    const QPoint metadata =
        view->metadataTabButton()->mapTo(view.get(), QPoint(6, view->metadataTabButton()->height() / 2));
    // The selected tab is painted with the hover colour and the unselected one is not.
    EXPECT_TRUE(qv::test::colorNear(image.pixelColor(info), Theme::Colors::bgHover()));
    EXPECT_FALSE(qv::test::colorNear(image.pixelColor(metadata), Theme::Colors::bgHover()));
}

} // namespace
