/*
 * Tests LibraryRows, which selects positions of an AudioFile list and reads them in the order
 * given. The tests check that rows point at the tracks of the list itself, and that positions
 * outside the list are dropped. They also check that rows keep the list as it was when made, and
 * that rows iterate as a random-access range with value equality. Each test builds tracks A to E
 * with fiveTracks and compares file names through fileNames.
 */
#include "Core/Models/LibraryRows.h"

#include "support/LibraryTestTracks.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <iterator>
#include <utility>

using namespace qv;

using qvtest::fileNames;
using qvtest::libraryTrack;

namespace {

// Position n holds the nth letter at /m/<letter>.wav, so the expected file names read straight off
// the positions.
QList<AudioFile> fiveTracks()
{
    QList<AudioFile> library;
    for (const char *name : {"A", "B", "C", "D", "E"})
        library.push_back(libraryTrack(name, QStringLiteral("/m/%1.wav").arg(QLatin1String(name))));
    return library;
}

} // namespace

TEST(LibraryRows, ReadTheLibraryInPlaceInTheOrderGiven)
{
    const QList<AudioFile> library = fiveTracks();
    // With five tracks, positions {-1, 2, 5, 0} keep only 2 and 0, in that order: indices past
    // either end are skipped, not clamped.
    const struct {
        const char *name;
        LibraryRows rows;
        QStringList files;
        QList<qsizetype> positions;
    } cases[] = {
        {"the whole list", LibraryRows(library), {"A.wav", "B.wav", "C.wav", "D.wav", "E.wav"},
            {0, 1, 2, 3, 4}},
        {"some positions", LibraryRows(library, {1, 3, 4}), {"B.wav", "D.wav", "E.wav"}, {1, 3, 4}},
        {"positions outside the list are left out", LibraryRows(library, {-1, 2, 5, 0}), {"C.wav", "A.wav"},
            {2, 0}},
        {"no positions", LibraryRows(library, {}), {}, {}},
        {"nothing", LibraryRows(), {}, {}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(fileNames(c.rows), c.files);
        EXPECT_EQ(c.rows.positions(), c.positions);
        EXPECT_EQ(c.rows.isEmpty(), c.files.isEmpty());
        ASSERT_EQ(c.rows.size(), c.positions.size());
        for (qsizetype row = 0; row < c.rows.size(); ++row) {
            // The very track of the list: nothing was copied.
            EXPECT_EQ(&c.rows[row], &library.at(c.positions.at(row)));
            EXPECT_EQ(c.rows.positionAt(row), c.positions.at(row));
        }
        const QList<AudioFile> own = c.rows.toList();
        EXPECT_EQ(fileNames(own), c.files);
        // Rows over the owned copy use positions 0..n-1, yet they must equal rows built with other
        // positions such as {1, 3, 4}.
        EXPECT_EQ(LibraryRows(own), c.rows);
    }
}

// Rows are a value: what the caller does to its list afterwards never shows in them.
TEST(LibraryRows, KeepTheListAsItWasWhenMade)
{
    QList<AudioFile> library = fiveTracks();
    const LibraryRows rows(library, {0, 2});
    const LibraryRows all(library);
    // Editing a track, dropping one and then clearing the list must all leave both rows objects as
    // built: A and C with no title, and five tracks.
    library[0].metadata.title = QStringLiteral("Changed");
    library.removeLast();
    library.clear();
    EXPECT_EQ(fileNames(rows), (QStringList{"A.wav", "C.wav"}));
    EXPECT_FALSE(rows.at(0).metadata.title.has_value());
    EXPECT_EQ(all.size(), 5);
}

TEST(LibraryRows, IterateAsARandomAccessRange)
{
    const QList<AudioFile> library = fiveTracks();
    // Positions {4, 1, 3} give E, B, D, so D is found at row 2 and end() - 1 is D.
    const LibraryRows rows(library, {4, 1, 3});
    const auto d =
        std::find_if(rows.begin(), rows.end(), [](const AudioFile &t) { return t.id == qvtest::idOf("D"); });
    ASSERT_NE(d, rows.end());
    EXPECT_EQ(d - rows.begin(), 2);
    EXPECT_EQ(rows.begin()[1].id, qvtest::idOf("B"));
    EXPECT_EQ((rows.end() - 1)->id, qvtest::idOf("D"));
    QStringList backwards;
    for (auto it = rows.end(); it != rows.begin();)
        backwards.push_back(qv::lastPathComponent((--it)->url));
    EXPECT_EQ(backwards, (QStringList{"D.wav", "B.wav", "E.wav"}));
    static_assert(std::random_access_iterator<LibraryRows::const_iterator>);

    // Equal rows hold the same tracks in the same order, however they were made.
    EXPECT_EQ(rows, LibraryRows(rows.toList()));
    // Same tracks in another order are not equal; the next line shows a shorter selection is not
    // equal either.
    EXPECT_NE(rows, LibraryRows(library, {4, 3, 1}));
    EXPECT_NE(rows, LibraryRows(library, {4, 1}));
}
