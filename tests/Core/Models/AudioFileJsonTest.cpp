/*
 * Tests AudioFile's JSON encoding and decoding. It covers a full round trip over awkward paths,
 * exact preservation of stored URL text, the exact written form, refusal to encode non-finite
 * doubles, lenient decoding of absent, null and unknown keys, and rejection of the whole track
 * when any field is malformed. Raw inputs are built as byte strings from a fixed id, a file URL
 * with escaped slashes, a metadata object and an optional analysis object. fullTrack sets every
 * metadata and analysis field to an edge value, so a round trip would show any field that is
 * dropped or changed.
 */
#include "Core/Models/AudioFile.h"
#include "Platform/FileUrl.h"

#include <gtest/gtest.h>

#include <QJsonDocument>
#include <QJsonObject>

#include <cmath>
#include <limits>

using namespace qv;

namespace {

// The fixed id in the upper-case form the encoder writes; WrittenFormFollowsTheStoredConventions
// passes it in lower case and expects this form back.
const char *const kId = "0F8FAD5B-D9CB-469F-A165-70867728950E";

// Passing nullptr for analysis leaves the key out entirely, while "null" writes a JSON null; the
// URL uses \/ as the encoder writes it.
QByteArray track(const char *analysis = nullptr, const char *metadata = "{}")
{
    QByteArray json = QByteArray("{\"id\":\"") + kId + "\",\"url\":\"file:\\/\\/\\/music\\/a.mp3\",\"metadata\":"
        + metadata;
    if (analysis)
        json += QByteArray(",\"analysis\":") + analysis;
    return json + "}";
}

QByteArray analysisWith(const char *extra)
{
    // A valid analysis base; extra is spliced in before the closing brace, so it must begin with a
    // comma or be empty.
    return QByteArray("{\"bpmConfidence\":0.5,\"keyConfidence\":1,\"duration\":12.5,\"codec\":\"mp3\"") + extra + "}";
}

AudioFile fullTrack(const QString &path)
{
    AudioFile f;
    f.id = QUuid::createUuid();
    f.url = qv::fileUrl(path);
    AudioMetadata &m = f.metadata;
    // Quotes, a slash, backslash, tab, newline, a control character and a non-BMP character test
    // string escaping, and the album is set to an empty but present string.
    m.title = QStringLiteral("Caf\u00e9 \"Nuit\" / 2");
    m.artist = QStringLiteral("\u0418\u0433\u043e\u0440\u044c");
    m.album = QString();
    m.albumArtist = QStringLiteral("back\\slash\ttab\nline");
    m.genre = QStringLiteral("\U0001F3B5 control \x01");
    m.year = 1999;
    // A negative track number and the int64 extremes check that integers survive without range
    // checks or loss.
    m.trackNumber = -3;
    m.discNumber = std::numeric_limits<qint64>::max();
    m.comments = QStringLiteral("c");
    m.isrc = QStringLiteral("USRC17607839");
    m.composer = QStringLiteral("x");
    m.grouping = QStringLiteral("g");
    m.publisher = QStringLiteral("p");
    m.copyright = QStringLiteral("\u00a9 2024");
    m.bpmTag = std::numeric_limits<qint64>::min();
    m.initialKey = QStringLiteral("F\u266F Minor");
    m.artworkLocation = qv::fileUrl(path + QStringLiteral(".png"));
    AudioAnalysis a;
    // A value next to 128 checks that doubles round-trip exactly; camelot number 40 and a
    // confidence of 1e-300 must also come back as given.
    a.bpm = 127.99999999999999;
    a.musicalKey = MusicalKey::fSharpMinor;
    a.camelotKey = CamelotKey{40, CamelotKey::Mode::b};
    a.bpmConfidence = 1e-300;
    a.keyConfidence = 0.25;
    a.duration = 3725.123;
    a.bitrate = 320000;
    a.sampleRate = 44100;
    a.channels = 2;
    a.codec = AudioCodec::alac;
    f.analysis = a;
    return f;
}

} // namespace

TEST(AudioFileJson, RoundTripKeepsEveryFieldAndPathCharacter)
{
    // The paths hold '#', '%25', '?', '&', blanks, brackets, braces, quotes, a backslash, an emoji
    // and combining marks, all of which must survive as URL text.
    const QString paths[] = {
        QStringLiteral("/music/plain.mp3"),
        QStringLiteral("/music/\u041c\u0443\u0437\u044b\u043a\u0430/na\u0131\u0308ve caf\u00e9.flac"),
        QStringLiteral("/tmp/#hash %25 ?query & space [x] {y} 100%.wav"),
        QStringLiteral("/tmp/emoji \U0001F600/'quote\" back\\slash.m4a"),
    };
    for (const QString &path : paths) {
        SCOPED_TRACE(path.toStdString());
        const AudioFile original = fullTrack(path);
        const auto json = original.encodeJson();
        ASSERT_TRUE(json.has_value());
        const auto decoded = AudioFile::decodeJson(*json);
        ASSERT_TRUE(decoded.has_value()) << json->constData();
        EXPECT_EQ(*decoded, original);
        EXPECT_EQ(decoded->url.toLocalFile(), path);
        EXPECT_EQ(decoded->metadata.artworkLocation->toLocalFile(), path + QStringLiteral(".png"));
        // Re-encoding gives the same bytes: the form is stable.
        EXPECT_EQ(decoded->encodeJson().value_or("<none>").toStdString(), json->toStdString());
    }
}

// A restored record's URLs are the stored ones: the same text, the same path bytes (names that
// are not UTF-8 included) and equal to the URL parsed from the stored text.
TEST(AudioFileJson, DecodedUrlsAreTheStoredOnes)
{
    // The URLs are written as they appear in JSON. They include escapes that are not valid UTF-8,
    // composed and decomposed names, a host, and a non-file scheme; each must come back unchanged.
    const char *const urls[] = {
        "file:\\/\\/\\/music\\/plain.mp3",
        "file:\\/\\/\\/a%20b\\/%23%3F%25.mp3",
        "file:\\/\\/\\/raw\\/s%FF%FE%C3.mp3",
        "file:\\/\\/\\/caf%C3%A9\\/cafe%CC%81\\/%F0%9F%98%80.flac",
        "file:\\/\\/host\\/share\\/a.mp3",
        "https:\\/\\/example.org\\/a%20b?q=1",
    };
    for (const char *url : urls) {
        SCOPED_TRACE(url);
        // Removing the JSON slash escapes gives the URL text as stored.
        const QByteArray stored = QByteArray(url).replace("\\/", "/");
        const QByteArray metadata = QByteArray("{\"artworkLocation\":\"") + url + ".png\"}";
        const QByteArray json = QByteArray("{\"id\":\"") + kId + "\",\"url\":\"" + url + "\",\"metadata\":" + metadata + "}";
        const auto decoded = AudioFile::decodeJson(json);
        ASSERT_TRUE(decoded.has_value()) << json.constData();
        EXPECT_EQ(qv::urlText(decoded->url), QString::fromLatin1(stored));
        EXPECT_EQ(decoded->url, *qv::urlFromText(QString::fromLatin1(stored)));
        EXPECT_EQ(qv::localPathBytes(decoded->url), qv::localPathBytes(*qv::urlFromText(QString::fromLatin1(stored))));
        ASSERT_TRUE(decoded->metadata.artworkLocation.has_value());
        EXPECT_EQ(qv::urlText(*decoded->metadata.artworkLocation), QString::fromLatin1(stored + ".png"));
        // Re-encoding reproduces the input byte for byte, so the encoder keeps both the \/ form
        // and the stored percent escapes.
        EXPECT_EQ(decoded->encodeJson().value_or("<none>").toStdString(), json.toStdString());
    }
}

TEST(AudioFileJson, WrittenFormFollowsTheStoredConventions)
{
    AudioFile f;
    // The id is given in lower case so the expected output shows the upper-case written form.
    f.id = QUuid::fromString(QString::fromLatin1(kId).toLower());
    f.url = qv::fileUrl(QStringLiteral("/a b/#1 caf\u00e9?.mp3"));
    f.metadata.year = 2024;
    f.metadata.title = QString();
    const QByteArray json = *f.encodeJson();
    // Absent tags are left out but the empty title is written as "". The blank, '#', '?' and é are
    // percent-encoded in the URL, and the keys appear as id, url, metadata.
    EXPECT_EQ(json.toStdString(),
              std::string("{\"id\":\"") + kId
                  + "\",\"url\":\"file:\\/\\/\\/a%20b\\/%231%20caf%C3%A9%3F.mp3\",\"metadata\":{\"title\":\"\",\"year\":2024}}");

    f.analysis = AudioAnalysis{};
    f.analysis->duration = 12;
    f.analysis->bpm = 120.5;
    const QJsonObject analysis = QJsonDocument::fromJson(*f.encodeJson()).object().value("analysis").toObject();
    // Only bpm and the fields the decoder requires appear; unset optional fields such as bitrate
    // are left out, and the default codec is written as "unknown".
    EXPECT_EQ(analysis.keys(), (QStringList{"bpm", "bpmConfidence", "codec", "duration", "keyConfidence"}));
    EXPECT_EQ(analysis.value("codec").toString(), "unknown");
}

TEST(AudioFileJson, NonFiniteDoublesRefuseToEncode)
{
    // NaN and both infinities, which JSON cannot represent as numbers.
    const double bad[] = {std::nan(""), std::numeric_limits<double>::infinity(),
                          -std::numeric_limits<double>::infinity()};
    using Setter = void (*)(AudioAnalysis &, double);
    const std::pair<const char *, Setter> fields[] = {
        {"bpm", [](AudioAnalysis &a, double v) { a.bpm = v; }},
        {"bpmConfidence", [](AudioAnalysis &a, double v) { a.bpmConfidence = v; }},
        {"keyConfidence", [](AudioAnalysis &a, double v) { a.keyConfidence = v; }},
        {"duration", [](AudioAnalysis &a, double v) { a.duration = v; }},
        {"sampleRate", [](AudioAnalysis &a, double v) { a.sampleRate = v; }},
    };
    for (const auto &[name, set] : fields) {
        for (double v : bad) {
            SCOPED_TRACE(std::string(name) + " = " + std::to_string(v));
            AudioFile f = fullTrack(QStringLiteral("/x.mp3"));
            set(*f.analysis, v);
            // Any one of these values in any of these fields makes encoding return nullopt instead
            // of partial JSON.
            EXPECT_FALSE(f.encodeJson().has_value());
        }
    }
}

TEST(AudioFileJson, DecodingAcceptsAbsentNullAndLenientForms)
{
    struct Case { const char *name; QByteArray json; };
    // A null analysis counts as absent, unknown keys are ignored at every level, a lower-case id
    // is accepted, and null tags equal absent ones.
    const Case cases[] = {
        {"minimal", track()},
        {"analysis null", track("null")},
        {"unknown keys everywhere", "{\"x\":[1,{}],\"id\":\"" + QByteArray(kId).toLower()
                                        + "\",\"url\":\"file:///music/a.mp3\",\"metadata\":{\"zz\":true}}"},
        {"white space and plain slashes", QByteArray("\n{ \"metadata\" : { } ,\t\"url\" : \"file:///music/a.mp3\", \"id\" : \"") + kId + "\" }\n"},
        {"null tags", track(nullptr, "{\"title\":null,\"year\":null,\"artworkLocation\":null}")},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        const auto f = AudioFile::decodeJson(c.json);
        ASSERT_TRUE(f.has_value());
        EXPECT_EQ(f->id, QUuid::fromString(QString::fromLatin1(kId)));
        EXPECT_EQ(f->url.toLocalFile(), "/music/a.mp3");
        EXPECT_EQ(f->metadata, AudioMetadata::empty());
        EXPECT_FALSE(f->analysis.has_value());
    }

    // Whole numbers written as 320000.0, 2e0 and 12.0 are accepted as integers, int64's minimum
    // decodes exactly, an extra camelot key is ignored, and a null bpm leaves bpm absent.
    const auto integral = AudioFile::decodeJson(
        track(analysisWith(",\"bitrate\":320000.0,\"channels\":2e0,\"sampleRate\":44100,\"camelotKey\":"
                           "{\"mode\":\"B\",\"number\":12,\"extra\":1},\"bpm\":null,\"musicalKey\":\"E Major\""),
              "{\"year\":12.0,\"bpmTag\":-9223372036854775808}"));
    ASSERT_TRUE(integral.has_value());
    EXPECT_EQ(integral->metadata.year, 12);
    EXPECT_EQ(integral->metadata.bpmTag, std::numeric_limits<qint64>::min());
    EXPECT_EQ(integral->analysis->bitrate, 320000);
    EXPECT_EQ(integral->analysis->channels, 2);
    EXPECT_EQ(integral->analysis->sampleRate, 44100.0);
    EXPECT_EQ(integral->analysis->camelotKey, (CamelotKey{12, CamelotKey::Mode::b}));
    EXPECT_EQ(integral->analysis->musicalKey, MusicalKey::eMajor);
    EXPECT_FALSE(integral->analysis->bpm.has_value());
    EXPECT_EQ(integral->analysis->duration, 12.5);
}

TEST(AudioFileJson, AnyFaultRejectsTheWholeTrack)
{
    struct Case { const char *name; QByteArray json; };
    // A fractional or out-of-range integer, a number given as text, an id in braces, a URL with a
    // blank or a broken escape, a lower-case camelot mode or '#' in a musical key each rejects the
    // whole track.
    const Case cases[] = {
        {"not JSON", "not json"},
        {"truncated", track().chopped(1)},
        {"array", "[]"},
        {"empty", ""},
        {"id missing", "{\"url\":\"file:///a.mp3\",\"metadata\":{}}"},
        {"id null", "{\"id\":null,\"url\":\"file:///a.mp3\",\"metadata\":{}}"},
        {"id not a UUID", "{\"id\":\"hello\",\"url\":\"file:///a.mp3\",\"metadata\":{}}"},
        {"id in braces", QByteArray("{\"id\":\"{") + kId + "}\",\"url\":\"file:///a.mp3\",\"metadata\":{}}"},
        {"id a number", "{\"id\":5,\"url\":\"file:///a.mp3\",\"metadata\":{}}"},
        {"url missing", QByteArray("{\"id\":\"") + kId + "\",\"metadata\":{}}"},
        {"url empty", QByteArray("{\"id\":\"") + kId + "\",\"url\":\"\",\"metadata\":{}}"},
        {"url with a blank", QByteArray("{\"id\":\"") + kId + "\",\"url\":\"file:///a b.mp3\",\"metadata\":{}}"},
        {"url broken escape", QByteArray("{\"id\":\"") + kId + "\",\"url\":\"file:///a%2.mp3\",\"metadata\":{}}"},
        {"metadata missing", QByteArray("{\"id\":\"") + kId + "\",\"url\":\"file:///a.mp3\"}"},
        {"metadata null", QByteArray("{\"id\":\"") + kId + "\",\"url\":\"file:///a.mp3\",\"metadata\":null}"},
        {"metadata an array", QByteArray("{\"id\":\"") + kId + "\",\"url\":\"file:///a.mp3\",\"metadata\":[]}"},
        {"title a number", track(nullptr, "{\"title\":5}")},
        {"year a text", track(nullptr, "{\"year\":\"1999\"}")},
        {"year fractional", track(nullptr, "{\"year\":12.5}")},
        {"year beyond int64", track(nullptr, "{\"year\":9223372036854775808}")},
        {"year a boolean", track(nullptr, "{\"year\":true}")},
        {"artwork not a URL", track(nullptr, "{\"artworkLocation\":\"a b\"}")},
        {"analysis an array", track("[]")},
        {"codec missing", track("{\"bpmConfidence\":0,\"keyConfidence\":0,\"duration\":1}")},
        {"codec outside set", track("{\"bpmConfidence\":0,\"keyConfidence\":0,\"duration\":1,\"codec\":\"ogg\"}")},
        {"codec upper case", track("{\"bpmConfidence\":0,\"keyConfidence\":0,\"duration\":1,\"codec\":\"MP3\"}")},
        {"duration missing", track("{\"bpmConfidence\":0,\"keyConfidence\":0,\"codec\":\"mp3\"}")},
        {"duration null", track("{\"bpmConfidence\":0,\"keyConfidence\":0,\"duration\":null,\"codec\":\"mp3\"}")},
        {"bpmConfidence missing", track("{\"keyConfidence\":0,\"duration\":1,\"codec\":\"mp3\"}")},
        {"keyConfidence a text", track("{\"bpmConfidence\":0,\"keyConfidence\":\"0\",\"duration\":1,\"codec\":\"mp3\"}")},
        {"bpm a text", track(analysisWith(",\"bpm\":\"120\""))},
        {"bitrate fractional", track(analysisWith(",\"bitrate\":1.5"))},
        {"channels beyond int64", track(analysisWith(",\"channels\":1e19"))},
        {"musicalKey with #", track(analysisWith(",\"musicalKey\":\"F# Minor\""))},
        {"musicalKey a number", track(analysisWith(",\"musicalKey\":3"))},
        {"camelot mode lower case", track(analysisWith(",\"camelotKey\":{\"number\":12,\"mode\":\"b\"}"))},
        {"camelot mode missing", track(analysisWith(",\"camelotKey\":{\"number\":12}"))},
        {"camelot number null", track(analysisWith(",\"camelotKey\":{\"number\":null,\"mode\":\"A\"}"))},
        {"camelot number fractional", track(analysisWith(",\"camelotKey\":{\"number\":1.5,\"mode\":\"A\"}"))},
        {"camelot a text", track(analysisWith(",\"camelotKey\":\"8A\""))},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_FALSE(AudioFile::decodeJson(c.json).has_value()) << c.json.constData();
    }
    // The table's base forms are themselves valid, so each row fails for its own reason.
    EXPECT_TRUE(AudioFile::decodeJson(track(analysisWith(""))).has_value());
}
