/*
 * Checks TrackRow's formatting, geometry and rule helpers on their own, with no view or model
 * around them. Tracks are built in memory with an optional analysis, and each helper's output is
 * compared with literal texts, widths, rectangles or enum values. These include tempo and size
 * texts, the key badge, column widths and cell rectangles, digit placement for times, click, menu
 * and toolbar rules, localized messages, and the map from converted sources to their outputs.
 */
#include "Features/Library/TrackRowFormat.h"
#include "Platform/FileUrl.h"
#include "Platform/UserDefaults.h"
#include "UI/KeyBadge.h"
#include "Core/Localization/Localization.h"
#include "UI/RowContentCache.h"
#include "UI/Theme.h"

#include <gtest/gtest.h>

#include <QTemporaryDir>

#include <algorithm>
#include <vector>

using namespace qv;

namespace {

// Gives each track a fresh id and a path that does not exist on disk, so any file-size lookup for
// it finds nothing.
AudioFile trackWith(std::optional<AudioAnalysis> analysis)
{
    AudioFile f;
    f.id = QUuid::createUuid();
    f.url = QUrl::fromLocalFile(QStringLiteral("/nowhere/at all/track.flac"));
    f.analysis = analysis;
    return f;
}

// Duration and codec are fixed so that only the tempo differs between cases.
AudioAnalysis analysisWithTempo(std::optional<double> bpm)
{
    AudioAnalysis a;
    a.bpm = bpm;
    a.duration = 185.4;
    a.codec = AudioCodec::flac;
    return a;
}

TEST(TrackRowFormatTest, TempoAndSizeTexts)
{
    struct TempoCase {
        std::optional<double> bpm;
        const char *text;
    };
    // Tempo is rounded to a whole number, and a half goes to the even neighbour: 126.5 gives "126"
    // and 127.5 gives "128". A missing tempo shows "-". On failure the bpm is printed, or -1 when
    // there is none.
    for (const TempoCase &c : std::vector<TempoCase>{{127.6, "128"}, {0.0, "0"}, {126.5, "126"}, {127.5, "128"},
                                                     {std::nullopt, "-"}})
        EXPECT_EQ(TrackRow::tempoText(trackWith(analysisWithTempo(c.bpm))), QString::fromLatin1(c.text))
            << (c.bpm ? *c.bpm : -1);

    struct SizeCase {
        qint64 bytes;
        const char *text;
    };
    // Sizes use MB of 1048576 bytes with one decimal: 1572864 is exactly 1.5 MB, and 262144 (0.25
    // MB) shows as "0.2 MB". Any positive size, even 1 byte, shows "0.0 MB". Zero and negative
    // sizes show "-".
    for (const SizeCase &c : std::vector<SizeCase>{
             {1572864, "1.5 MB"}, {500, "0.0 MB"}, {262144, "0.2 MB"}, {1, "0.0 MB"}, {0, "-"}, {-1, "-"}})
        EXPECT_EQ(TrackRow::sizeText(c.bytes), QString::fromLatin1(c.text)) << c.bytes;
}

TEST(TrackRowFormatTest, TracksWithoutAnalysisKeyOnlyAndMissingFile)
{
    // No analysis at all: badge dash, tempo hyphen, time em dash, codec from the extension.
    const AudioFile bare = trackWith(std::nullopt);
    EXPECT_EQ(TrackRow::tempoText(bare), QStringLiteral("-"));
    EXPECT_FALSE(TrackRow::displayedKey(bare).has_value());
    EXPECT_EQ(KeyBadge::text(TrackRow::displayedKey(bare)), QStringLiteral("\u2014"));
    EXPECT_EQ(bare.displayDuration(), QStringLiteral("\u2014"));
    EXPECT_EQ(bare.displayCodec(), QStringLiteral("FLAC"));

    // A musical key without a Camelot key: the badge shows the derived one (A minor is 8A).
    AudioAnalysis keyOnly;
    keyOnly.musicalKey = MusicalKey::aMinor;
    const std::optional<CamelotKey> derived = TrackRow::displayedKey(trackWith(keyOnly));
    ASSERT_TRUE(derived.has_value());
    EXPECT_EQ(derived->code(), QStringLiteral("8A"));
    EXPECT_EQ(TrackRow::tempoText(trackWith(keyOnly)), QStringLiteral("-"));

    // A stored Camelot key wins over the musical key.
    AudioAnalysis both = keyOnly;
    both.camelotKey = CamelotKey{11, CamelotKey::Mode::b};
    EXPECT_EQ(TrackRow::displayedKey(trackWith(both))->code(), QStringLiteral("11B"));

    // A file that is not there has no size: the cell shows a hyphen.
    RowContentCache::clear();
    // The cache is cleared first so that no size stored by another test is returned for this URL.
    EXPECT_EQ(TrackRow::sizeText(RowContentCache::fileSize(bare.url)), QStringLiteral("-"));
}

TEST(TrackRowFormatTest, ColumnGeometryLinesUpHeaderAndRows)
{
    // 24 + 30 + 12 + 50 + 12 + 150 + 12 + 120 + 12 + 50 + 12 + 50 + 12 + 60 + 12 + 60 + 12 + 60 + 24.
    EXPECT_EQ(TrackRow::minimumRowWidth(), 774);
    // Below the minimum row width the title keeps its base width of 150. At 1000 it takes all the
    // spare room: 1000 - 774 + 150 = 376.
    EXPECT_EQ(TrackRow::titleCellWidth(600), 150);
    EXPECT_EQ(TrackRow::titleCellWidth(1000), 376);
    int total = 0;
    for (int c = 0; c < TrackRow::columnCount; ++c)
        total += TrackRow::sectionWidth(c, TrackRow::titleCellWidth(1000));
    // The section widths add up to exactly the given row width, so header sections and row cells
    // line up.
    EXPECT_EQ(total, 1000);

    // The first section is 66 wide (24 inset + 30 cell + 12 spacing). Its cell starts after the 24
    // inset and sits 8 below the row top, with a height of 36.
    const QRectF first = TrackRow::cellRect(0, QRectF(0, 0, 66, TrackRow::rowHeight));
    EXPECT_EQ(first, QRectF(24, 8, 30, 36));
    // The last section is 84 wide, a 60-wide cell plus the 24 trailing inset, and its cell starts
    // at the section's own left edge.
    const QRectF last = TrackRow::cellRect(8, QRectF(916, 0, 84, TrackRow::rowHeight));
    EXPECT_EQ(last, QRectF(916, 8, 60, 36));
    EXPECT_EQ(TrackRow::cellAlignment(5) & Qt::AlignHorizontal_Mask, Qt::AlignRight);
    EXPECT_EQ(TrackRow::cellAlignment(1) & Qt::AlignHorizontal_Mask, Qt::AlignHCenter);
    EXPECT_EQ(TrackRow::cellAlignment(3) & Qt::AlignHorizontal_Mask, Qt::AlignLeft);

    // The reveal button follows the title, and never leaves the cell for a long one.
    const QRectF title(100, 8, 200, 36);
    // With a title text 50 wide in a cell starting at 100, the button starts at 156, which is 6
    // after the text ends.
    EXPECT_DOUBLE_EQ(TrackRow::revealButtonRect(title, 50).left(), 156);
    EXPECT_LE(TrackRow::revealButtonRect(title, 500).right(), title.right());
}

TEST(TrackRowFormatTest, TimeDigitsTakeEqualCells)
{
    const QFontMetricsF metrics(Theme::font(13, QFont::Normal));
    // cell ends as the widest advance of the ten digits. Each digit slot in a time is this wide.
    qreal cell = 0;
    for (char16_t d = u'0'; d <= u'9'; ++d)
        cell = std::max(cell, metrics.horizontalAdvance(QChar(d)));
    // Times of different digits line up: the colon sits at one place, every digit is centred
    // in a cell of the widest digit, and the text ends at the right edge.
    const QStringList times = {QStringLiteral("1:11"), QStringLiteral("8:08"), QStringLiteral("4:47")};
    qreal colon = -1;
    for (const QString &time : times) {
        SCOPED_TRACE(time.toStdString());
        qreal origins[4];
        // Times are laid out to end at x = 200. The return value is the total width, and origins
        // receives one x position per character.
        const qreal width = TrackRow::tabularOrigins(time, 200, cell, metrics, origins);
        EXPECT_DOUBLE_EQ(width, 3 * cell + metrics.horizontalAdvance(QLatin1Char(':')));
        if (colon < 0)
            colon = origins[1];
        EXPECT_DOUBLE_EQ(origins[1], colon);
        for (int i : {0, 2, 3}) {
            // Digit 0 fills the leftmost slot, which starts at 200 - width. Digits 2 and 3 fill
            // the last two slots, (4 - i) cells from the right edge. Each digit is checked to be
            // centred in its slot.
            const qreal slot = 200 - (i == 0 ? width : (4 - i) * cell);
            EXPECT_NEAR(origins[i] + metrics.horizontalAdvance(time[i]) / 2, slot + cell / 2, 1e-9) << i;
        }
    }
    // The em dash of an unknown time is one plain character at the right edge.
    qreal dash[1];
    EXPECT_DOUBLE_EQ(TrackRow::tabularOrigins(QStringLiteral("\u2014"), 200, cell, metrics, dash),
                     metrics.horizontalAdvance(QChar(0x2014)));
    EXPECT_DOUBLE_EQ(dash[0], 200 - metrics.horizontalAdvance(QChar(0x2014)));
}

TEST(TrackRowFormatTest, RulesOfClicksMenuAndToolbar)
{
    EXPECT_EQ(TrackRow::clickAction(Qt::NoModifier), TrackRow::ClickAction::select);
    EXPECT_EQ(TrackRow::clickAction(Qt::ControlModifier), TrackRow::ClickAction::toggle);
    EXPECT_EQ(TrackRow::clickAction(Qt::ShiftModifier), TrackRow::ClickAction::range);
    // When Control and Shift are held together, Control decides and the click toggles.
    EXPECT_EQ(TrackRow::clickAction(Qt::ControlModifier | Qt::ShiftModifier), TrackRow::ClickAction::toggle);

    for (TrackRow::MenuItem item : TrackRow::menuItems) {
        EXPECT_TRUE(TrackRow::menuItemEnabled(item, 3));
        // Every item is enabled when 3 tracks are selected. With none selected, only "deselect
        // all" is disabled.
        EXPECT_EQ(TrackRow::menuItemEnabled(item, 0), item != TrackRow::MenuItem::deselectAll);
    }
    for (qsizetype n : {0, 1})
        EXPECT_FALSE(TrackRow::toolbarIsCompact(n));
    for (qsizetype n : {2, 5})
        EXPECT_TRUE(TrackRow::toolbarIsCompact(n));

    QTemporaryDir dir;
    // The settings live in a file in a temporary directory, so changing the language affects only
    // this test.
    Localization loc(std::make_shared<UserDefaults>(dir.filePath(QStringLiteral("d.conf"))));
    loc.setLang(AppLanguage::en);
    EXPECT_EQ(TrackRow::removeConfirmationMessage(loc, 3), QStringLiteral("Remove from Library \u2014 3?"));
    EXPECT_EQ(TrackRow::selectionCountText(loc, 5), QStringLiteral("5 selected"));
    loc.setLang(AppLanguage::ru);
    EXPECT_EQ(TrackRow::removeConfirmationMessage(loc, 1), QStringLiteral("Убрать из библиотеки \u2014 1?"));
}

TEST(TrackRowFormatTest, CompletedDestinationsLinkTheLatestCompletedJob)
{
    const QUrl a = QUrl::fromLocalFile(QStringLiteral("/m/a.flac"));
    const QUrl b = QUrl::fromLocalFile(QStringLiteral("/m/b.flac"));
    const QUrl c = QUrl::fromLocalFile(QStringLiteral("/m/c.flac"));
    const auto job = [](const QUrl &source, const QString &destination, ConversionJob::Status status) {
        ConversionJob j;
        j.id = QUuid::createUuid();
        j.sourceURL = source;
        j.destinationURL = QUrl::fromLocalFile(destination);
        j.status = status;
        return j;
    };
    using S = ConversionJob::Status;
    const QList<ConversionJob> jobs = {
        job(a, QStringLiteral("/out/a.mp3"), S::completed), job(b, QStringLiteral("/out/b.mp3"), S::failed),
        job(a, QStringLiteral("/out/a 2.mp3"), S::completed), job(c, QStringLiteral("/out/c.mp3"), S::cancelled),
        job(a, QStringLiteral("/out/a 3.mp3"), S::failed), job(b, QStringLiteral("/out/b 2.mp3"), S::converting),
    };
    // Only completed jobs count, and for one source the later completed job wins. Source a maps to
    // "a 2", and the failed "a 3" after it does not replace it. Sources b and c have no completed
    // job, so they are absent. Keys are urlText of the source.
    const QHash<QString, QUrl> map = TrackRow::completedDestinations(jobs);
    EXPECT_EQ(map.size(), 1);
    EXPECT_EQ(map.value(urlText(a)), QUrl::fromLocalFile(QStringLiteral("/out/a 2.mp3")));
    EXPECT_FALSE(map.contains(urlText(b)));
    EXPECT_FALSE(map.contains(urlText(c)));
}

} // namespace
