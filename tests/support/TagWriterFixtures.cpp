/*
 * Helpers for tag-writer tests. makeToneFile and makeCoverImage create inputs with ffmpeg, and
 * fullTagSet fills every AudioMetadata field. expectedFields flattens such a record into the
 * name-to-text object that the embedded mutagen reader emits under "fields". A test can write m,
 * read the file back with readTagsWithMutagen using the kind from mutagenKind, and compare fields
 * against expectedFields(m). readTagsWithFfprobe gives a second, independent reading through
 * ffprobe, and runMutagen runs any other snippet against one file.
 */
#include "TagWriterFixtures.h"

#include "Fixtures.h"

#include <QDir>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QProcess>

using namespace qv;

namespace qvtest {
namespace {

// Python program run with python3 -c; sys.argv[1] is the file and sys.argv[2] the kind. It maps
// each format's native keys onto AudioMetadata field names, collects pictures with their bytes as
// hex, and lists leftover keys under "other" so stray frames show up. For ID3 it also reports the
// tag's minor version and takes only the comment with an empty description. For Vorbis comments
// several native keys fold into one field, and the later key wins. MP4 image format 14 is reported
// as PNG, anything else as JPEG.
const char *const kReader = R"PY(
import sys, json
import mutagen
from mutagen.id3 import ID3
from mutagen.flac import FLAC
from mutagen.mp4 import MP4
from mutagen.aiff import AIFF
from mutagen.wave import WAVE
path, kind = sys.argv[1], sys.argv[2]
out = {"fields": {}, "pictures": [], "other": []}
F = out["fields"]
def id3(tags):
    if tags is None:
        return
    m = {"TIT2":"title","TPE1":"artist","TALB":"album","TPE2":"albumArtist","TCON":"genre","TDRC":"year","TRCK":"trackNumber","TPOS":"discNumber","TCOM":"composer","TIT1":"grouping","TPUB":"publisher","TCOP":"copyright","TBPM":"bpmTag","TKEY":"initialKey","TSRC":"isrc"}
    for k, name in m.items():
        if k in tags: F[name] = str(tags[k].text[0])
    for c in tags.getall("COMM"):
        if c.desc == "": F["comments"] = c.text[0]
    for p in tags.getall("APIC"):
        out["pictures"].append({"type": int(p.type), "mime": p.mime, "data": p.data.hex()})
    out["other"] = sorted(k for k in tags.keys() if k[:4] not in m and k[:4] not in ("COMM", "APIC")) + [k for k in tags.keys() if k.startswith("COMM:") and k != "COMM::eng"]
    out["version"] = tags.version[1]
if kind == "id3":
    id3(ID3(path))
elif kind == "aiff":
    id3(AIFF(path).tags)
elif kind == "wav":
    id3(WAVE(path).tags)
elif kind in ("flac", "ogg"):
    if kind == "flac":
        f = FLAC(path)
    else:
        from mutagen.oggvorbis import OggVorbis
        f = OggVorbis(path)
    m = {"title":"title","artist":"artist","album":"album","albumartist":"albumArtist","album_artist":"albumArtist","genre":"genre","date":"year","tracknumber":"trackNumber","discnumber":"discNumber","comment":"comments","description":"comments","composer":"composer","grouping":"grouping","publisher":"publisher","organization":"publisher","copyright":"copyright","tbpm":"bpmTag","bpm":"bpmTag","tkey":"initialKey","initialkey":"initialKey","isrc":"isrc"}
    for k in (f.tags.keys() if f.tags else []):
        v = f.tags[k]
        if k.lower() in m: F[m[k.lower()]] = v[0]
        else: out["other"].append(k)
    for p in getattr(f, "pictures", []):
        out["pictures"].append({"type": p.type, "mime": p.mime, "data": p.data.hex()})
elif kind == "mp4":
    t = MP4(path).tags or {}
    m = {"\xa9nam":"title","\xa9ART":"artist","\xa9alb":"album","aART":"albumArtist","\xa9gen":"genre","\xa9day":"year","\xa9cmt":"comments","\xa9wrt":"composer","\xa9grp":"grouping","cprt":"copyright"}
    for k, name in m.items():
        if k in t: F[name] = str(t[k][0])
    if "trkn" in t: F["trackNumber"] = str(t["trkn"][0][0])
    if "disk" in t: F["discNumber"] = str(t["disk"][0][0])
    if "tmpo" in t: F["bpmTag"] = str(t["tmpo"][0])
    for k, name in {"----:com.apple.iTunes:LABEL":"publisher","----:com.apple.iTunes:initialkey":"initialKey","----:com.apple.iTunes:ISRC":"isrc"}.items():
        if k in t: F[name] = bytes(t[k][0]).decode("utf-8")
    for c in t.get("covr", []):
        out["pictures"].append({"type": 3, "mime": "image/png" if c.imageformat == 14 else "image/jpeg", "data": bytes(c).hex()})
    out["other"] = sorted(k for k in t.keys() if k not in m and k not in ("trkn","disk","tmpo","covr"))
print(json.dumps(out, ensure_ascii=False))
)PY";

} // namespace

// The key names must stay equal to those in kReader's mappings, or that field never matches. Unset
// optionals are left out rather than written empty, because the reader only fills keys it finds.
QJsonObject expectedFields(const AudioMetadata &m)
{
    QJsonObject o;
    auto text = [&o](const char *k, const std::optional<QString> &v) {
        if (v)
            o.insert(QLatin1String(k), *v);
    };
    // Numbers become decimal text because the reader returns every field as a string; year 2024
    // gives "year": "2024".
    auto num = [&o](const char *k, const std::optional<qint64> &v) {
        if (v)
            o.insert(QLatin1String(k), QString::number(*v));
    };
    text("title", m.title);
    text("artist", m.artist);
    text("album", m.album);
    text("albumArtist", m.albumArtist);
    text("genre", m.genre);
    num("year", m.year);
    num("trackNumber", m.trackNumber);
    num("discNumber", m.discNumber);
    text("comments", m.comments);
    text("isrc", m.isrc);
    text("composer", m.composer);
    text("grouping", m.grouping);
    text("publisher", m.publisher);
    text("copyright", m.copyright);
    num("bpmTag", m.bpmTag);
    text("initialKey", m.initialKey);
    return o;
}

bool makeToneFile(const QString &path)
{
    // Only the suffixes tested below get explicit options. Every other suffix relies on ffmpeg
    // choosing format and codec from the file name.
    const QString ext = QFileInfo(path).suffix().toLower();
    // A 0.5 s, 440 Hz tone with no sample rate given, so ffmpeg's source default applies.
    QStringList a{QStringLiteral("-f"), QStringLiteral("lavfi"), QStringLiteral("-i"), QStringLiteral("sine=frequency=440:duration=0.5")};
    // For .aac no -f is added; the muxer is left to ffmpeg's reading of the suffix.
    if (ext == QLatin1String("m4a") || ext == QLatin1String("aac"))
        a << QStringLiteral("-c:a") << QStringLiteral("aac");
    // .alac uses the ipod muxer with the ALAC codec.
    if (ext == QLatin1String("alac"))
        a << QStringLiteral("-c:a") << QStringLiteral("alac") << QStringLiteral("-f") << QStringLiteral("ipod");
    if (ext == QLatin1String("wave"))
        a << QStringLiteral("-f") << QStringLiteral("wav");
    if (ext == QLatin1String("aif"))
        a << QStringLiteral("-f") << QStringLiteral("aiff");
    return runFfmpeg(a << path);
}

bool makeCoverImage(const QString &path)
{
    // A single 8x8 red frame; the image format follows the suffix of path.
    return runFfmpeg({QStringLiteral("-f"), QStringLiteral("lavfi"), QStringLiteral("-i"), QStringLiteral("color=c=red:s=8x8"),
                      QStringLiteral("-frames:v"), QStringLiteral("1"), path});
}

QString mutagenKind(const QString &extension)
{
    const QString e = extension.toLower();
    // aac is read as a leading ID3 tag, the same as mp3.
    if (e == QLatin1String("mp3") || e == QLatin1String("aac"))
        return QStringLiteral("id3");
    if (e == QLatin1String("aif") || e == QLatin1String("aiff"))
        return QStringLiteral("aiff");
    if (e == QLatin1String("wav") || e == QLatin1String("wave"))
        return QStringLiteral("wav");
    if (e == QLatin1String("flac"))
        return QStringLiteral("flac");
    if (e == QLatin1String("ogg"))
        return QStringLiteral("ogg");
    // Any extension not listed, m4a and alac included, falls through to mp4.
    return QStringLiteral("mp4");
}

QJsonObject readTagsWithMutagen(const QString &path, const QString &kind)
{
    QString out;
    // The whole reader goes on the command line after -c, followed by path and kind as sys.argv[1]
    // and sys.argv[2].
    if (!runProgram(QStringLiteral("/usr/bin/python3"), {QStringLiteral("-c"), QString::fromUtf8(kReader), path, kind}, &out))
        return {};
    // Output that is not a JSON object also gives an empty object.
    return QJsonDocument::fromJson(out.toUtf8()).object();
}

bool runMutagen(const QString &snippet, const QString &path, QString *output)
{
    // Unlike readTagsWithMutagen, no kind is passed and parsing the output is left to the caller.
    return runProgram(QStringLiteral("/usr/bin/python3"), {QStringLiteral("-c"), snippet, path}, output);
}

QJsonObject readTagsWithFfprobe(const QString &path)
{
    QProcess p;
    // Standard input comes from the null device, so ffprobe never waits on the test's stdin.
    p.setStandardInputFile(QProcess::nullDevice());
    // Asks only for the container's tags and each stream's codec type and attached_pic flag,
    // printed as JSON.
    p.start(QStringLiteral("/usr/bin/ffprobe"), {QStringLiteral("-v"), QStringLiteral("error"), QStringLiteral("-show_entries"),
                                                 QStringLiteral("format_tags:stream=codec_type:stream_disposition=attached_pic"),
                                                 QStringLiteral("-of"), QStringLiteral("json"), path});
    // A 60 s timeout, a failed start or a nonzero exit all give an empty object.
    if (!p.waitForFinished(60000) || p.exitCode() != 0)
        return {};
    const QJsonObject doc = QJsonDocument::fromJson(p.readAllStandardOutput()).object();
    QJsonObject tags;
    const QJsonObject raw = doc.value(QStringLiteral("format")).toObject().value(QStringLiteral("tags")).toObject();
    // Keys are lower-cased, so a test can look up one spelling whatever case the container used.
    for (auto it = raw.begin(); it != raw.end(); ++it)
        tags.insert(it.key().toLower(), it.value());
    int pictures = 0;
    // Each stream whose attached_pic disposition is 1, an embedded picture, adds one to the count.
    for (const QJsonValue &s : doc.value(QStringLiteral("streams")).toArray())
        if (s.toObject().value(QStringLiteral("disposition")).toObject().value(QStringLiteral("attached_pic")).toInt() == 1)
            ++pictures;
    return QJsonObject{{QStringLiteral("tags"), tags}, {QStringLiteral("attachedPictures"), pictures}};
}

AudioMetadata fullTagSet(const QString &cover)
{
    // Shared suffix: a space, a Cyrillic word, an emoji, and e followed by combining U+0301.
    // Written as an escape, the accent stays a separate code point. A writer or reader that
    // normalized the text would change the bytes, and the comparison would show it.
    const QString s = QStringLiteral(" Ёж 🎧 e\u0301");
    AudioMetadata m;
    m.title = QStringLiteral("Заголовок") + s;
    m.artist = QStringLiteral("Исполнитель") + s;
    m.album = QStringLiteral("Альбом") + s;
    m.albumArtist = QStringLiteral("Исполнитель альбома") + s;
    m.genre = QStringLiteral("Жанр") + s;
    // Fixed numbers, so expectedFields gives "2024", "7", "2" and, for bpmTag, "128".
    m.year = 2024;
    m.trackNumber = 7;
    m.discNumber = 2;
    m.comments = QStringLiteral("Комментарий") + s;
    // The ISRC is plain ASCII, unlike the text fields.
    m.isrc = QStringLiteral("RUA1D2400007");
    m.composer = QStringLiteral("Композитор") + s;
    m.grouping = QStringLiteral("Группа") + s;
    m.publisher = QStringLiteral("Издатель") + s;
    m.copyright = QStringLiteral("© Право") + s;
    m.bpmTag = 128;
    m.initialKey = QStringLiteral("8A");
    // The cover path is turned into a local file URL for artworkLocation.
    m.artworkLocation = QUrl::fromLocalFile(cover);
    return m;
}

} // namespace qvtest
