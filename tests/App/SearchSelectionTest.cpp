#include "support/app/ViewModelFakes.h"

#include "support/AsyncTest.h"

#include <gtest/gtest.h>

using namespace qv;

using namespace qvtest;

namespace {

QStringList names(const LibraryRows &tracks)
{
    QStringList out;
    for (const AudioFile &track : tracks)
        out.append(pathOf(track.url).section(u'/', -1));
    return out;
}

// A library of given paths; titles and artists come from the table below.
class Library : public ::testing::Test {
protected:
    void load(const QStringList &paths)
    {
        world->tagsFor = [this](const QUrl &url) {
            AudioMetadata tags;
            const auto it = titles.constFind(pathOf(url));
            if (it != titles.constEnd()) {
                tags.title = it->first;
                if (!it->second.isEmpty())
                    tags.artist = it->second;
            }
            return tags;
        };
        world->analysisFor = [](const QUrl &url) {
            AudioAnalysis analysis;
            analysis.codec = pathOf(url).endsWith(u".mp3") ? AudioCodec::mp3 : AudioCodec::unknown;
            return std::optional<AudioAnalysis>(analysis);
        };
        h = std::make_unique<Harness>(world);
        ASSERT_TRUE(h->waitRestored());
        QList<QUrl> urls;
        for (const QString &path : paths)
            urls.append(fileURL(path));
        ASSERT_TRUE(h->importAndWait(urls));
    }
    const AudioFile &track(int i) const { return h->model->library()[i]; }
    QUuid id(int i) const { return track(i).id; }
    QList<QUuid> selectedInOrder() const
    {
        QList<QUuid> out;
        for (const AudioFile &t : h->model->selectedAudioFiles())
            out.append(t.id);
        return out;
    }

    std::shared_ptr<FakeWorld> world = std::make_shared<FakeWorld>();
    QHash<QString, std::pair<QString, QString>> titles;
    std::unique_ptr<Harness> h;
};

TEST_F(Library, SearchIndexHoldsTheFiveParts)
{
    titles.insert(QStringLiteral("/Music/Set/Intro Mix.mp3"), {QStringLiteral("  Opening\n"), QString()});
    load({QStringLiteral("/Music/Set/Intro Mix.mp3")});
    EXPECT_EQ(h->model->searchIndex().text(id(0)), QStringLiteral("opening — intro mix /music/set/intro mix.mp3 mp3"));
}

struct SearchCase {
    const char *name;
    const char16_t *query;
    std::optional<const char *> folder;
    QStringList found;
};

class Search : public Library, public ::testing::WithParamInterface<SearchCase> {};

TEST_P(Search, FindsBySubstringOfTheIndex)
{
    const SearchCase &c = GetParam();
    titles.insert(QStringLiteral("/Music/Set/Intro Mix.mp3"), {QStringLiteral("Opening"), QString()});
    titles.insert(QStringLiteral("/Music/Rock/song.wav"), {QStringLiteral("Song"), QStringLiteral("Band")});
    // Written with a combining acute accent (NFD).
    titles.insert(QStringLiteral("/Music/Setlist/cafe.wav"), {QStringLiteral("Cafe\u0301 del Mar"), QStringLiteral("Artist")});
    titles.insert(QStringLiteral("/Music/Setlist/untitled.wav"), {QString(), QStringLiteral("Someone")});
    load({QStringLiteral("/Music/Set/Intro Mix.mp3"), QStringLiteral("/Music/Rock/song.wav"),
          QStringLiteral("/Music/Setlist/cafe.wav"), QStringLiteral("/Music/Setlist/untitled.wav")});
    std::optional<QUrl> folder;
    if (c.folder)
        folder = fileURL(QString::fromUtf8(*c.folder));
    EXPECT_EQ(names(h->model->filteredLibrary(QString::fromUtf16(c.query), folder)), c.found);
}

INSTANTIATE_TEST_SUITE_P(
    Examples, Search,
    ::testing::Values(
        SearchCase{"SpacesOnly", u"   ", std::nullopt, {"Intro Mix.mp3", "song.wav", "cafe.wav", "untitled.wav"}},
        SearchCase{"TrimmedUpperCasePathMatch", u" ROCK ", std::nullopt, {"song.wav"}},
        SearchCase{"FolderNameFindsItsTracks", u"setlist", std::nullopt, {"cafe.wav", "untitled.wav"}},
        SearchCase{"NoArtistIsAnEmDash", u"—", std::nullopt, {"Intro Mix.mp3"}},
        SearchCase{"ExtensionFollowsAFullStop", u"intro mix mp3", std::nullopt, {}},
        SearchCase{"AcrossFileNameAndPath", u"mix /music", std::nullopt, {"Intro Mix.mp3"}},
        SearchCase{"PrecomposedFindsDecomposed", u"CAF\u00C9", std::nullopt, {"cafe.wav"}},
        SearchCase{"DecomposedFindsDecomposed", u"cafe\u0301", std::nullopt, {"cafe.wav"}},
        SearchCase{"TitleFallsBackToFileName", u"untitled someone untitled", std::nullopt, {"untitled.wav"}},
        SearchCase{"FolderKeepsItsOwnTracks", u"", "/Music/Set", {"Intro Mix.mp3"}},
        SearchCase{"FolderAndQuery", u"artist", "/Music/Setlist", {"cafe.wav"}},
        SearchCase{"FolderWithoutTracks", u"", "/Music/Se", {}}),
    [](const auto &info) { return std::string(info.param.name); });

TEST_F(Library, SelectionRules)
{
    load({"/m/0.wav", "/m/1.wav", "/m/2.wav", "/m/3.wav", "/m/4.wav", "/m/5.wav", "/m/6.wav", "/m/7.wav", "/m/8.wav",
          "/m/9.wav"});
    AppViewModel &m = *h->model;
    const QList<AudioFile> shown = m.library();

    // Toggling off leaves the anchor on the deselected track; a Shift-click ranges from it.
    m.toggleSelection(id(3));
    EXPECT_EQ(m.lastSelectedTrackID(), id(3));
    m.toggleSelection(id(3));
    EXPECT_TRUE(m.selectedAudioFileIDs().isEmpty());
    EXPECT_EQ(m.lastSelectedTrackID(), id(3));
    m.selectRange(m.lastSelectedTrackID(), id(1), shown);
    EXPECT_EQ(m.selectedAudioFileIDs(), (QSet<QUuid>{id(1), id(2), id(3)}));
    EXPECT_EQ(m.lastSelectedTrackID(), id(1));

    // Anchor on row 2 with row 9 selected: Shift-click on 5 adds 2..5 and keeps 9.
    m.setSelectedAudioFileIDs({id(2), id(9)});
    m.setLastSelectedTrackID(id(2));
    m.selectRange(id(2), id(5), shown);
    EXPECT_EQ(m.selectedAudioFileIDs(), (QSet<QUuid>{id(2), id(3), id(4), id(5), id(9)}));

    // No anchor, or one hidden by the search: only the clicked track.
    m.selectRange(std::nullopt, id(7), shown);
    EXPECT_EQ(m.selectedAudioFileIDs(), QSet<QUuid>{id(7)});
    m.selectRange(id(0), id(6), shown.mid(5));
    EXPECT_EQ(m.selectedAudioFileIDs(), QSet<QUuid>{id(6)});
    EXPECT_EQ(m.lastSelectedTrackID(), id(6));

    // Select-all takes the shown rows and keeps the anchor.
    m.selectAll(shown.mid(0, 3));
    EXPECT_EQ(m.selectedAudioFileIDs(), (QSet<QUuid>{id(0), id(1), id(2)}));
    EXPECT_EQ(m.lastSelectedTrackID(), id(6));

    // Selection order does not matter: library order does.
    m.setSelectedAudioFileIDs({id(8), id(1), id(4), QUuid::createUuid()});
    EXPECT_EQ(selectedInOrder(), (QList<QUuid>{id(1), id(4), id(8)}));
}

// The selected tracks come in library order, whether a few are looked up by position or the
// whole library is walked, also when the selection names a track the library no longer holds
// or the tracks moved.
TEST_F(Library, SelectedTracksComeInLibraryOrderHoweverTheyAreFound)
{
    QStringList paths;
    for (int i = 0; i < 12; ++i)
        paths.append(QStringLiteral("/m/%1.wav").arg(i, 2, 10, QLatin1Char('0')));
    load(paths);
    AppViewModel &m = *h->model;
    const QUuid gone = QUuid::createUuid();
    const struct {
        const char *name;
        QList<int> selected;
        bool withGone;
    } cases[] = {
        {"one", {7}, false},
        {"a few, given out of order", {9, 2, 5}, false},
        {"a few and one the library lacks", {9, 2}, true},
        {"most", {11, 0, 3, 4, 5, 6, 7, 8, 9, 10}, false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        QSet<QUuid> ids;
        QList<int> ordered = c.selected;
        std::sort(ordered.begin(), ordered.end());
        QList<QUuid> expected;
        for (int i : c.selected)
            ids.insert(id(i));
        for (int i : ordered)
            expected.append(id(i));
        if (c.withGone)
            ids.insert(gone);
        m.setSelectedAudioFileIDs(ids);
        EXPECT_EQ(selectedInOrder(), expected);
    }

    // After a removal the tracks behind it have moved up.
    const QUuid last = id(11), before = id(10);
    m.setSelectedAudioFileIDs({id(0)});
    m.removeSelectedTracks();
    ASSERT_TRUE(waitUntil([&] { return m.library().size() == 11; }));
    m.setSelectedAudioFileIDs({last, before});
    EXPECT_EQ(selectedInOrder(), (QList<QUuid>{before, last}));
}

TEST_F(Library, NextAndPreviousStepFromTheFirstSelectedTrack)
{
    load({"/m/A.wav", "/m/B.wav", "/m/C.wav", "/m/D.wav"});
    AppViewModel &m = *h->model;
    m.setLastSelectedTrackID(id(3));

    m.setSelectedAudioFileIDs({id(1), id(3)});
    m.selectNextTrack();
    EXPECT_EQ(m.selectedAudioFileIDs(), QSet<QUuid>{id(2)});
    m.setSelectedAudioFileIDs({id(1), id(3)});
    m.selectPreviousTrack();
    EXPECT_EQ(m.selectedAudioFileIDs(), QSet<QUuid>{id(0)});

    m.setSelectedAudioFileIDs({id(3)});
    m.selectNextTrack();
    EXPECT_EQ(m.selectedAudioFileIDs(), QSet<QUuid>{id(3)});
    m.setSelectedAudioFileIDs({id(0), id(2), id(3)});
    m.selectPreviousTrack();
    EXPECT_EQ(m.selectedAudioFileIDs(), QSet<QUuid>{id(0)});

    m.setSelectedAudioFileIDs({QUuid::createUuid()});
    m.selectNextTrack();
    m.selectPreviousTrack();
    EXPECT_EQ(m.selectedAudioFileIDs().size(), 1);
    EXPECT_EQ(m.lastSelectedTrackID(), id(3));
}

// The view model itself rebuilds the tag draft while the inspector shows the Metadata tab: no
// screen takes part, and whoever hears of the new selection finds the draft already rebuilt.
TEST_F(Library, TagDraftFollowsTheSelectionWhileTheMetadataTabIsShown)
{
    titles.insert(QStringLiteral("/m/a.wav"), {QStringLiteral("Alpha"), QStringLiteral("Shared")});
    titles.insert(QStringLiteral("/m/b.wav"), {QStringLiteral("Beta"), QStringLiteral("Shared")});
    load({"/m/a.wav", "/m/b.wav"});
    AppViewModel &m = *h->model;
    const auto edit = [&m] {
        MetadataEditDraft draft = m.metadataEditDraft();
        draft.title = MetadataEditField{true, QStringLiteral("Edited")};
        draft.artworkMode = ArtworkEditMode::remove;
        m.setMetadataEditDraft(draft);
    };
    const auto fresh = [&m] { return MetadataEditDraft(m.selectedAudioFiles()); };
    const auto kept = [&m] { return m.metadataEditDraft().title.isEnabled; };

    // On the Info tab a selection change leaves the draft alone.
    m.setSelectedAudioFileIDs({id(0)});
    EXPECT_FALSE(m.isMetadataTabShown());
    edit();
    m.setSelectedAudioFileIDs({id(1)});
    EXPECT_TRUE(kept());

    // The tab comes on screen: the draft starts from the selection.
    m.setInspectorTab(AppViewModel::InspectorTab::metadata);
    EXPECT_TRUE(m.isMetadataTabShown());
    EXPECT_EQ(m.metadataEditDraft(), fresh());
    EXPECT_EQ(m.metadataEditDraft().title.value, QStringLiteral("Beta"));

    // The anchor alone changing is no new selection.
    edit();
    m.setLastSelectedTrackID(id(0));
    EXPECT_TRUE(kept());

    // Another set: rebuilt before the selection's signal reaches anyone else.
    std::optional<MetadataEditDraft> heard;
    const QMetaObject::Connection listening = QObject::connect(
        &m, &AppViewModel::selectionChanged, &m, [&] { heard = m.metadataEditDraft(); });
    m.setSelectedAudioFileIDs({id(0), id(1)});
    QObject::disconnect(listening);
    ASSERT_TRUE(heard.has_value());
    EXPECT_EQ(*heard, fresh());
    EXPECT_EQ(heard->title.value, QString());
    EXPECT_EQ(heard->artist.value, QStringLiteral("Shared"));
    EXPECT_EQ(heard->artworkMode, ArtworkEditMode::unchanged);

    // No selection: the tab leaves the screen and the draft stays; a new selection brings the
    // tab back with a fresh draft.
    edit();
    m.setSelectedAudioFileIDs({});
    EXPECT_FALSE(m.isMetadataTabShown());
    EXPECT_TRUE(kept());
    m.setSelectedAudioFileIDs({id(0)});
    EXPECT_EQ(m.metadataEditDraft(), fresh());
    EXPECT_EQ(m.metadataEditDraft().title.value, QStringLiteral("Alpha"));

    // Leaving for the Info tab keeps the edits; coming back drops them, also with the same set.
    edit();
    m.setInspectorTab(AppViewModel::InspectorTab::info);
    EXPECT_TRUE(kept());
    m.setInspectorTab(AppViewModel::InspectorTab::metadata);
    EXPECT_EQ(m.metadataEditDraft(), fresh());
}

TEST_F(Library, RemoveSelectedTracks)
{
    load({"/m/A.wav", "/m/B.wav", "/m/C.wav"});
    AppViewModel &m = *h->model;
    const QUuid b = id(1);
    const int saves = world->saveCalls;
    m.setSelectedAudioFileIDs({b, QUuid::createUuid()});
    m.setLastSelectedTrackID(b);
    m.removeSelectedTracks();
    EXPECT_EQ(names(m.library()), (QStringList{"A.wav", "C.wav"}));
    EXPECT_FALSE(m.trackBookmarks().contains(b));
    EXPECT_EQ(m.sourceBookmarks().size(), 3);
    EXPECT_TRUE(m.selectedAudioFileIDs().isEmpty());
    EXPECT_EQ(m.lastSelectedTrackID(), std::nullopt);
    EXPECT_FALSE(m.searchIndex().text(b).has_value());
    ASSERT_TRUE(waitUntil([&] { return world->saveCalls == saves + 1; }));
    ASSERT_TRUE(waitUntil([&] { return world->stored && world->stored->tracks.size() == 2; }));

    // An empty selection still clears the anchor and saves.
    m.setLastSelectedTrackID(id(0));
    m.removeSelectedTracks();
    EXPECT_EQ(m.library().size(), 2);
    EXPECT_EQ(m.lastSelectedTrackID(), std::nullopt);
    EXPECT_TRUE(waitUntil([&] { return world->saveCalls == saves + 2; }));
}

TEST_F(Library, RemovalForgetsExactlyTheBookmarksOfTheRemovedTracks)
{
    // Few, many (past the point where the bookmarks are rebuilt rather than removed one by
    // one) and all of the tracks; ids of no track are among the selected in every case.
    struct Case {
        const char *name;
        int removed; // the first n tracks of every second one, then the rest in order
    };
    const Case cases[] = {{"two", 2}, {"most", 90}, {"all", 120}};
    QStringList paths;
    for (int i = 0; i < 120; ++i)
        paths.append(QStringLiteral("/m/%1.wav").arg(i, 3, 10, QLatin1Char('0')));
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        world = std::make_shared<FakeWorld>();
        h.reset();
        load(paths);
        AppViewModel &m = *h->model;
        ASSERT_EQ(m.trackBookmarks().size(), 120);
        const QHash<QUuid, QByteArray> before = m.trackBookmarks().toHash();
        QList<qsizetype> order;
        for (qsizetype i = 0; i < 120; i += 2)
            order.append(i);
        for (qsizetype i = 1; i < 120; i += 2)
            order.append(i);
        QSet<QUuid> removed;
        for (int k = 0; k < c.removed; ++k)
            removed.insert(id(int(order[k])));
        QSet<QUuid> selection = removed;
        selection.insert(QUuid::createUuid());
        m.setSelectedAudioFileIDs(selection);
        m.removeSelectedTracks();
        EXPECT_EQ(m.library().size(), 120 - c.removed);
        QHash<QUuid, QByteArray> expected;
        for (auto it = before.cbegin(); it != before.cend(); ++it) {
            if (!removed.contains(it.key()))
                expected.insert(it.key(), it.value());
        }
        EXPECT_EQ(m.trackBookmarks().toHash(), expected);
        for (const AudioFile &track : m.library())
            EXPECT_TRUE(m.trackBookmarks().contains(track.id));
    }
}

// A large library is searched, selected and cut down off the main thread: the same rules, with
// their results arriving later. These tests lower the size from which that happens.
class LaterResults : public Library {
protected:
    void SetUp() override
    {
        load({"/m/A/a0.wav", "/m/A/a1.wav", "/m/B/b2.wav", "/m/B/b3.wav", "/m/C/c4.wav", "/m/C/c5.wav"});
        h->model->setOffThreadFrom(1);
    }
    // The positions of a search once it arrived (and whether it came only after the call).
    QList<qsizetype> searchLater(const QString &query, bool *cameLater = nullptr)
    {
        std::optional<QList<qsizetype>> rows;
        h->model->filteredRowsLater(query, std::nullopt, h->model.get(), [&](QList<qsizetype> found) { rows = found; });
        if (cameLater)
            *cameLater = !rows.has_value();
        EXPECT_TRUE(waitUntil([&] { return rows.has_value(); }));
        return rows.value_or(QList<qsizetype>{});
    }
    QStringList pathsAt(const QList<qsizetype> &positions) const
    {
        QStringList out;
        for (qsizetype p : positions)
            out.append(pathOf(h->model->library().at(p).url));
        return out;
    }
    QSet<QUuid> idsUnder(const QString &folder) const
    {
        QSet<QUuid> out;
        for (const AudioFile &t : h->model->library()) {
            if (pathOf(t.url).startsWith(folder))
                out.insert(t.id);
        }
        return out;
    }
};

TEST_F(LaterResults, SearchGivesTheRowsOfTheLibraryAsItIsWhenTheyArrive)
{
    AppViewModel &m = *h->model;
    bool cameLater = false;
    EXPECT_EQ(searchLater(QStringLiteral("/m/b/"), &cameLater), m.filteredRows(QStringLiteral("/m/b/"), std::nullopt));
    EXPECT_TRUE(cameLater);

    // The library changes after the search was asked for: the rows are those of the new one.
    std::optional<QList<qsizetype>> rows;
    m.filteredRowsLater(QStringLiteral("/m/c/"), std::nullopt, &m, [&](QList<qsizetype> found) { rows = found; });
    m.deleteFolder(fileURL(QStringLiteral("/m/A")), false);
    ASSERT_TRUE(waitUntil([&] { return rows.has_value(); }));
    EXPECT_EQ(pathsAt(*rows), (QStringList{"/m/C/c4.wav", "/m/C/c5.wav"}));
    EXPECT_EQ(*rows, m.filteredRows(QStringLiteral("/m/c/"), std::nullopt));

    // Nothing is handed to a receiver that is gone.
    bool called = false;
    auto receiver = std::make_unique<QObject>();
    m.filteredRowsLater(QString(), std::nullopt, receiver.get(), [&](QList<qsizetype>) { called = true; });
    receiver.reset();
    searchLater(QString());
    EXPECT_FALSE(called);
}

TEST_F(LaterResults, SelectAllArrivesLaterAndGivesWayToANewerSelection)
{
    AppViewModel &m = *h->model;
    const QList<AudioFile> shown = m.library();
    m.setLastSelectedTrackID(id(4));
    m.selectAll(shown.mid(0, 4));
    ASSERT_TRUE(waitUntil([&] { return m.selectedAudioFileIDs().size() == 4; }));
    EXPECT_EQ(m.selectedAudioFileIDs(), (QSet<QUuid>{id(0), id(1), id(2), id(3)}));
    EXPECT_EQ(m.lastSelectedTrackID(), id(4));

    // A click right after select-all wins over it, however late select-all's set arrives.
    m.selectAll(shown);
    m.toggleSelection(id(5));
    searchLater(QString()); // the searcher thread is serial: select-all's set came before
    EXPECT_EQ(m.selectedAudioFileIDs(), (QSet<QUuid>{id(0), id(1), id(2), id(3), id(5)}));
    EXPECT_EQ(m.lastSelectedTrackID(), id(5));

    // Tracks removed while the set was made are not selected.
    m.setSelectedAudioFileIDs({});
    const QSet<QUuid> kept = idsUnder(QStringLiteral("/m/B")) + idsUnder(QStringLiteral("/m/C"));
    m.selectAll(m.library());
    m.deleteFolder(fileURL(QStringLiteral("/m/A")), false);
    ASSERT_TRUE(waitUntil([&] { return !m.selectedAudioFileIDs().isEmpty(); }));
    EXPECT_EQ(m.selectedAudioFileIDs(), kept);
}

TEST_F(LaterResults, RemovalOfTheSelectedTracksLandsLater)
{
    AppViewModel &m = *h->model;
    const QSet<QUuid> removed = idsUnder(QStringLiteral("/m/B"));
    const int saves = world->saveCalls;
    m.setSelectedAudioFileIDs(removed + QSet<QUuid>{QUuid::createUuid()});
    m.setLastSelectedTrackID(*removed.begin());
    m.removeSelectedTracks();
    ASSERT_TRUE(waitUntil([&] { return m.library().size() == 4; }));
    EXPECT_EQ(h->libraryPaths(), (QStringList{"/m/A/a0.wav", "/m/A/a1.wav", "/m/C/c4.wav", "/m/C/c5.wav"}));
    ASSERT_TRUE(waitUntil([&] { return m.selectedAudioFileIDs().isEmpty(); }));
    EXPECT_EQ(m.lastSelectedTrackID(), std::nullopt);
    for (const QUuid &gone : removed) {
        EXPECT_FALSE(m.trackBookmarks().contains(gone));
        EXPECT_FALSE(m.searchIndex().text(gone).has_value());
    }
    EXPECT_EQ(m.trackBookmarks().size(), 4);
    ASSERT_TRUE(waitUntil([&] { return world->stored && world->stored->tracks.size() == 4; }));
    EXPECT_GT(world->saveCalls, saves);

    // A selection made while the removal ran stays; the removed ones are still gone.
    const QSet<QUuid> later = idsUnder(QStringLiteral("/m/C"));
    m.setSelectedAudioFileIDs(idsUnder(QStringLiteral("/m/A")));
    m.removeSelectedTracks();
    m.setSelectedAudioFileIDs(later);
    ASSERT_TRUE(waitUntil([&] { return m.library().size() == 2; }));
    EXPECT_EQ(h->libraryPaths(), (QStringList{"/m/C/c4.wav", "/m/C/c5.wav"}));
    ASSERT_TRUE(waitUntil([&] { return world->stored && world->stored->tracks.size() == 2; }));
    EXPECT_EQ(m.selectedAudioFileIDs(), later);
}

TEST_F(LaterResults, TrashOfATrackLandsLaterAndKeepsASelectionMadeMeanwhile)
{
    AppViewModel &m = *h->model;
    const auto idOf = [&](const QString &path) {
        for (const AudioFile &t : m.library()) {
            if (pathOf(t.url) == path)
                return t.id;
        }
        return QUuid();
    };
    const QUuid b2 = idOf(QStringLiteral("/m/B/b2.wav"));
    const QUuid b3 = idOf(QStringLiteral("/m/B/b3.wav"));
    const int saves = world->saveCalls;
    m.setSelectedAudioFileIDs({b2, b3});
    m.setLastSelectedTrackID(b2);
    // The file is not on disk: gone already, so the track leaves as after a move.
    m.moveTrackToTrash(b2);
    EXPECT_EQ(m.library().size(), 6);
    ASSERT_TRUE(waitUntil([&] { return m.library().size() == 5; }));
    EXPECT_EQ(h->libraryPaths(), (QStringList{"/m/A/a0.wav", "/m/A/a1.wav", "/m/B/b3.wav", "/m/C/c4.wav", "/m/C/c5.wav"}));
    EXPECT_EQ(m.selectedAudioFileIDs(), QSet<QUuid>{b3});
    EXPECT_EQ(m.lastSelectedTrackID(), std::nullopt);
    EXPECT_FALSE(m.trackBookmarks().contains(b2));
    EXPECT_EQ(m.trackBookmarks().size(), 5);
    EXPECT_FALSE(m.searchIndex().text(b2).has_value());
    ASSERT_TRUE(waitUntil([&] { return world->stored && world->stored->tracks.size() == 5; }));
    EXPECT_GT(world->saveCalls, saves);

    // A selection made while the removal ran stays, without the removed track (and without
    // it as the anchor).
    const QUuid a0 = idOf(QStringLiteral("/m/A/a0.wav"));
    const QUuid c4 = idOf(QStringLiteral("/m/C/c4.wav"));
    const QUuid c5 = idOf(QStringLiteral("/m/C/c5.wav"));
    m.moveTrackToTrash(c4);
    m.setSelectedAudioFileIDs({a0, c4, c5});
    m.setLastSelectedTrackID(c4);
    ASSERT_TRUE(waitUntil([&] { return m.library().size() == 4; }));
    EXPECT_EQ(h->libraryPaths(), (QStringList{"/m/A/a0.wav", "/m/A/a1.wav", "/m/B/b3.wav", "/m/C/c5.wav"}));
    EXPECT_EQ(m.selectedAudioFileIDs(), (QSet<QUuid>{a0, c5}));
    EXPECT_EQ(m.lastSelectedTrackID(), std::nullopt);
    ASSERT_TRUE(waitUntil([&] { return world->stored && world->stored->tracks.size() == 4; }));
}

} // namespace
