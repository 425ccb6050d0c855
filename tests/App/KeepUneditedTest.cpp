/*
 * Checks that editing one field through the tag-edit view model leaves every other tag and picture
 * in the file untouched, for MP3, FLAC, M4A, AIFF and WAV. For each container and edit, the test
 * first has external taggers (eyeD3, metaflac, AtomicParsley or mutagen) tag a file. It then
 * builds the library record the way an import would, applies the edit to a draft and saves. A
 * mutagen dump of the file before the save is changed by the edit's expect function and must equal
 * the dump after it. The container's own checkers must also report nothing.
 */
#include "TagEditFixture.h"

#include "Core/Services/AudioMetadataExtractor.h"
#include "Platform/TagItems.h"

#include <QJsonDocument>

using namespace qv;

using namespace qvtest;
using namespace qvtest::tagedit;

namespace {

// Other programs' tags, as users' files carry them: two pictures with descriptions, track and
// disc totals, frames that exist only in ID3v2.4, and the KEY and BPM aliases of MP4 and Xiph
// taggers. sys.argv: the file, then the front, back images.
const char *const kTagId3 = R"PY(
import sys, struct
from mutagen import id3
from mutagen.aiff import AIFF
from mutagen.wave import WAVE
path, front, back = sys.argv[1], open(sys.argv[2], "rb").read(), open(sys.argv[3], "rb").read()
f = AIFF(path) if path.endswith(".aiff") else WAVE(path)
f.add_tags()
t = f.tags
for frame, text in [(id3.TIT2, "Title"), (id3.TPE1, "Artist"), (id3.TALB, "Album"), (id3.TCON, "Rock"),
                    (id3.TRCK, "1/12"), (id3.TPOS, "1/2"), (id3.TDRC, "2021-03-05 12:30:00"), (id3.TDOR, "1999"),
                    (id3.TKEY, "Am"), (id3.TBPM, "120"), (id3.TSOP, "Sort artist"), (id3.TMOO, "Calm")]:
    t.add(frame(encoding=3, text=[text]))
t.add(id3.COMM(encoding=3, lang="eng", desc="", text=["A comment"]))
t.add(id3.TIPL(encoding=3, people=[["producer", "Prod"]]))
t.add(id3.TMCL(encoding=3, people=[["guitar", "Gtr"]]))
t.add(id3.APIC(encoding=3, mime="image/png", type=3, desc="Front desc", data=front))
t.add(id3.APIC(encoding=3, mime="image/jpeg", type=4, desc="Back desc", data=back))
f.save(v2_version=4)
if path.endswith(".wav"):
    # A RIFF INFO list beside the ID3 chunk, with an entry of another program.
    def entry(k, v):
        v = v.encode() + b"\0"
        return k + struct.pack("<I", len(v)) + v + (b"\0" if len(v) % 2 else b"")
    info = b"INFO" + entry(b"INAM", "Title") + entry(b"IART", "Artist") + entry(b"ITRK", "1/12") + entry(b"ISFT", "Their tool")
    data = open(path, "rb").read()
    data += b"LIST" + struct.pack("<I", len(info)) + info
    data = data[:4] + struct.pack("<I", len(data) - 8) + data[8:]
    open(path, "wb").write(data)
)PY";

// The v2.4-only frames eyeD3 has no option for.
const char *const kAddPeople = R"PY(
import sys
from mutagen import id3
t = id3.ID3(sys.argv[1])
t.add(id3.TIPL(encoding=3, people=[["producer", "Prod"]]))
t.add(id3.TMCL(encoding=3, people=[["guitar", "Gtr"]]))
t.save(v2_version=4)
)PY";

// Every item and picture as mutagen reads them: {"items": {key: values}, "pictures": [[type,
// MIME type, description, hex]]}. The ID3v2.4 frames that ID3v2.3 names otherwise are given
// under their ID3v2.3 name (a TXXX), the involved people as one list.
const char *const kDump = R"PY(
import sys, json, struct
from mutagen import id3
from mutagen.aiff import AIFF
from mutagen.wave import WAVE
from mutagen.flac import FLAC
from mutagen.mp4 import MP4
path, kind = sys.argv[1], sys.argv[2]
items, pics = {}, []
RENAMED = {"TSOA": "ALBUMSORT", "TSOP": "ARTISTSORT", "TSOT": "TITLESORT", "TMOO": "MOOD", "TPRO": "PRODUCEDNOTICE",
           "TSST": "SETSUBTITLE", "TDRL": "RELEASETIME", "TDTG": "TAGGINGTIME", "TDEN": "ENCODINGTIME"}
def dump_id3(tags):
    people = []
    for f in (tags.values() if tags is not None else []):
        if f.FrameID in ("TIPL", "TMCL"):
            people += [list(p) for p in f.people]
        elif f.FrameID == "APIC":
            pics.append([int(f.type), f.mime, f.desc, f.data.hex()])
        else:
            key = "TXXX:" + RENAMED[f.FrameID] if f.FrameID in RENAMED else f.HashKey
            items[key] = [str(x) for x in f.text] if hasattr(f, "text") else repr(f)
    if people:
        items["people"] = sorted(people)
if kind == "mp3":
    dump_id3(id3.ID3(path))
elif kind == "aiff":
    dump_id3(AIFF(path).tags)
elif kind == "wav":
    dump_id3(WAVE(path).tags)
    data = open(path, "rb").read()
    pos = 12
    while pos + 8 <= len(data):
        cid, size = data[pos:pos + 4], struct.unpack("<I", data[pos + 4:pos + 8])[0]
        body = data[pos + 8:pos + 8 + size]
        if cid == b"LIST" and body[:4] == b"INFO":
            p = 4
            while p + 8 <= len(body):
                k, n = body[p:p + 4], struct.unpack("<I", body[p + 4:p + 8])[0]
                items["INFO:" + k.decode()] = [body[p + 8:p + 8 + n].rstrip(b"\0").decode()]
                p += 8 + n + (n & 1)
        pos += 8 + size + (size & 1)
elif kind == "flac":
    f = FLAC(path)
    for k, v in (f.tags or []):
        items.setdefault(k.upper(), []).append(v)
    for p in f.pictures:
        pics.append([p.type, p.mime, p.desc, p.data.hex()])
else:
    for k, values in (MP4(path).tags or {}).items():
        if k == "covr":
            pics += [[int(c.imageformat), "", "", bytes(c).hex()] for c in values]
        elif k.startswith("----:"):
            items[k] = [bytes(v).decode() for v in values]
        elif k in ("trkn", "disk"):
            items[k] = [list(v) for v in values]
        else:
            items[k] = [str(v) for v in values]
print(json.dumps({"items": items, "pictures": pics}, ensure_ascii=False))
)PY";

// Runs the kDump script under python3 with the path and the container kind. If the program fails,
// or its output is not a JSON object, the result is an empty object, which the test rejects with
// isEmpty.
QJsonObject dump(const QString &path, const QString &kind)
{
    QString out;
    if (!runProgram(QStringLiteral("/usr/bin/python3"), {QStringLiteral("-c"), QString::fromUtf8(kDump), path, kind}, &out))
        return {};
    return QJsonDocument::fromJson(out.toUtf8()).object();
}

// A container: how its file is tagged first by other programs, and the names its tags give
// the fields an edit changes.
struct Container {
    // Also serves as the kind argument of the dump script and the suffix of the test file.
    const char *extension;
    // Item keys as the dump script names them, so that expect functions can edit the before-dump
    // directly.
    const char *title;
    const char *track;
    std::vector<const char *> trackTotals; // separate total items, which go with the number
    const char *key;
    std::vector<const char *> keyAliases; // other programs' names for the key, which go with it
    const char *bpm;
    std::vector<const char *> bpmAliases;
    QJsonArray trackAfterChange;          // the number 1 of 12 changed to 2
    std::vector<const char *> infoTitle;  // RIFF INFO copies: title, track number
};

// Lets gtest print a Container parameter as its extension instead of its raw bytes.
void PrintTo(const Container &c, std::ostream *os)
{
    *os << c.extension;
}

// Looks only in /usr/bin, so a program installed elsewhere counts as missing and the test skips.
bool have(const char *program)
{
    return QFileInfo(QStringLiteral("/usr/bin/") + QLatin1String(program)).isExecutable();
}

// The file tagged by other programs; false on a failure.
bool tagFirst(const Container &c, const QString &path, const QString &front, const QString &back)
{
    // mp3, flac and m4a each have a dedicated tagger; every other extension (aiff, wav) falls
    // through to the mutagen script at the end.
    const QString ext = QLatin1String(c.extension);
    // eyeD3 writes most fields, including a TXXX:KEY copy of the key (the mp3 Container's key
    // alias). mutagen then adds TIPL and TMCL. Because of the &&, mutagen is skipped if eyeD3
    // fails.
    if (ext == QLatin1String("mp3"))
        return runProgram(QStringLiteral("/usr/bin/eyeD3"),
                          {QStringLiteral("-Q"), QStringLiteral("-t"), QStringLiteral("Title"), QStringLiteral("-a"),
                           QStringLiteral("Artist"), QStringLiteral("-A"), QStringLiteral("Album"), QStringLiteral("-b"),
                           QStringLiteral("Album artist"), QStringLiteral("-G"), QStringLiteral("Rock"), QStringLiteral("-n"),
                           QStringLiteral("1"), QStringLiteral("-N"), QStringLiteral("12"), QStringLiteral("-d"),
                           QStringLiteral("1"), QStringLiteral("-D"), QStringLiteral("2"), QStringLiteral("--recording-date"),
                           QStringLiteral("2021-03-05T12:30:00"), QStringLiteral("--orig-release-date"), QStringLiteral("1999"),
                           QStringLiteral("-c"), QStringLiteral("A comment"), QStringLiteral("--bpm"), QStringLiteral("120"),
                           QStringLiteral("--publisher"), QStringLiteral("Label"), QStringLiteral("--text-frame"),
                           QStringLiteral("TKEY:Am"), QStringLiteral("--text-frame"), QStringLiteral("TSOP:Sort artist"),
                           QStringLiteral("--text-frame"), QStringLiteral("TMOO:Calm"), QStringLiteral("--user-text-frame"),
                           QStringLiteral("KEY:Am"), QStringLiteral("--add-image"),
                           front + QStringLiteral(":FRONT_COVER:Front desc"), QStringLiteral("--add-image"),
                           back + QStringLiteral(":BACK_COVER:Back desc"), path})
            && runMutagen(QString::fromUtf8(kAddPeople), path);
    // INITIALKEY and KEY get the same value, matching the flac Container's key and alias.
    // TRACKTOTAL is a separate item, which is why that Container lists it among trackTotals.
    if (ext == QLatin1String("flac"))
        return runProgram(QStringLiteral("/usr/bin/metaflac"),
                          {QStringLiteral("--set-tag=TITLE=Title"), QStringLiteral("--set-tag=ARTIST=Artist"),
                           QStringLiteral("--set-tag=ALBUM=Album"), QStringLiteral("--set-tag=DATE=2021-03-05"),
                           QStringLiteral("--set-tag=TRACKNUMBER=1"), QStringLiteral("--set-tag=TRACKTOTAL=12"),
                           QStringLiteral("--set-tag=DISCNUMBER=1"), QStringLiteral("--set-tag=DISCTOTAL=2"),
                           QStringLiteral("--set-tag=INITIALKEY=8A"), QStringLiteral("--set-tag=KEY=8A"),
                           QStringLiteral("--set-tag=BPM=120"), QStringLiteral("--set-tag=COMMENT=A comment"),
                           QStringLiteral("--set-tag=REPLAYGAIN_TRACK_GAIN=-6.50 dB"),
                           QStringLiteral("--import-picture-from=3|image/png|Front desc||") + front,
                           QStringLiteral("--import-picture-from=4|image/jpeg|Back desc||") + back, path});
    // The test swaps the two image arguments for m4a, so here front names the JPEG file and back
    // the PNG.
    if (ext == QLatin1String("m4a"))
        // The front cover is a JPEG: it must stay one.
        return runProgram(QStringLiteral("/usr/bin/AtomicParsley"),
                          {path, QStringLiteral("--title"), QStringLiteral("Title"), QStringLiteral("--artist"),
                           QStringLiteral("Artist"), QStringLiteral("--album"), QStringLiteral("Album"),
                           QStringLiteral("--year"), QStringLiteral("2021-03-05T12:30:00Z"), QStringLiteral("--tracknum"),
                           QStringLiteral("1/12"), QStringLiteral("--disk"), QStringLiteral("1/2"), QStringLiteral("--comment"),
                           QStringLiteral("A comment"), QStringLiteral("--bpm"), QStringLiteral("120"),
                           QStringLiteral("--artwork"), back, QStringLiteral("--artwork"), front, QStringLiteral("--rDNSatom"),
                           QStringLiteral("8A"), QStringLiteral("name=initialkey"), QStringLiteral("domain=com.apple.iTunes"),
                           QStringLiteral("--rDNSatom"), QStringLiteral("8A"), QStringLiteral("name=KEY"),
                           QStringLiteral("domain=com.apple.iTunes"), QStringLiteral("--rDNSatom"), QStringLiteral("120"),
                           QStringLiteral("name=BPM"), QStringLiteral("domain=com.apple.iTunes"), QStringLiteral("--overWrite")});
    // AIFF and WAV get ID3v2.4 from kTagId3; for WAV the script also appends a RIFF INFO list that
    // carries copies of the title and track.
    QString out;
    return runProgram(QStringLiteral("/usr/bin/python3"), {QStringLiteral("-c"), QString::fromUtf8(kTagId3), path, front, back},
                      &out);
}

// What the checkers of the container say; empty when all pass.
QString checkerComplaints(const Container &c, const QString &path)
{
    const QString ext = QLatin1String(c.extension);
    // Each failing checker appends its name and full output, so a mismatch against the empty
    // string shows every complaint at once.
    QString complaints;
    QString out;
    // exiftool passes only if it runs, prints a Validate line, and prints neither Warning nor
    // Error.
    if (!runProgram(QStringLiteral("/usr/bin/exiftool"), {QStringLiteral("-validate"), QStringLiteral("-warning"),
                                                          QStringLiteral("-error"), QStringLiteral("-a"), path},
                    &out)
        || !out.contains(QStringLiteral("Validate")) || out.contains(QStringLiteral("Warning"))
        || out.contains(QStringLiteral("Error")))
        complaints += QStringLiteral("exiftool: ") + out;
    // The same out string is reused for each checker, so each message holds only that checker's
    // output.
    if (ext == QLatin1String("mp3")
        && (!runProgram(QStringLiteral("/usr/bin/mp3val"), {path}, &out) || out.contains(QStringLiteral("WARNING"))
            || out.contains(QStringLiteral("ERROR"))))
        complaints += QStringLiteral("mp3val: ") + out;
    // flac -t -s is judged by its exit status alone; its output is only attached to the complaint.
    if (ext == QLatin1String("flac") && !runProgram(QStringLiteral("/usr/bin/flac"), {QStringLiteral("-t"), QStringLiteral("-s"), path}, &out))
        complaints += QStringLiteral("flac -t: ") + out;
    if (ext == QLatin1String("m4a") && !runProgram(QStringLiteral("/usr/bin/AtomicParsley"), {path, QStringLiteral("-T")}, &out))
        complaints += QStringLiteral("AtomicParsley -T: ") + out;
    return complaints;
}

// One edit of the form, and what it makes of the dump of the file before.
struct Edit {
    // Used in test names, with spaces turned into underscores.
    const char *name;
    // Sets the draft's fields; the second argument is the new cover's bytes, which only the
    // artwork edits use.
    std::function<void(MetadataEditDraft &, const QByteArray &newCover)> apply;
    // Rewrites the before-dump's items and pictures in place into exactly what the after-dump must
    // be.
    std::function<void(QJsonObject &items, QJsonArray &pictures, const Container &, const QByteArray &newCover)> expect;
};

void setItem(QJsonObject &items, const char *key, const QJsonArray &value)
{
    // insert replaces any existing value. Values are arrays because the dump lists every value of
    // an item.
    items.insert(QString::fromUtf8(key), value);
}

// The front cover: the first picture typed as one, else the first (MP4 has no types).
qsizetype frontCover(const QJsonArray &pictures, const Container &c)
{
    // MP4 cover atoms carry no picture type, so the first one is taken as the front.
    if (QLatin1String(c.extension) == QLatin1String("m4a"))
        return pictures.isEmpty() ? -1 : 0;
    // Type 3 is the front-cover picture type in both ID3 APIC frames and FLAC picture blocks.
    for (qsizetype i = 0; i < pictures.size(); ++i)
        if (pictures[i].toArray().at(0).toInt() == 3)
            return i;
    // With no type-3 picture the first one is used, and -1 when there are none.
    return pictures.isEmpty() ? -1 : 0;
}

QJsonArray sortedIfTyped(QJsonArray pictures, const Container &c)
{
    // ID3 frames and FLAC blocks say what a picture is by its type, MP4 by its place.
    if (QLatin1String(c.extension) == QLatin1String("m4a"))
        return pictures;
    // Sorting by each picture's serialized JSON makes the comparison ignore the order in which the
    // frames or blocks sit in the file.
    QList<QJsonValue> list(pictures.begin(), pictures.end());
    std::sort(list.begin(), list.end(), [](const QJsonValue &a, const QJsonValue &b) {
        return QJsonDocument(a.toArray()).toJson() < QJsonDocument(b.toArray()).toJson();
    });
    QJsonArray out;
    for (const QJsonValue &v : list)
        out.append(v);
    return out;
}

const std::vector<Edit> &edits()
{
    // Built once. The instantiation reads its size and names, and the test reads it by index, so
    // each entry's position is its parameter value.
    static const std::vector<Edit> list = {
        {"title",
         [](MetadataEditDraft &d, const QByteArray &) { d.title = {true, QStringLiteral("New title")}; },
         [](QJsonObject &items, QJsonArray &, const Container &c, const QByteArray &) {
             // The tag's title item must change. On WAV, infoTitle[0] (INFO:INAM) is expected to
             // follow it.
             setItem(items, c.title, {QStringLiteral("New title")});
             if (!c.infoTitle.empty())
                 setItem(items, c.infoTitle[0], {QStringLiteral("New title")});
         }},
        {"track number changed",
         [](MetadataEditDraft &d, const QByteArray &) { d.trackNumber = {true, QStringLiteral("2")}; },
         [](QJsonObject &items, QJsonArray &, const Container &c, const QByteArray &) {
             // trackAfterChange carries each container's form: "2/12" in ID3, the bare "2" in FLAC
             // with TRACKTOTAL left as 12, and [2, 12] in MP4. This shows the total is kept when
             // only the number changes.
             setItem(items, c.track, c.trackAfterChange);
             if (!c.infoTitle.empty())
                 setItem(items, c.infoTitle[1], {QStringLiteral("2/12")});
         }},
        {"track number removed",
         [](MetadataEditDraft &d, const QByteArray &) { d.trackNumber = {true, QString()}; },
         [](QJsonObject &items, QJsonArray &, const Container &c, const QByteArray &) {
             // Clearing the number also drops any separate total item (TRACKTOTAL on FLAC) and the
             // WAV INFO track copy, so no orphaned total is left.
             items.remove(QString::fromUtf8(c.track));
             for (const char *total : c.trackTotals)
                 items.remove(QString::fromUtf8(total));
             if (!c.infoTitle.empty())
                 items.remove(QString::fromUtf8(c.infoTitle[1]));
         }},
        {"key changed",
         [](MetadataEditDraft &d, const QByteArray &) { d.initialKey = {true, QStringLiteral("9A")}; },
         [](QJsonObject &items, QJsonArray &, const Container &c, const QByteArray &) {
             // Aliases are expected to be removed, not updated. For example, on FLAC INITIALKEY
             // becomes 9A and KEY (8A before) disappears.
             setItem(items, c.key, {QStringLiteral("9A")});
             for (const char *alias : c.keyAliases)
                 items.remove(QString::fromUtf8(alias));
         }},
        {"BPM changed",
         [](MetadataEditDraft &d, const QByteArray &) { d.bpmTag = {true, QStringLiteral("125")}; },
         [](QJsonObject &items, QJsonArray &, const Container &c, const QByteArray &) {
             // Only m4a lists a BPM alias, the iTunes BPM freeform atom written beside tmpo.
             setItem(items, c.bpm, {QStringLiteral("125")});
             for (const char *alias : c.bpmAliases)
                 items.remove(QString::fromUtf8(alias));
         }},
        {"artwork replaced",
         [](MetadataEditDraft &d, const QByteArray &cover) {
             // Replacement is applied to the front cover only; the test expects the back cover to
             // be left in place.
             d.artworkMode = ArtworkEditMode::replace;
             d.artworkData = cover;
         },
         [](QJsonObject &, QJsonArray &pictures, const Container &c, const QByteArray &cover) {
             // On non-MP4 containers the expected picture has type 3, MIME image/jpeg and an empty
             // description, so the old "Front desc" is not expected to survive the replacement.
             const bool mp4 = QLatin1String(c.extension) == QLatin1String("m4a");
             // Stored in its own format: JPEG (13 in MP4).
             const QJsonArray picture = mp4 ? QJsonArray{13, QString(), QString(), QString::fromLatin1(cover.toHex())}
                                            : QJsonArray{3, QStringLiteral("image/jpeg"), QString(),
                                                         QString::fromLatin1(cover.toHex())};
             // Overwrites the slot that frontCover picks, so the other picture is expected
             // unchanged.
             pictures[frontCover(pictures, c)] = picture;
         }},
        {"artwork removed",
         [](MetadataEditDraft &d, const QByteArray &) { d.artworkMode = ArtworkEditMode::remove; },
         [](QJsonObject &, QJsonArray &pictures, const Container &c, const QByteArray &) {
             // Only the front cover goes; the back cover must remain in the after-dump.
             pictures.removeAt(frontCover(pictures, c));
         }},
    };
    return list;
}

// Fields follow Container's declaration order. AIFF and WAV list no key alias because kTagId3
// writes no TXXX:KEY, and only WAV lists RIFF INFO copies.
const Container kContainers[] = {
    {"mp3", "TIT2", "TRCK", {}, "TKEY", {"TXXX:KEY"}, "TBPM", {}, {QStringLiteral("2/12")}, {}},
    {"flac", "TITLE", "TRACKNUMBER", {"TRACKTOTAL"}, "INITIALKEY", {"KEY"}, "BPM", {}, {QStringLiteral("2")}, {}},
    {"m4a", "\u00A9nam", "trkn", {}, "----:com.apple.iTunes:initialkey", {"----:com.apple.iTunes:KEY"}, "tmpo",
     {"----:com.apple.iTunes:BPM"}, {QJsonArray{2, 12}}, {}},
    {"aiff", "TIT2", "TRCK", {}, "TKEY", {}, "TBPM", {}, {QStringLiteral("2/12")}, {}},
    {"wav", "TIT2", "TRCK", {}, "TKEY", {}, "TBPM", {}, {QStringLiteral("2/12")}, {"INFO:INAM", "INFO:ITRK"}},
};

// A container and the position of an edit in edits().
class TagEditKeepsUnedited : public ::testing::TestWithParam<std::tuple<Container, size_t>> {};

// An edit of one field through the view model's save keeps every other field and picture as
// other programs wrote them, and the result passes the container's checkers.
TEST_P(TagEditKeepsUnedited, OtherProgramsTagsSurviveAnEditOfOneField)
{
    // A missing tool skips the test instead of failing it.
    for (const char *program : {"eyeD3", "metaflac", "flac", "AtomicParsley", "exiftool", "mp3val"})
        if (!have(program))
            GTEST_SKIP() << program << " is not installed: run scripts/install-deps.sh";
    // Importing mutagen with no file argument checks only that the Python module is available.
    if (!runMutagen(QStringLiteral("import mutagen"), QString()))
        GTEST_SKIP() << "python3-mutagen is not installed: run scripts/install-deps.sh";

    const Container &c = std::get<0>(GetParam());
    const Edit &edit = edits().at(std::get<1>(GetParam()));
    // Prefixes every failure message with the container and the edit name.
    SCOPED_TRACE(std::string(c.extension) + ": " + edit.name);
    QString front, back;
    QByteArray newCover;
    const QString kind = QLatin1String(c.extension);
    // The callback receives the session's file path, its library record and an artwork folder. It
    // prepares both before the session restores. A fatal ASSERT inside it leaves only the lambda,
    // so s.restored is checked afterwards.
    TagEditSession s(
        {QStringLiteral("song.") + kind}, std::make_shared<AudioMetadataWriter>(),
        [&](const QString &path, AudioFile &record, const QString &artworkFolder) {
            const QString dir = QFileInfo(path).absolutePath();
            front = dir + QStringLiteral("/front.png");
            back = dir + QStringLiteral("/back.jpg");
            const QString fresh = dir + QStringLiteral("/new.jpg");
            // Three 16x16 single-colour images, so the front, back and replacement covers differ
            // in their bytes.
            ASSERT_TRUE(runFfmpeg({QStringLiteral("-f"), QStringLiteral("lavfi"), QStringLiteral("-i"),
                                   QStringLiteral("color=c=red:s=16x16"), QStringLiteral("-frames:v"),
                                   QStringLiteral("1"), front}));
            ASSERT_TRUE(runFfmpeg({QStringLiteral("-f"), QStringLiteral("lavfi"), QStringLiteral("-i"),
                                   QStringLiteral("color=c=blue:s=16x16"), QStringLiteral("-frames:v"),
                                   QStringLiteral("1"), back}));
            ASSERT_TRUE(runFfmpeg({QStringLiteral("-f"), QStringLiteral("lavfi"), QStringLiteral("-i"),
                                   QStringLiteral("color=c=green:s=16x16"), QStringLiteral("-frames:v"),
                                   QStringLiteral("1"), fresh}));
            newCover = readFile(fresh);
            // MP4 gets the JPEG as its front cover.
            ASSERT_TRUE(kind == QLatin1String("m4a") ? tagFirst(c, path, back, front) : tagFirst(c, path, front, back));
            // The record an import makes of the file.
            const auto items = readMetadataItems(QFile::encodeName(path));
            ASSERT_TRUE(items.has_value());
            // The record's metadata comes from the same extractor an import uses, so the draft
            // starts from what the app would really show.
            const AudioMetadataExtractor::Extraction read = AudioMetadataExtractor::extract(items->ordered());
            record.metadata = read.metadata;
            ASSERT_TRUE(read.artwork.has_value());
            // The extracted cover is stored in the artwork cache under the record's id, as an
            // imported file's would be.
            record.metadata.artworkLocation = ArtworkCache(artworkFolder).storeBlocking(*read.artwork, record.id);
        });
    ASSERT_TRUE(s.restored);
    const QString path = s.paths[0];
    const QJsonObject before = dump(path, kind);
    ASSERT_FALSE(before.isEmpty());
    // Both covers must be present before the edit, or the artwork expectations would have nothing
    // to compare.
    ASSERT_EQ(before.value(QStringLiteral("pictures")).toArray().size(), 2);

    s.select({0});
    // freshDraft is taken after selecting the one file, so the edit changes only the field it
    // sets.
    MetadataEditDraft draft = s.freshDraft();
    edit.apply(draft, newCover);
    s.model->setMetadataEditDraft(draft);
    ASSERT_TRUE(s.saveAndWait());
    // A save can report success while still presenting a library error, so both are checked.
    ASSERT_FALSE(s.model->isLibraryErrorPresented()) << s.model->libraryErrorMessage().toStdString();

    QJsonObject items = before.value(QStringLiteral("items")).toObject();
    QJsonArray pictures = before.value(QStringLiteral("pictures")).toArray();
    // The expected state is derived from the before-dump rather than from fixed values. Whatever
    // the taggers wrote is then required to survive unless the edit says otherwise.
    edit.expect(items, pictures, c, newCover);
    const QJsonObject after = dump(path, kind);
    // QJsonObject serializes keys in sorted order, so item order in the file does not matter.
    EXPECT_EQ(QJsonDocument(after.value(QStringLiteral("items")).toObject()).toJson().toStdString(),
              QJsonDocument(items).toJson().toStdString());
    // Both sides get the same sorting, so typed pictures compare as sets while MP4 covers keep
    // their order.
    EXPECT_EQ(QJsonDocument(sortedIfTyped(after.value(QStringLiteral("pictures")).toArray(), c)).toJson().toStdString(),
              QJsonDocument(sortedIfTyped(pictures, c)).toJson().toStdString());
    // Compared as strings so a failure prints the checkers' complaints.
    EXPECT_EQ(checkerComplaints(c, path).toStdString(), std::string());
}

INSTANTIATE_TEST_SUITE_P(Containers, TagEditKeepsUnedited,
                         ::testing::Combine(::testing::ValuesIn(kContainers), ::testing::Range(size_t(0), edits().size())),
                         [](const ::testing::TestParamInfo<std::tuple<Container, size_t>> &info) {
                             // Combine yields every container paired with every edit index. Names
                             // read like mp3_track_number_changed, with spaces replaced because
                             // gtest names must not contain them.
                             std::string name = std::string(std::get<0>(info.param).extension) + '_'
                                 + edits().at(std::get<1>(info.param)).name;
                             std::replace(name.begin(), name.end(), ' ', '_');
                             return name;
                         });

} // namespace
