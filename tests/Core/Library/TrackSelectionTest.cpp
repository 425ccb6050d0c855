/*
 * Checks the selection helpers against a ten-track library whose rows are named A to J, so each
 * selection and anchor is compared as a string of letters. In the click tests, each case builds a
 * TrackSelection from letters and runs a list of steps. Each step (ctrl-click toggle, shift-click
 * range or select-all) takes the current selection and returns a new one, which the next step
 * receives. Later tests cover stepping to the next or previous track from the first selected one
 * in library order, removing all selected tracks at once, and removing one trashed track,
 * including when an id appears twice.
 */
#include "Core/Library/TrackSelection.h"

#include "support/LibraryTestTracks.h"

#include <gtest/gtest.h>

#include <functional>

using namespace qv;

using qv::TrackSelection;

namespace {

// Library A..J; rows are named by letter, so a selection reads as a string ("BCD").
QList<AudioFile> lettersLibrary()
{
    // Library order A to J is the order every range, next and previous expectation below relies
    // on.
    QList<AudioFile> library;
    for (char c = 'A'; c <= 'J'; ++c) {
        const QString name(QChar::fromLatin1(c));
        // The file name starts with the row's letter, which RemovingSelectedTracks reads back;
        // id(c) below passes the same one-letter name to qvtest::idOf to refer to this row.
        library.push_back(qvtest::libraryTrack(name, QStringLiteral("/m/") + name + QStringLiteral(".mp3")));
    }
    return library;
}

// Letters beyond J, such as 'Z', name no library row; the tests use them for a removed or unknown
// track.
QUuid id(char c) { return qvtest::idOf(QString(QChar::fromLatin1(c))); }

// Repeated letters collapse into one set entry, and an empty string gives an empty set.
QSet<QUuid> ids(const char *letters)
{
    QSet<QUuid> out;
    for (const char *p = letters; *p; ++p)
        out.insert(id(*p));
    return out;
}

// The letters of a selection in alphabetical order; "?" for an id of no letter.
std::string letters(const QSet<QUuid> &selected)
{
    std::string out;
    // Scans A to Z rather than A to J so an id such as Z still reads back as its letter.
    for (char c = 'A'; c <= 'Z'; ++c) {
        if (selected.contains(id(c)))
            out += c;
    }
    // Only an id matching no letter leaves the string shorter than the set: {B, unknown} gives "B"
    // of length 1 against size 2, so the result is "B?".
    if (qsizetype(out.size()) != selected.size())
        out += '?';
    return out;
}

// Mirrors the cases' expectedAnchor convention: "-" for no anchor, "?" for an id of no letter.
std::string anchorLetter(const std::optional<QUuid> &anchor)
{
    if (!anchor)
        return "-";
    for (char c = 'A'; c <= 'Z'; ++c) {
        if (*anchor == id(c))
            return std::string(1, c);
    }
    return "?";
}

// The result keeps library order whatever order the letters are given in: only(library, "DB")
// yields B then D, and an empty string yields an empty list.
QList<AudioFile> only(const QList<AudioFile> &library, const char *rows)
{
    QList<AudioFile> shown;
    for (const AudioFile &track : library) {
        if (ids(rows).contains(track.id))
            shown.push_back(track);
    }
    return shown;
}

} // namespace

TEST(TrackSelection, ClicksAndSelectAll)
{
    const QList<AudioFile> library = lettersLibrary();
    using Step = std::function<TrackSelection(const TrackSelection &)>;
    struct Case {
        const char *name;
        const char *selected;
        char anchor; // 0: none
        std::vector<Step> steps;
        const char *expected;
        const char *expectedAnchor; // "-": none
    };
    // A ctrl-click: toggledSelection on the clicked track's id.
    const auto toggle = [](char c) { return Step([c](const TrackSelection &s) { return qv::toggledSelection(s, id(c)); }); };
    // A shift-click ranges from the selection's current anchor to the clicked track over the shown
    // rows only; by default all ten rows are shown. The lambdas hold library by reference and
    // shownRows as a pointer to a string literal, both of which outlive the steps.
    const auto shift = [&](char c, const char *shownRows = "ABCDEFGHIJ") {
        return Step([&, c, shownRows](const TrackSelection &s) {
            return qv::rangeSelection(s, s.anchor, id(c), only(library, shownRows));
        });
    };
    // Select-all over the rows the search shows, which may be none.
    const auto all = [&](const char *shownRows) {
        return Step([&, shownRows](const TrackSelection &s) { return qv::allSelected(s, only(library, shownRows)); });
    };
    // Worked cases: from {B, I} with anchor B, shift-click E ranges B to E and adds it, giving
    // BCDEI with the anchor moved to E. With rows ABDGH shown and anchor B, shift-click G takes
    // only the shown B, D and G. If the anchor or the clicked row is not shown, the shift-click
    // acts as a plain click on F.
    const Case cases[] = {
        {"ctrl-click adds and anchors", "B", 'B', {toggle('D')}, "BD", "D"},
        {"ctrl-click on a selected track deselects and keeps the anchor on it", "BD", 'D', {toggle('D')}, "B", "D"},
        {"a shift-click then ranges from the deselected track", "BD", 'D', {toggle('D'), shift('F')}, "BDEF", "F"},
        {"shift-click without an anchor selects only the clicked track", "BD", 0, {shift('F')}, "F", "F"},
        {"anchor hidden by the search", "C", 'C', {shift('F', "ABDEFG")}, "F", "F"},
        {"clicked track not shown", "C", 'C', {shift('F', "ABCDE")}, "F", "F"},
        {"range is added to the selection", "BI", 'B', {shift('E')}, "BCDEI", "E"},
        {"range upwards", "", 'E', {shift('B')}, "BCDE", "B"},
        {"range over the shown rows only", "", 'B', {shift('G', "ABDGH")}, "BDG", "G"},
        {"a second shift-click ranges from the first one's track", "C", 'C', {shift('E'), shift('H')}, "CDEFGH", "H"},
        {"anchor on a removed track acts as none", "", 'Z', {shift('C')}, "C", "C"},
        {"select-all takes the shown rows and keeps the anchor", "J", 'J', {all("BCD")}, "BCD", "J"},
        {"select-all of nothing", "AB", 'A', {all("")}, "", "A"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        // A zero anchor letter becomes no anchor at all, so rangeSelection receives std::nullopt.
        TrackSelection s{ids(c.selected), c.anchor ? std::optional<QUuid>(id(c.anchor)) : std::nullopt};
        // Each step's result is the next step's input, so a second shift-click starts from the
        // anchor the first one set.
        for (const auto &step : c.steps)
            s = step(s);
        EXPECT_EQ(letters(s.selected), c.expected);
        EXPECT_EQ(anchorLetter(s.anchor), c.expectedAnchor);
    }
}

// Next and previous are taken from the first selected track in library order, not in the order the
// letters are given, so "DB" behaves as "BD".
TEST(TrackSelection, NextAndPreviousStepFromTheFirstSelectedTrackInLibraryOrder)
{
    const QList<AudioFile> library = lettersLibrary();
    struct Case {
        const char *selected;
        const char *next;     // nullptr: nothing changes
        const char *previous; // nullptr: nothing changes
    };
    // At the end, J has no next and gives nullopt; at the start, previous of A stays on A instead
    // of giving nullopt. Ids of no track are ignored, so "ZC" acts as C, and "Z" alone acts as an
    // empty selection.
    const Case cases[] = {
        {"BD", "C", "A"},
        {"DB", "C", "A"},
        {"J", nullptr, "I"},
        {"AEF", "B", "A"},
        {"A", "B", "A"},
        {"", nullptr, nullptr},
        {"Z", nullptr, nullptr},
        {"ZC", "D", "B"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.selected);
        const auto next = qv::nextTrackSelection(library, ids(c.selected));
        const auto previous = qv::previousTrackSelection(library, ids(c.selected));
        if (c.next) {
            ASSERT_TRUE(next.has_value());
            EXPECT_EQ(letters(*next), c.next);
        } else {
            EXPECT_FALSE(next.has_value());
        }
        if (c.previous) {
            ASSERT_TRUE(previous.has_value());
            EXPECT_EQ(letters(*previous), c.previous);
        } else {
            EXPECT_FALSE(previous.has_value());
        }
    }
    // C is the first of {H, C} in library order, and its zero-based row is 2.
    EXPECT_EQ(qv::currentTrackPosition(library, ids("HC")), 2);
}

TEST(TrackSelection, RemovingSelectedTracks)
{
    const QList<AudioFile> library = lettersLibrary();
    struct Case {
        const char *selected;
        char anchor;
        const char *remaining;
        bool changed;
    };
    // Z is selected but is no track, so only B and D leave. An empty selection reports no change
    // even though it has an anchor.
    const Case cases[] = {
        {"BDZ", 'D', "ACEFGHIJ", true},
        {"", 'C', "ABCDEFGHIJ", false},
        {"ABCDEFGHIJ", 'A', "", true},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.selected);
        const auto removal = qv::removingSelectedTracks(library, TrackSelection{ids(c.selected), id(c.anchor)});
        std::string remaining;
        for (const AudioFile &track : removal.library)
            remaining += qv::lastPathComponent(track.url).left(1).toStdString();
        EXPECT_EQ(remaining, c.remaining);
        EXPECT_EQ(removal.changed, c.changed);
        // Every selected id loses its bookmark, also one of no track.
        EXPECT_EQ(removal.forgottenIDs, ids(c.selected));
        EXPECT_EQ(removal.selection, TrackSelection{});
    }
}

TEST(TrackSelection, RemovingOneTrashedTrack)
{
    QList<AudioFile> library = lettersLibrary();
    struct Case {
        const char *name;
        char removed;
        const char *selected;
        char anchor;
        const char *expectedSelected;
        const char *expectedAnchor;
    };
    // When the removed track is the anchor and is selected, the anchor is cleared. When the anchor
    // is on the removed track but that track is unselected, the anchor is kept. Removing a track
    // outside the selection leaves the selection as it was.
    const Case cases[] = {
        {"selected anchor", 'C', "BC", 'C', "B", "-"},
        {"selected, anchor elsewhere", 'C', "BC", 'B', "B", "B"},
        {"unselected anchor stays on the removed track", 'C', "B", 'C', "B", "C"},
        {"not selected", 'E', "B", 'B', "B", "B"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        // Here library is still the ten-track list; the duplicate is appended only after the loop.
        const auto removal = qv::removingTrack(library, TrackSelection{ids(c.selected), id(c.anchor)}, id(c.removed));
        ASSERT_TRUE(removal.has_value());
        EXPECT_EQ(removal->library.size(), library.size() - 1);
        for (const AudioFile &track : removal->library)
            EXPECT_NE(track.id, id(c.removed));
        EXPECT_EQ(removal->forgottenIDs, QSet<QUuid>{id(c.removed)});
        EXPECT_EQ(letters(removal->selection.selected), c.expectedSelected);
        EXPECT_EQ(anchorLetter(removal->selection.anchor), c.expectedAnchor);
    }

    // An id of no track changes nothing at all.
    EXPECT_FALSE(qv::removingTrack(library, TrackSelection{ids("B"), id('B')}, id('Z')).has_value());

    // Only the first track with a repeated id leaves.
    library.push_back(library[1]);
    const auto removal = qv::removingTrack(library, {}, id('B'));
    ASSERT_TRUE(removal.has_value());
    EXPECT_EQ(removal->library.size(), library.size() - 1);
    // The later copy of B stays last, and C moves up into index 1.
    EXPECT_EQ(removal->library.last().id, id('B'));
    EXPECT_EQ(removal->library.at(1).id, id('C'));
}
