/*
 * Tests DuplicateDetector, which groups tracks in two stages. A name stage matches loosely
 * compared artist and title tags, and a size stage pairs the remaining tracks whose files have
 * equal byte counts. The table in cases() is turned into records and real files in a temporary
 * folder by makeTracks, and the result of findDuplicates is checked against shared invariants and
 * the expected groups, with name groups before size groups. Further tests check that
 * findDuplicatePositions over DuplicateCandidate values plus groupsOf gives the same groups, that
 * groupsOf maps earlier results onto a changed library by id, that a large input keeps the rules,
 * that sizes are read through a path's own bytes, and what normalizedKey returns.
 */
#include "Core/Services/DuplicateDetector.h"
#include "Platform/FileUrl.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSet>
#include <QTemporaryDir>

#include <algorithm>
#include <functional>
#include <vector>

#include <fcntl.h>
#include <unistd.h>

using namespace qv;

namespace {

// One track of a case: each tag is an optional (none means the tag is absent, unlike blank text),
// and the file is written with size bytes or not at all.
struct TrackShape {
    std::optional<QString> artist;
    std::optional<QString> title;
    QString file;  // relative to the test folder
    int size = -1; // bytes written; -1 leaves the file missing
};

using Indices = std::vector<int>;

// One table row; nameGroups and sizeGroups hold indices into tracks, and EdgeCasesAndInvariants
// expects every name group to come out before any size group.
struct Case {
    const char *name;
    std::vector<TrackShape> tracks;
    std::vector<Indices> nameGroups; // order between groups is free
    std::vector<Indices> sizeGroups;
};

// The absent tag; the "no artist" case sets it against an artist of blanks, and both are kept out
// of the name stage.
const std::optional<QString> none;
QString s(const char *text) { return QString::fromUtf8(text); }

std::vector<Case> cases()
{
    // Worked example, "remix drops out": track 1's file name carries "(Club Mix)", so it leaves
    // the A/Song pair and track 0 is left alone with no name group. Tracks 1 and 2 both have 200
    // bytes and form a size group, while track 0's 100 bytes keep it out. In "a track grouped by
    // name is not offered to the size stage", all three files are 3 bytes, yet only the name pair
    // {0,1} appears.
    return {
        {"empty input", {}, {}, {}},
        {"single track", {{s("A"), s("Song"), s("a.mp3"), 10}}, {}, {}},
        {"loose artist and title match, sizes differ",
         {{s("Daft Punk"), s("One More Time"), s("01.mp3"), 10}, {s("daft punk"), s("One more time!"), s("track.mp3"), 20}},
         {{0, 1}},
         {}},
        {"punctuation and blanks ignored, symbols kept",
         {{s("AC/DC"), s("T.N.T."), s("x1.mp3"), 1}, {s("Ac Dc"), s("tnt"), s("x2.mp3"), 2},
          {s("AC+DC"), s("TNT"), s("x3.mp3"), 3}},
         {{0, 1}},
         {}},
        {"canonically equivalent texts",
         {{s("Beyonc\u00e9"), s("Halo"), s("b1.mp3"), 1}, {s("Beyonce\u0301"), s("HALO"), s("b2.mp3"), 2}},
         {{0, 1}},
         {}},
        {"no artist: not by name, by size when equal",
         {{none, s("Same"), s("n1.mp3"), 7}, {s("  "), s("Same"), s("n2.mp3"), 7}, {none, s("Same"), s("n3.mp3"), 8}},
         {},
         {{0, 1}}},
        {"title missing or equal to the file name: not by name",
         {{s("A"), none, s("Song.mp3"), 1}, {s("A"), s("Song"), s("sub/Song.mp3"), 2}, {s("A"), s("My Song"), s("My Song.mp3"), 3},
          {s("A"), s(" my song "), s("other/My_Song.mp3"), 4}},
         {},
         {}},
        {"untagged copies in different folders",
         {{none, none, s("one/take.wav"), 44}, {none, none, s("two/take.wav"), 44}},
         {},
         {{0, 1}}},
        {"different songs of equal size", {{s("X"), s("Alpha"), s("p.mp3"), 5}, {s("Y"), s("Beta"), s("q.mp3"), 5}}, {}, {{0, 1}}},
        {"remix drops out of the name group but joins a size group",
         {{s("A"), s("Song"), s("A1.mp3"), 100}, {s("A"), s("Song"), s("A2 (Club Mix).mp3"), 200}, {none, none, s("Other (Dub).mp3"), 200}},
         {},
         {{1, 2}}},
        {"all remixes stay whole",
         {{s("A"), s("Song (Remix)"), s("r1.mp3"), 1}, {s("A"), s("Song  (Remix)"), s("r2.mp3"), 2},
          {s("a"), s("song (remix)"), s("r3.mp3"), 3}},
         {{0, 1, 2}},
         {}},
        {"remix words are substrings",
         {{s("A"), s("Dubstep"), s("d1.mp3"), 9}, {s("A"), s("Dubstep"), s("d2.mp3"), 9}, {s("B"), s("Credits"), s("c.mp3"), 9},
          {s("B"), s("Plain"), s("e.mp3"), 9}},
         {{0, 1}},
         {{3}}},
        {"missing files take part in the name stage only",
         {{s("M"), s("Gone"), s("m1.mp3"), -1}, {s("M"), s("Gone"), s("m2.mp3"), -1}, {none, none, s("m3.mp3"), -1},
          {none, none, s("m4.mp3"), -1}},
         {{0, 1}},
         {}},
        {"a track grouped by name is not offered to the size stage",
         {{s("K"), s("Twin"), s("k1.mp3"), 3}, {s("K"), s("Twin"), s("k2.mp3"), 3}, {none, none, s("k3.mp3"), 3}},
         {{0, 1}},
         {}},
    };
}

// Keeps the members' order, so a comparison of these lists checks order as well as membership.
std::vector<QUuid> ids(const QList<AudioFile> &tracks)
{
    std::vector<QUuid> out;
    for (const AudioFile &t : tracks)
        out.push_back(t.id);
    return out;
}

// The tracks of a case, with their files (of the case's sizes) made in dir; each with an album
// of its own when withAlbums. False when a file could not be made.
bool makeTracks(const Case &c, const QTemporaryDir &dir, bool withAlbums, QList<AudioFile> &tracks)
{
    for (const TrackShape &shape : c.tracks) {
        AudioFile track;
        // A fresh identity per record; every check matches tracks by id, never by path.
        track.id = QUuid::createUuid();
        const QString path = dir.filePath(shape.file);
        track.url = QUrl::fromLocalFile(path);
        track.metadata.artist = shape.artist;
        track.metadata.title = shape.title;
        if (withAlbums)
            track.metadata.album = QStringLiteral("album of %1").arg(shape.file);
        // A size of -1 still appends the record; its URL then names a file that does not exist.
        if (shape.size >= 0) {
            // Creates subfolders such as "sub/" or "one/" that the relative names use.
            QDir().mkpath(QFileInfo(path).path());
            QFile file(path);
            if (!file.open(QIODevice::WriteOnly))
                return false;
            // Every byte is 'x', so files differ only in length. The QFile goes out of scope at
            // the end of the block, which closes it before the detector reads sizes.
            file.write(QByteArray(shape.size, 'x'));
        }
        tracks.append(track);
    }
    return true;
}

TEST(DuplicateDetectorTest, EdgeCasesAndInvariants)
{
    const DuplicateDetector detector;
    for (const Case &c : cases()) {
        SCOPED_TRACE(c.name);
        // A new folder per case, so files of one case never meet those of another.
        QTemporaryDir dir;
        QList<AudioFile> tracks;
        ASSERT_TRUE(makeTracks(c, dir, false, tracks));

        const QList<DuplicateGroup> groups = detector.findDuplicates(tracks);

        // Invariants: at least two tracks, input order kept, disjoint, fresh identities.
        QSet<QUuid> seen;
        // Group ids must be non-null and distinct across the whole result.
        QSet<QUuid> groupIds;
        for (const DuplicateGroup &g : groups) {
            EXPECT_GE(g.tracks.size(), 2);
            EXPECT_FALSE(g.id.isNull());
            EXPECT_FALSE(groupIds.contains(g.id));
            groupIds.insert(g.id);
            qsizetype last = -1;
            for (const AudioFile &t : g.tracks) {
                // The member's position in the input; requiring strictly rising positions means
                // each group lists its tracks in input order.
                const qsizetype at = std::find_if(tracks.begin(), tracks.end(), [&](const AudioFile &x) { return x.id == t.id; }) - tracks.begin();
                EXPECT_GT(at, last) << "input order lost";
                last = at;
                EXPECT_FALSE(seen.contains(t.id)) << "groups share a track";
                seen.insert(t.id);
            }
        }

        // Turns index groups into id lists and sorts the list of groups, so the order between
        // groups does not matter. An entry such as {3} is dropped but still adds nothing, so that
        // track must end up in no group.
        auto expectedSet = [&](const std::vector<Indices> &expected) {
            std::vector<std::vector<QUuid>> out;
            for (const Indices &g : expected) {
                if (g.size() < 2)
                    continue; // a one-member entry documents a track that must stay ungrouped
                std::vector<QUuid> members;
                for (int i : g)
                    members.push_back(tracks[i].id);
                out.push_back(members);
            }
            std::sort(out.begin(), out.end());
            return out;
        };
        const auto wantName = expectedSet(c.nameGroups);
        const auto wantSize = expectedSet(c.sizeGroups);
        // The total count must agree before the groups are split into name and size groups.
        ASSERT_EQ(size_t(groups.size()), wantName.size() + wantSize.size());
        std::vector<std::vector<QUuid>> gotName, gotSize;
        for (qsizetype i = 0; i < groups.size(); ++i)
            (size_t(i) < wantName.size() ? gotName : gotSize).push_back(ids(groups[i].tracks));
        // Sorted within each kind only, matching the sorted expectations; a size group placed
        // among the name groups would still fail.
        std::sort(gotName.begin(), gotName.end());
        std::sort(gotSize.begin(), gotSize.end());
        EXPECT_EQ(gotName, wantName) << "name groups (first)";
        EXPECT_EQ(gotSize, wantSize) << "size groups (after the name groups)";
    }
}

// The search over candidates (what a large library's search reads on the worker) finds the
// same groups, in the same order and with the same records, as the search over the records.
TEST(DuplicateDetectorTest, CandidatesFindTheGroupsOfTheRecords)
{
    const DuplicateDetector detector;
    for (const Case &c : cases()) {
        SCOPED_TRACE(c.name);
        QTemporaryDir dir;
        QList<AudioFile> tracks;
        // With albums here, so candidates are built from records that carry more than artist and
        // title.
        ASSERT_TRUE(makeTracks(c, dir, true, tracks));
        std::vector<DuplicateCandidate> candidates;
        for (const AudioFile &track : tracks)
            candidates.push_back(DuplicateCandidate::of(track));

        const QList<DuplicateGroup> byRecords = detector.findDuplicates(tracks);
        // Each member holds a position in candidates and an id; both are checked against the
        // records below.
        const DuplicatePositions found = detector.findDuplicatePositions(candidates);
        // Turns the positions back into records taken from tracks.
        const QList<DuplicateGroup> byCandidates = DuplicateDetector::groupsOf(found, tracks);
        ASSERT_EQ(byCandidates.size(), byRecords.size());
        ASSERT_EQ(found.groups.size(), size_t(byRecords.size()));
        for (qsizetype g = 0; g < byRecords.size(); ++g) {
            EXPECT_EQ(byCandidates[g].tracks, byRecords[g].tracks) << "group " << g;
            ASSERT_EQ(found.groups[size_t(g)].size(), size_t(byRecords[g].tracks.size()));
            for (size_t m = 0; m < found.groups[size_t(g)].size(); ++m) {
                const DuplicatePositions::Member &member = found.groups[size_t(g)][m];
                // The position and the id must name the same track.
                EXPECT_EQ(tracks[member.position].id, member.id);
                EXPECT_EQ(member.id, byRecords[g].tracks[qsizetype(m)].id);
            }
        }
    }
}

// Groups found over an earlier state of the library take the records of the library as it is
// when they land: found again by identifier when the tracks moved, without the tracks that
// left, and a group left with one track is no group.
TEST(DuplicateDetectorTest, GroupsOfAnEarlierSearchFollowTheLibrary)
{
    // No file is made for these URLs, so only the name stage can group them; every track has the
    // same artist.
    auto track = [](const char *path, const char *title) {
        AudioFile t;
        t.id = QUuid::createUuid();
        t.url = qv::fileUrl(QString::fromUtf8(path));
        t.metadata.artist = QStringLiteral("Artist");
        t.metadata.title = QString::fromUtf8(title);
        return t;
    };
    const QList<AudioFile> before{track("/m/a1.mp3", "Song"), track("/m/a2.mp3", "Song"), track("/m/a3.mp3", "Song"),
                                  track("/m/b1.mp3", "Other"), track("/m/b2.mp3", "Other")};
    std::vector<DuplicateCandidate> candidates;
    for (const AudioFile &t : before)
        candidates.push_back(DuplicateCandidate::of(t));
    // Three "Song" tracks and two "Other" tracks give the two groups.
    const DuplicatePositions found = DuplicateDetector().findDuplicatePositions(candidates);
    ASSERT_EQ(found.groups.size(), 2u);

    struct Case {
        const char *name;
        std::function<QList<AudioFile>()> library;
        // Members are compared by id against before, and by comments against the current library.
        std::vector<std::vector<int>> want; // indices into before; the records as in library
    };
    // In "a track added in front", every stored position is off by one, yet the groups come out
    // whole. In "one of two removed", only before[4] of the "Other" group is left, so that group
    // vanishes. In "reordered", the Song group is still first while its members follow the new
    // order, {2,1,0}.
    const std::vector<Case> cases = {
        {"unchanged", [&] { return before; }, {{0, 1, 2}, {3, 4}}},
        {"a track added in front", [&] { return QList<AudioFile>{track("/m/new.mp3", "New")} + before; },
         {{0, 1, 2}, {3, 4}}},
        {"one of three removed", [&] { return QList<AudioFile>{before[0], before[2], before[3], before[4]}; },
         {{0, 2}, {3, 4}}},
        {"one of two removed", [&] { return QList<AudioFile>{before[0], before[1], before[2], before[4]}; },
         {{0, 1, 2}}},
        // Each group in the order of the library it lands in.
        {"reordered", [&] { return QList<AudioFile>{before[4], before[3], before[2], before[1], before[0]}; },
         {{2, 1, 0}, {4, 3}}},
        {"everything removed", [] { return QList<AudioFile>{}; }, {}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        QList<AudioFile> library = c.library();
        // A record changed since the search: the group holds the record as it is now.
        for (AudioFile &t : library)
            t.metadata.comments = QStringLiteral("now");
        const QList<DuplicateGroup> groups = DuplicateDetector::groupsOf(found, library);
        ASSERT_EQ(size_t(groups.size()), c.want.size());
        for (size_t g = 0; g < c.want.size(); ++g) {
            ASSERT_EQ(size_t(groups[qsizetype(g)].tracks.size()), c.want[g].size());
            for (size_t m = 0; m < c.want[g].size(); ++m) {
                const AudioFile &got = groups[qsizetype(g)].tracks[qsizetype(m)];
                EXPECT_EQ(got.id, before[c.want[g][m]].id);
                // The comment is set only after the search, so this proves the group holds the
                // library's current record.
                EXPECT_EQ(got.metadata.comments, QStringLiteral("now"));
            }
        }
    }
}

TEST(DuplicateDetectorTest, LargeLibraryKeepsTheRules)
{
    // Enough tracks that the keys are computed on several threads; the result must not change.
    QTemporaryDir dir;
    QList<AudioFile> tracks;
    // Track j and track j+3000 for j below 20 share artist and title; for example, i=3005 gives
    // "Artist 5" and "Title 5", like i=5. Every other title, such as "Title 3100", is unique,
    // which makes 20 name pairs.
    for (int i = 0; i < 6000; ++i) {
        AudioFile t;
        t.id = QUuid::createUuid();
        t.url = QUrl::fromLocalFile(dir.filePath(QStringLiteral("t%1.mp3").arg(i)));
        t.metadata.artist = QStringLiteral("Artist %1").arg(i % 3000);
        t.metadata.title = QStringLiteral("Title %1").arg(i % 3000 < 20 ? i % 3000 : i);
        tracks.append(t);
    }
    // Only these two files exist, 9 bytes each. Track 100 ("Artist 100", "Title 100") and track
    // 4100 ("Artist 1100", "Title 4100") differ in name, so size alone pairs them, and the result
    // holds 21 groups.
    for (int i : {100, 4100}) {
        QFile file(tracks[i].url.toLocalFile());
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write("same size");
    }
    const QList<DuplicateGroup> groups = DuplicateDetector().findDuplicates(tracks);
    ASSERT_EQ(groups.size(), 21);
    QSet<int> pairs; // the order of the name groups among themselves is free
    for (int g = 0; g < 20; ++g) {
        ASSERT_EQ(groups[g].tracks.size(), 2);
        const auto first = std::find_if(tracks.begin(), tracks.end(), [&](const AudioFile &t) { return t.id == groups[g].tracks[0].id; });
        const int j = int(first - tracks.begin());
        // The first member must be the lower index, j, and the second j+3000, in input order.
        ASSERT_LT(j, 20);
        EXPECT_EQ(groups[g].tracks[1].id, tracks[j + 3000].id);
        pairs.insert(j);
    }
    // Twenty distinct j values mean each pair appears exactly once.
    EXPECT_EQ(pairs.size(), 20);
    // The size group comes last, after all 20 name groups.
    ASSERT_EQ(groups[20].tracks.size(), 2);
    EXPECT_EQ(groups[20].tracks[0].id, tracks[100].id);
    EXPECT_EQ(groups[20].tracks[1].id, tracks[4100].id);
}

TEST(DuplicateDetectorTest, SizesAreReadThroughThePathsOwnBytes)
{
    // Names that are not UTF-8; one of them, decoded and encoded again, would name another
    // file that is there.
    QTemporaryDir dir;
    const QByteArray root = QFile::encodeName(dir.path());
    const struct {
        const char *relative;
        int size; // -1: not written
    } files[] = {
        {"one/s\xff.mp3", 11},
        {"two/s\xff.mp3", 11},
        {"three/u\xff.mp3", -1},
        {"three/u\xef\xbf\xbd.mp3", 12},
        {"four/other.mp3", 12},
    };
    QList<AudioFile> tracks;
    for (const auto &f : files) {
        const QByteArray path = root + '/' + f.relative;
        // The folder part of every path is ASCII here, so decoding it for mkpath names the same
        // folder.
        ASSERT_TRUE(QDir().mkpath(QFileInfo(QFile::decodeName(path)).path()));
        if (f.size >= 0) {
            // POSIX calls on the raw bytes create exactly that name on disk, without passing it
            // through QString.
            const int fd = ::open(path.constData(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
            ASSERT_GE(fd, 0) << f.relative;
            ASSERT_EQ(::write(fd, QByteArray(f.size, 'x').constData(), size_t(f.size)), f.size);
            ::close(fd);
        }
        AudioFile t;
        t.id = QUuid::createUuid();
        // The URL is built from the bytes, so a size lookup can reach the file under its own name.
        t.url = qv::fileUrlFromPathBytes(path);
        tracks.append(t);
    }
    const QList<DuplicateGroup> groups = DuplicateDetector().findDuplicates(tracks);
    std::vector<std::vector<QUuid>> got;
    for (const DuplicateGroup &g : groups)
        got.push_back(ids(g.tracks));
    std::sort(got.begin(), got.end());
    std::vector<std::vector<QUuid>> want{{tracks[0].id, tracks[1].id}, {tracks[3].id, tracks[4].id}};
    std::sort(want.begin(), want.end());
    EXPECT_EQ(got, want);
    for (const char *relative : {"one/s\xff.mp3", "two/s\xff.mp3"})
        ::unlink((root + '/' + relative).constData()); // QTemporaryDir cannot remove them by name
}

TEST(DuplicateDetectorTest, NormalisedKeys)
{
    const struct {
        QString text;
        QString key;
    } cases[] = {
        {s("AC/DC"), s("acdc")},
        {s(" Ac\tDc\n"), s("acdc")},
        {s("\u2014"), QString()},
        {s("Caf\u00e9 \u00ab No.\u00a05 \u00bb"), s("caf\u00e9no5")},
        {s("A+B=$3 \u00a9"), s("a+b=$3\u00a9")}, // symbols stay
        {s("\u0130stanbul"), s("i\u0307stanbul")},
        {s("Sigur\u2028R\u00f3s\u2029"), s("sigurr\u00f3s")},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.text.toStdString());
        EXPECT_EQ(DuplicateDetector::normalizedKey(c.text), c.key);
    }
}

} // namespace
