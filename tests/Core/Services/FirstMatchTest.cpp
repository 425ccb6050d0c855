/*
 * Tests how year and track numbers are parsed from tag text, and how
 * AudioMetadataExtractor::extract fills each field from a list of metadata items. The helpers
 * build items with an identifier and a single kind of value: text, number or bytes. The cases show
 * that for each field only the first item, in item order, whose identifier belongs to that field
 * counts; a blank or unusable value in that item leaves the field empty instead of falling through
 * to later items.
 */
#include "Core/Services/AudioMetadataExtractor.h"

#include <gtest/gtest.h>

#include <QStringList>

using namespace qv;

namespace {

// Only the string value is set; the number and data values keep their defaults.
qv::MetadataItem text(const char *identifier, const QString &value)
{
    qv::MetadataItem item;
    item.identifier = QString::fromUtf8(identifier);
    item.stringValue = value;
    return item;
}

qv::MetadataItem number(const char *identifier, double value)
{
    qv::MetadataItem item;
    item.identifier = QString::fromUtf8(identifier);
    item.numberValue = value;
    return item;
}

qv::MetadataItem data(const char *identifier, const QByteArray &value)
{
    qv::MetadataItem item;
    item.identifier = QString::fromUtf8(identifier);
    item.dataValue = value;
    return item;
}

TEST(ValueParser, Year)
{
    // A year needs four ASCII digits from 1000 to 9999: "21" and "0999" give nothing, "9999-12"
    // gives 9999, and a trailing 年 is ignored. A non-ASCII numeric character before the digits,
    // such as ½ or a Han numeral, yields nothing instead of being skipped.
    const struct {
        QString text;
        std::optional<qint64> year;
    } cases[] = {
        {QStringLiteral("2021-05-03"), 2021},
        {QStringLiteral("2021"), 2021},
        {QStringLiteral("  1999 (remaster 2011)"), 1999},
        {QStringLiteral("21"), std::nullopt},
        {QStringLiteral("0999"), std::nullopt},
        {QStringLiteral("1000"), 1000},
        {QStringLiteral("9999-12"), 9999},
        {QString::fromUtf8("２０２１"), std::nullopt},          // full-width digits
        {QString::fromUtf8("٢٠٢١"), std::nullopt},              // Arabic-Indic digits
        {QString::fromUtf8("½2021"), std::nullopt},             // a fraction counts as numeric
        {QString::fromUtf8("一2021"), std::nullopt},            // so does a Han numeral
        {QString::fromUtf8("2021年"), 2021},
        {QString(), std::nullopt},
        {QStringLiteral("May"), std::nullopt},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.text.toStdString());
        EXPECT_EQ(AudioMetadataValueParser::year(c.text), c.year);
    }
}

TEST(ValueParser, TrackNumber)
{
    // The leading run of ASCII digits counts: "3/12" gives 3, "128.6" gives 128, "-5" gives 5 with
    // the sign skipped, and leading zeros are dropped. Zero gives nothing, as does any value above
    // the qint64 maximum, 9223372036854775807, instead of wrapping.
    const struct {
        QString text;
        std::optional<qint64> number;
    } cases[] = {
        {QStringLiteral("3/12"), 3},
        {QStringLiteral("1/2"), 1},
        {QStringLiteral("128.6"), 128},
        {QStringLiteral("0"), std::nullopt},
        {QStringLiteral("0/12"), std::nullopt},
        {QStringLiteral("side A 2"), 2},
        {QStringLiteral("07"), 7},
        {QStringLiteral("-5"), 5},
        {QString::fromUtf8("３"), std::nullopt},
        {QStringLiteral("99999999999999999999"), std::nullopt}, // beyond 64 bits
        {QStringLiteral("9223372036854775808"), std::nullopt},  // one beyond
        {QStringLiteral("9223372036854775807"), Q_INT64_C(9223372036854775807)},
        {QStringLiteral("0000000000000000000012"), 12},
        {QString::fromUtf8("一2"), std::nullopt},               // a Han numeral is numeric,
        {QString::fromUtf8("第三 4"), std::nullopt},            // not an ASCII digit
        {QString::fromUtf8("Ⅻ 3"), std::nullopt},               // a Roman numeral likewise
        {QString(), std::nullopt},
        {QStringLiteral("none"), std::nullopt},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.text.toStdString());
        EXPECT_EQ(AudioMetadataValueParser::trackNumber(c.text), c.number);
    }
}

TEST(FirstMatch, OnlyTheFirstMatchingItemCounts)
{
    // A title item whose value trims to nothing, or that has no text at all, ends the search with
    // no title even when a later item would match; a number value is rendered as text, so 42 gives
    // "42".
    const struct {
        const char *name;
        std::vector<qv::MetadataItem> items;
        std::optional<QString> title;
    } cases[] = {
        {"trimmed", {text("id3/TIT2", QStringLiteral("  Song \n"))}, QStringLiteral("Song")},
        {"blank first item hides a later real one",
         {text("common/title", QStringLiteral(" \t\n")), text("id3/TIT2", QStringLiteral("Real"))},
         std::nullopt},
        {"common beats format",
         {text("common/title", QStringLiteral("Common")), text("itsk/©nam", QStringLiteral("Format"))},
         QStringLiteral("Common")},
        {"item order, not list order",
         {text("id3/TIT2", QStringLiteral("First")), text("common/title", QStringLiteral("Second"))},
         QStringLiteral("First")},
        {"other identifiers are passed over",
         {text("id3/TPE1", QStringLiteral("Artist")), text("xiph/TITLE", QStringLiteral("Xiph"))},
         QStringLiteral("Xiph")},
        {"an item with no text ends the search",
         {data("id3/TIT2", QByteArray("x")), text("riff/INAM", QStringLiteral("Later"))},
         std::nullopt},
        {"number value as text", {number("id3/TIT2", 42)}, QStringLiteral("42")},
        {"none", {}, std::nullopt},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(AudioMetadataExtractor::extract(c.items).metadata.title, c.title);
    }
}

TEST(FirstMatch, ConvertsNumbersAndKeepsKeyText)
{
    // Both date items belong to the year field; the first, "2019-01-01", wins over 1990. Track and
    // disc take the part before the slash, the tempo of 128.6 is cut to 128, and the key is
    // trimmed.
    const std::vector<qv::MetadataItem> items = {
        text("common/creationDate", QStringLiteral("2019-01-01")),
        text("id3/TYER", QStringLiteral("1990")),
        text("itsk/trkn", QStringLiteral("3/12")),
        text("itsk/disk", QStringLiteral("1/2")),
        number("itsk/tmpo", 128.6),
        text("id3/TKEY", QStringLiteral(" 8A ")),
        text("itlk/com.apple.iTunes:ISRC", QStringLiteral("USRC17607839")),
    };
    const AudioMetadata m = AudioMetadataExtractor::extract(items).metadata;
    EXPECT_EQ(m.year, 2019);
    EXPECT_EQ(m.trackNumber, 3);
    EXPECT_EQ(m.discNumber, 1);
    EXPECT_EQ(m.bpmTag, 128); // a number-valued tempo item, read through its number
    EXPECT_EQ(m.initialKey, QStringLiteral("8A"));
    EXPECT_EQ(m.isrc, QStringLiteral("USRC17607839"));
    // No title or artwork-location item is given, so both fields stay empty.
    EXPECT_FALSE(m.title);
    EXPECT_FALSE(m.artworkLocation);
}

TEST(FirstMatch, ArtworkComesFromTheFirstPictureItemOnly)
{
    // Only the first picture item is read: an empty one gives no artwork rather than falling back
    // to the next picture.
    const struct {
        const char *name;
        std::vector<qv::MetadataItem> items;
        std::optional<QByteArray> artwork;
    } cases[] = {
        {"first picture", {data("id3/APIC", "one"), data("common/artwork", "two")}, QByteArray("one")},
        {"an empty first picture gives none", {data("itsk/covr", QByteArray()), data("id3/APIC", "two")},
         std::nullopt},
        {"no picture", {text("id3/TIT2", QStringLiteral("t"))}, std::nullopt},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(AudioMetadataExtractor::extract(c.items).artwork, c.artwork);
    }
}

} // namespace
