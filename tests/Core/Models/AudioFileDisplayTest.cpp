/*
 * Tests how AudioFile turns its metadata and analysis into display strings for title, artist,
 * duration, bitrate and codec. When a value is absent or unusable, each falls back to the file
 * name, the extension or kDash. The helpers build a track with a fresh id at a file URL,
 * optionally adding an analysis with a duration or bitrate. Further tests check that
 * AudioMetadata::merged takes every field the other side has set, and that equality and hashing
 * compare texts by canonical equivalence but URLs by their text.
 */
#include "Core/Models/AudioFile.h"
#include "Platform/FileUrl.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

using namespace qv;

namespace {

// The text shown for any absent or unusable value below.
const QString kDash = QString(QChar(0x2014));

AudioFile trackAt(const QString &path)
{
    AudioFile f;
    f.id = QUuid::createUuid();
    f.url = qv::fileUrl(path);
    return f;
}

AudioFile withDuration(double seconds)
{
    AudioFile f = trackAt(QStringLiteral("/a.mp3"));
    // The analysis must be engaged before its fields are written through the optional.
    f.analysis = AudioAnalysis{};
    f.analysis->duration = seconds;
    return f;
}

AudioFile withBitrate(std::optional<qint64> bitrate)
{
    // The duration is fixed at 1 so that only the bitrate varies between cases.
    AudioFile f = withDuration(1);
    f.analysis->bitrate = bitrate;
    return f;
}

} // namespace

TEST(AudioFileDisplay, TitleFallsBackToTheFileName)
{
    struct Case { std::optional<QString> title; QString path; QString shown; };
    // The title is trimmed, including no-break and em spaces. A blank, empty or absent title falls
    // back to the file name with only its last extension removed: "Intro.final.mp3" gives
    // "Intro.final", and a name that is only ".mp3" is kept whole. '#' and '%' in the name are
    // shown as they are.
    const Case cases[] = {
        {QStringLiteral("  Song \n"), "/m/x.mp3", "Song"},
        {QStringLiteral(" \n\t "), "/m/Intro.final.mp3", "Intro.final"},
        {std::nullopt, "/m/Intro.final.mp3", "Intro.final"},
        {QString(), "/m/caf\u00e9 #1 50%.flac", "caf\u00e9 #1 50%"},
        {std::nullopt, "/m/noextension", "noextension"},
        {std::nullopt, "/m/.mp3", ".mp3"},
        {QStringLiteral("\u00a0Nbsp\u2003"), "/m/x.mp3", "Nbsp"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.path.toStdString());
        AudioFile f = trackAt(c.path);
        f.metadata.title = c.title;
        EXPECT_EQ(f.displayTitle(), c.shown);
    }
}

TEST(AudioFileDisplay, ArtistIsTrimmedOrADash)
{
    struct Case { std::optional<QString> artist; QString shown; };
    // An absent, empty or whitespace-only artist shows kDash; otherwise the artist is trimmed, and
    // inner blanks stay.
    const Case cases[] = {
        {std::nullopt, kDash}, {QString(), kDash}, {QStringLiteral("  \n"), kDash},
        {QStringLiteral("  Name  "), "Name"}, {QStringLiteral("A B"), "A B"},
    };
    for (const auto &c : cases) {
        AudioFile f = trackAt("/a.mp3");
        f.metadata.artist = c.artist;
        EXPECT_EQ(f.displayArtist(), c.shown) << c.artist.value_or("<absent>").toStdString();
    }
}

TEST(AudioFileDisplay, DurationRoundsHalvesAwayFromZero)
{
    const double inf = std::numeric_limits<double>::infinity();
    struct Case { double seconds; QString shown; };
    // Halves round away from zero: 0.5 gives 0:01, and 2.5 gives 0:03 rather than 0:02. Minutes
    // never wrap into hours, so 3725 gives 62:05. Zero, negative, non-finite and 1e19 durations
    // give kDash.
    const Case cases[] = {
        {0, kDash}, {-3, kDash}, {std::nan(""), kDash}, {inf, kDash}, {1e19, kDash},
        {0.4, "0:00"}, {0.5, "0:01"}, {2.5, "0:03"}, {59.5, "1:00"}, {3599.4, "59:59"},
        {3725, "62:05"}, {36000, "600:00"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.seconds);
        EXPECT_EQ(withDuration(c.seconds).displayDuration(), c.shown);
    }
    // A track with no analysis at all also shows kDash.
    EXPECT_EQ(trackAt("/a.mp3").displayDuration(), kDash);
}

TEST(AudioFileDisplay, BitrateInKilobitsRounded)
{
    struct Case { std::optional<qint64> bitrate; QString shown; };
    // Bits per second are divided by 1000 and rounded at the half: 127500 gives 128, 499 gives 0
    // and 500 gives 1. Zero and negative rates show kDash.
    const Case cases[] = {
        {std::nullopt, kDash}, {0, kDash}, {-5, kDash},
        {320000, "320 kbps"}, {127500, "128 kbps"}, {1411200, "1411 kbps"}, {499, "0 kbps"}, {500, "1 kbps"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.bitrate.value_or(-999));
        EXPECT_EQ(withBitrate(c.bitrate).displayBitrate(), c.shown);
    }
    EXPECT_EQ(trackAt("/a.mp3").displayBitrate(), kDash);
}

TEST(AudioFileDisplay, CodecFromAnalysisElseExtension)
{
    struct Case { std::optional<AudioCodec> codec; QString path; QString shown; };
    // A known analysed codec wins even when the extension differs. An unknown codec, or no
    // analysis, uses the extension in upper case ("Wave" gives WAVE). With no extension the result
    // is an empty string, not kDash, and a dot in a directory name is not taken as one.
    const Case cases[] = {
        {AudioCodec::mp3, "/a.flac", "MP3"},
        {AudioCodec::alac, "/a.m4a", "ALAC"},
        {AudioCodec::unknown, "/a.ogg", "OGG"},
        {std::nullopt, "/a.Wave", "WAVE"},
        {std::nullopt, "/noextension", ""},
        {AudioCodec::unknown, "/dir.v2/noextension", ""},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.path.toStdString());
        AudioFile f = trackAt(c.path);
        if (c.codec) {
            f.analysis = AudioAnalysis{};
            f.analysis->codec = *c.codec;
        }
        EXPECT_EQ(f.displayCodec(), c.shown);
    }
}

TEST(AudioMetadataMerge, OtherWinsWhenPresentEvenIfEmpty)
{
    AudioMetadata base;
    base.title = "A";
    base.year = 1990;
    AudioMetadata none;
    // An empty other side leaves the title as it was.
    EXPECT_EQ(base.merged(none).title, "A");
    AudioMetadata empty;
    // A title that is set but empty still counts as present, so it replaces "A"; the year, which
    // the other side lacks, stays 1990.
    empty.title = QString();
    empty.trackNumber = 4;
    const AudioMetadata m = base.merged(empty);
    EXPECT_EQ(m.title, QString());
    EXPECT_EQ(m.year, 1990);
    EXPECT_EQ(m.trackNumber, 4);
}

TEST(AudioFileEquality, TextsByCanonicalEquivalenceUrlsByText)
{
    // Brackets in the path make escaped and unescaped URL spellings possible below.
    AudioFile a = trackAt(QStringLiteral("/m/a[1].mp3"));
    a.metadata.title = QStringLiteral("caf\u00e9");
    AudioFile b = a;
    // Composed and decomposed forms of the same title must compare equal and hash equal.
    b.metadata.title = QStringLiteral("cafe\u0301");
    EXPECT_EQ(a, b);
    EXPECT_EQ(qHash(a), qHash(b));
    // The same path written with and without escapes is the same URL text.
    b.url = *qv::urlFromText(QStringLiteral("file:///m/a%5B1%5D.mp3"));
    EXPECT_EQ(a, b);
    EXPECT_EQ(qHash(a), qHash(b));
    // A decomposed path is a different file name: paths are never normalised.
    b.url = qv::fileUrl(QStringLiteral("/m/a[1]e\u0301.mp3"));
    a.url = qv::fileUrl(QStringLiteral("/m/a[1]\u00e9.mp3"));
    EXPECT_NE(a, b);
}
