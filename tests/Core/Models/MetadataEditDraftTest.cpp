/*
 * Tests MetadataEditDraft, the tag form for one or more tracks. Building a draft from tracks fills
 * a field only where every track holds the same value. Applying a draft parses enabled fields,
 * trims text and clears a tag whose text is blank. It throws MetadataEditValidationError for bad
 * numbers or for replacing artwork without image data. The track helper makes a file whose tags a
 * lambda sets, sampleTags gives a fixed tag set to apply onto, and applyOne enables a single field
 * and returns either the new tags or the error kind.
 */
#include "Core/Models/MetadataEditDraft.h"
#include "Platform/FileUrl.h"

#include <gtest/gtest.h>

#include <functional>

using namespace qv;

namespace {

using Kind = MetadataEditValidationError::Kind;

AudioFile track(std::function<void(AudioMetadata &)> tags)
{
    AudioFile f;
    f.id = QUuid::createUuid();
    // The path is built from the fresh id, so every track made here has its own id and its own
    // url.
    f.url = qv::fileUrl(QStringLiteral("/m/%1.mp3").arg(f.id.toString(QUuid::WithoutBraces)));
    tags(f.metadata);
    return f;
}

// Title, year, track, disc, bpm, comments and artwork are set, so a test can see which tags an
// applied draft overwrites and which it leaves.
AudioMetadata sampleTags()
{
    AudioMetadata m;
    m.title = "Old";
    m.artist = "Artist";
    m.year = 1990;
    m.trackNumber = 3;
    m.discNumber = 1;
    m.bpmTag = 120;
    m.comments = "keep";
    m.artworkLocation = qv::fileUrl("/art/x.png");
    return m;
}

// Applies a draft with one field enabled; the error kind when it throws.
std::variant<AudioMetadata, Kind> applyOne(MetadataEditField MetadataEditDraft::*field, const QString &text)
{
    MetadataEditDraft d;
    // Every other field keeps its default, and a default draft changes nothing (see ArtworkModes),
    // so the result shows this field alone.
    d.*field = MetadataEditField{true, text};
    try {
        return d.applying(sampleTags());
    } catch (const MetadataEditValidationError &e) {
        return e.kind();
    }
}

} // namespace

TEST(MetadataEditDraftBuild, ShowsOnlyWhatEveryTrackShares)
{
    const QList<AudioFile> two = {
        track([](AudioMetadata &m) { m.title = "A"; m.artist = "X"; m.trackNumber = 3; m.year = 2001;
                                     // Track two has no artist, so the shared artist is empty. The
                                     // two genres differ only in Unicode form (precomposed é
                                     // against e plus a combining acute), and they still count as
                                     // shared.
                                     m.genre = QStringLiteral("Caf\u00e9"); m.bpmTag = -5; m.album = ""; }),
        track([](AudioMetadata &m) { m.title = "A"; m.trackNumber = 3; m.year = 2002;
                                     m.genre = QStringLiteral("Cafe\u0301"); m.bpmTag = -5; m.album = ""; }),
    };
    const MetadataEditDraft d(two);
    EXPECT_EQ(d.title.value, "A");
    EXPECT_EQ(d.artist.value, "");     // one track lacks it
    EXPECT_EQ(d.trackNumber.value, "3");
    EXPECT_EQ(d.year.value, "");       // they differ
    EXPECT_EQ(d.genre.value, QStringLiteral("Caf\u00e9")); // canonical equivalents agree
    // Building shows a stored negative bpm as it is; the positive-number check runs only when
    // applying.
    EXPECT_EQ(d.bpmTag.value, "-5");
    EXPECT_EQ(d.album.value, "");
    // A draft that is only built reports no changes even though it shows values.
    EXPECT_FALSE(d.hasChanges());
    EXPECT_EQ(d.artworkMode, ArtworkEditMode::unchanged);
    EXPECT_FALSE(d.artworkData.has_value());

    // An empty track list gives the same draft as default construction.
    const MetadataEditDraft none(QList<AudioFile>{});
    EXPECT_EQ(none, MetadataEditDraft());
    EXPECT_FALSE(none.hasChanges());

    const QList<AudioFile> differentNumbers = {track([](AudioMetadata &m) { m.trackNumber = 3; }),
                                               track([](AudioMetadata &m) { m.trackNumber = 4; })};
    EXPECT_EQ(MetadataEditDraft(differentNumbers).trackNumber.value, "");
}

TEST(MetadataEditDraftApply, YearTexts)
{
    struct Case { QString text; std::variant<std::optional<qint64>, Kind> expected; };
    // After trimming, a year must be exactly four ASCII digits, so "0999" gives 999. Blank text
    // clears the year. Five or two digits, a sign, an inner space and full-width digits all fail
    // with invalidYear.
    const Case cases[] = {
        {"2024", std::optional<qint64>(2024)},
        {" 1999\n", std::optional<qint64>(1999)},
        {"0999", std::optional<qint64>(999)},
        {"", std::optional<qint64>()},
        {"   ", std::optional<qint64>()},
        {"99", Kind::invalidYear},
        {"20245", Kind::invalidYear},
        {"-123", Kind::invalidYear},
        {"+202", Kind::invalidYear},
        {"20 4", Kind::invalidYear},
        {QStringLiteral("\uFF12\uFF10\uFF12\uFF14"), Kind::invalidYear},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.text.toStdString());
        const auto result = applyOne(&MetadataEditDraft::year, c.text);
        if (const auto *kind = std::get_if<Kind>(&c.expected)) {
            ASSERT_TRUE(std::holds_alternative<Kind>(result));
            EXPECT_EQ(std::get<Kind>(result), *kind);
        } else {
            ASSERT_TRUE(std::holds_alternative<AudioMetadata>(result));
            EXPECT_EQ(std::get<AudioMetadata>(result).year, std::get<0>(c.expected));
        }
    }
}

TEST(MetadataEditDraftApply, PositiveIntegerFields)
{
    struct Field { const char *name; MetadataEditField MetadataEditDraft::*field; std::optional<qint64> AudioMetadata::*tag; Kind error; };
    const Field fields[] = {
        {"trackNumber", &MetadataEditDraft::trackNumber, &AudioMetadata::trackNumber, Kind::invalidTrackNumber},
        {"discNumber", &MetadataEditDraft::discNumber, &AudioMetadata::discNumber, Kind::invalidDiscNumber},
        {"bpmTag", &MetadataEditDraft::bpmTag, &AudioMetadata::bpmTag, Kind::invalidBpm},
    };
    struct Case { QString text; std::optional<qint64> value; bool fails; };
    // Track, disc and bpm share one rule. Surrounding whitespace is trimmed, and a leading + or
    // leading zeros are allowed. Values run from 1 up to the qint64 maximum 9223372036854775807,
    // and one more fails. Zero, negatives, fractions, a lone sign, inner spaces and non-ASCII
    // digits also fail with the field's own error, while blank text clears the tag.
    const Case cases[] = {
        {"7", 7, false}, {"007", 7, false}, {"+7", 7, false}, {" 12 ", 12, false},
        {"9223372036854775807", 9223372036854775807LL, false},
        {"", std::nullopt, false}, {"\t", std::nullopt, false},
        {"0", std::nullopt, true}, {"-1", std::nullopt, true}, {"1.5", std::nullopt, true},
        {"x", std::nullopt, true}, {"+", std::nullopt, true}, {"1 2", std::nullopt, true},
        {"9223372036854775808", std::nullopt, true}, {QStringLiteral("\u0663"), std::nullopt, true},
    };
    for (const auto &f : fields) {
        for (const auto &c : cases) {
            SCOPED_TRACE(std::string(f.name) + " = '" + c.text.toStdString() + "'");
            const auto result = applyOne(f.field, c.text);
            if (c.fails) {
                ASSERT_TRUE(std::holds_alternative<Kind>(result));
                EXPECT_EQ(std::get<Kind>(result), f.error);
            } else {
                ASSERT_TRUE(std::holds_alternative<AudioMetadata>(result));
                EXPECT_EQ(std::get<AudioMetadata>(result).*f.tag, c.value);
            }
        }
    }
}

TEST(MetadataEditDraftApply, TextFieldsWriteOnlyWhenEnabled)
{
    MetadataEditDraft d;
    // Title keeps only its trimmed text; the artist, all whitespace, is cleared.
    d.title = {true, "  New title \n"};
    d.artist = {true, " \n "};
    // A disabled field is ignored whatever its text; album stays absent because sampleTags has
    // none.
    d.album = {false, "ignored"};
    d.isrc = {true, "US1234567890"};
    d.copyright = {true, ""};
    const AudioMetadata before = sampleTags();
    const AudioMetadata after = d.applying(before);
    EXPECT_EQ(after.title, "New title");
    EXPECT_FALSE(after.artist.has_value());
    EXPECT_FALSE(after.album.has_value());
    EXPECT_EQ(after.isrc, "US1234567890");
    EXPECT_FALSE(after.copyright.has_value());
    // Untouched tags stay as they were.
    AudioMetadata expected = before;
    expected.title = "New title";
    expected.artist.reset();
    expected.isrc = "US1234567890";
    EXPECT_EQ(after, expected);
}

TEST(MetadataEditDraftApply, ArtworkModes)
{
    const AudioMetadata before = sampleTags();

    MetadataEditDraft keep;
    // A default draft keeps artwork unchanged and has no field enabled, so applying returns the
    // tags untouched.
    EXPECT_EQ(keep.applying(before), before);

    MetadataEditDraft remove;
    remove.artworkMode = ArtworkEditMode::remove;
    // Remove mode alone counts as a change even with every field disabled.
    EXPECT_TRUE(remove.hasChanges());
    AudioMetadata withoutArt = before;
    withoutArt.artworkLocation.reset();
    EXPECT_EQ(remove.applying(before), withoutArt);

    MetadataEditDraft replace;
    replace.artworkMode = ArtworkEditMode::replace;
    // An invalid year is set too, so the order of checks shows in which error wins.
    replace.year = {true, "99"};
    try {
        replace.applying(before);
        FAIL() << "expected missing artwork";
    } catch (const MetadataEditValidationError &e) {
        EXPECT_EQ(e.kind(), Kind::missingArtwork); // checked before any field
        EXPECT_EQ(e.description(), "Choose an image before replacing artwork.");
    }
    // Any image bytes pass the artwork check, so the invalid year is reported next.
    replace.artworkData = QByteArray("\x89PNG", 4);
    try {
        replace.applying(before);
        FAIL() << "expected invalid year";
    } catch (const MetadataEditValidationError &e) {
        EXPECT_EQ(e.kind(), Kind::invalidYear);
        EXPECT_EQ(e.description(), "Year must be a four-digit number.");
    }
    try {
        replace.applying(before);
        FAIL() << "expected invalid year";
    } catch (const qv::ServiceError &e) {
        // A caller that handles any service error sees the same text, as a request to refuse.
        EXPECT_EQ(e.errorKind(), qv::ErrorKind::invalidRequest);
        EXPECT_EQ(e.userMessage(), "Year must be a four-digit number.");
        EXPECT_STREQ(e.what(), "Year must be a four-digit number.");
    }
    // A default field is disabled, so the year is left alone and applying now succeeds.
    replace.year = {};
    // The caller points the tracks at the new image; the draft keeps the old location.
    EXPECT_EQ(replace.applying(before).artworkLocation, before.artworkLocation);
}

TEST(MetadataEditDraft, EqualityAndErrorTexts)
{
    MetadataEditDraft a, b;
    // Titles in two Unicode forms of é compare equal, so enabled texts match by canonical
    // equivalence.
    a.title = {true, QStringLiteral("\u00e9")};
    b.title = {true, QStringLiteral("e\u0301")};
    EXPECT_EQ(a, b);
    b.artworkData = QByteArray();
    EXPECT_FALSE(a == b); // absent and empty data differ
    a.artworkData = QByteArray();
    EXPECT_EQ(a, b);
    // Enabled state is part of equality even when the texts match.
    b.title.isEnabled = false;
    EXPECT_FALSE(a == b);

    EXPECT_EQ(MetadataEditValidationError(Kind::invalidTrackNumber).description(),
              "Track number must be a positive whole number.");
    // rawValue gives the text shown for each artwork mode.
    EXPECT_EQ(rawValue(ArtworkEditMode::unchanged), "Keep existing");
    EXPECT_EQ(rawValue(ArtworkEditMode::replace), "Replace artwork");
    EXPECT_EQ(rawValue(ArtworkEditMode::remove), "Remove artwork");
}
