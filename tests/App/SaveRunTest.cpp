#include "TagEditFixture.h"

#include "support/FFmpegFake.h"

#include <QSignalSpy>

using namespace qv;

using namespace qvtest;
using namespace qvtest::tagedit;

namespace {

const QString applyingTwo = QStringLiteral("Применение изменений метаданных (2)…");
const QString appliedTwo = QStringLiteral("Изменения метаданных применены (2), библиотека сохранена.");
const QString notSaved =
    QStringLiteral("Теги записаны в файлы, но библиотеку не удалось сохранить: на диске нет свободного места. Она будет "
                   "сохранена при следующем изменении или при выходе.");
const QString busyText = QStringLiteral("Библиотека занята. Дождитесь завершения текущей операции.");

// song0.mp3, song1.mp3, …
QStringList songNames(int count)
{
    QStringList names;
    for (int i = 0; i < count; ++i)
        names.append(QStringLiteral("song%1.mp3").arg(i));
    return names;
}

QList<int> firstIndices(int count)
{
    QList<int> indices;
    for (int i = 0; i < count; ++i)
        indices.append(i);
    return indices;
}

MetadataEditDraft withTitle(MetadataEditDraft draft, const QString &title)
{
    draft.title = {true, title};
    return draft;
}

} // namespace

// Nothing to do: the first two checks answer in the calling turn and start no run.
TEST(TagEditRequest, NoSelectionOrNoChangeStartsNoRun)
{
    TagEditSession s({QStringLiteral("a.mp3")});
    ASSERT_TRUE(s.restored);
    const FileState before = fileState(s.paths[0]);

    // A title is enabled but nothing is selected.
    s.model->setMetadataEditDraft(withTitle(s.freshDraft(), QStringLiteral("x")));
    s.model->applyMetadataEditDraft();
    EXPECT_TRUE(s.model->isLibraryErrorPresented());
    EXPECT_EQ(s.model->libraryErrorMessage(), QStringLiteral("Выберите хотя бы один трек перед изменением метаданных."));
    EXPECT_EQ(s.model->libraryStatus(),
              (Status{QStringLiteral("Выберите хотя бы один трек перед изменением метаданных."), Severity::error}));

    // A selected track but a draft without any change.
    s.model->setLibraryErrorPresented(false);
    s.select({0});
    s.model->setMetadataEditDraft(s.freshDraft());
    s.model->applyMetadataEditDraft();
    EXPECT_EQ(s.model->libraryStatus(), (Status{QStringLiteral("Выберите хотя бы одно поле метаданных."), Severity::warning}));
    EXPECT_FALSE(s.model->isLibraryErrorPresented());

    waitUntil([] { return false; }, std::chrono::milliseconds(100));
    EXPECT_EQ(s.runsEnded, 0);
    EXPECT_FALSE(s.model->isApplyingMetadataEdits());
    EXPECT_EQ(s.runSaves(), 0);
    EXPECT_EQ(fileState(s.paths[0]), before);
}

// Two selected MP3s and one that is not: both are rewritten, the library and the store take
// the new title only after the writes, and the draft starts over.
TEST(TagEditRun, TwoTracksTitleWrittenStoredAndDraftReset)
{
    TagEditSession s({QStringLiteral("a.mp3"), QStringLiteral("b.mp3"), QStringLiteral("c.mp3")});
    ASSERT_TRUE(s.restored);
    const FileState untouched = fileState(s.paths[2]);
    const QString oldTitle = s.model->library()[0].metadata.title.value_or(QString());
    const AudioMetadata unselected = s.model->library()[2].metadata;
    s.select({0, 1});
    s.model->setMetadataEditDraft(withTitle(s.freshDraft(), QStringLiteral("  Новое имя 🎵  ")));
    s.world->gate.hold(QStringLiteral("save"));

    s.model->applyMetadataEditDraft();
    // Nothing happens in the calling turn.
    EXPECT_FALSE(s.model->isApplyingMetadataEdits());
    EXPECT_EQ(s.model->library()[0].metadata.title, oldTitle);

    ASSERT_TRUE(waitUntil([&] { return s.world->gate.waiting(QStringLiteral("save")) == 1; }));
    // While the library is being saved: the run's busy flag and its progress line; the files
    // are written and the library already shows what they hold.
    EXPECT_TRUE(s.model->isApplyingMetadataEdits());
    EXPECT_TRUE(s.model->isLibraryProcessing());
    EXPECT_EQ(s.model->libraryStatus(), (Status{applyingTwo, Severity::information}));
    EXPECT_EQ(s.model->library()[0].metadata.title, QStringLiteral("Новое имя 🎵"));
    EXPECT_EQ(s.model->library()[1].metadata.title, QStringLiteral("Новое имя 🎵"));
    EXPECT_EQ(s.model->library()[2].metadata, unselected);

    s.world->gate.release(QStringLiteral("save"));
    ASSERT_TRUE(waitUntil([&] { return s.runsEnded == 1; }));
    EXPECT_EQ(s.model->libraryStatus(), (Status{appliedTwo, Severity::information}));
    EXPECT_FALSE(s.model->isLibraryErrorPresented());
    EXPECT_FALSE(s.model->isLibraryProcessing());
    EXPECT_EQ(s.runSaves(), 1);
    for (int i : {0, 1}) {
        EXPECT_EQ(titleOnDisk(s.paths[i]), QStringLiteral("Новое имя 🎵")) << i;
        ASSERT_NE(s.storedTrack(s.id(i)), nullptr);
        EXPECT_EQ(s.storedTrack(s.id(i))->metadata.title, QStringLiteral("Новое имя 🎵")) << i;
    }
    // The one nearer the start of the library is written first; the other is left alone.
    EXPECT_LE(fileState(s.paths[0]).mtimeNs, fileState(s.paths[1]).mtimeNs);
    EXPECT_EQ(fileState(s.paths[2]), untouched);
    // A fresh draft of the selection: nothing enabled, showing the shared new title.
    EXPECT_FALSE(s.model->metadataEditDraft().hasChanges());
    EXPECT_EQ(s.model->metadataEditDraft(), s.freshDraft());
    EXPECT_EQ(s.model->metadataEditDraft().title.value, QStringLiteral("Новое имя 🎵"));
    const QStringList expected{applyingTwo, appliedTwo};
    QStringList seen;
    for (const auto &status : s.statuses)
        if (status)
            seen.append(status->message);
    EXPECT_EQ(seen.mid(seen.size() - 2), expected);
}

struct InvalidCase {
    const char *name;
    void (*edit)(MetadataEditDraft &);
    MetadataEditValidationError::Kind kind;
};
void PrintTo(const InvalidCase &c, std::ostream *out) { *out << c.name; }

class TagEditValidation : public ::testing::TestWithParam<InvalidCase> {};

// A bad field stops the run before any file is touched, the first track included, and the
// error's own text is shown: no file written, no artwork stored, no save, the draft kept.
TEST_P(TagEditValidation, StopsBeforeAnyFileIsWritten)
{
    TagEditSession s({QStringLiteral("a.mp3"), QStringLiteral("b.mp3")});
    ASSERT_TRUE(s.restored);
    const FileState a = fileState(s.paths[0]);
    const FileState b = fileState(s.paths[1]);
    s.select({0, 1});
    MetadataEditDraft draft = withTitle(s.freshDraft(), QStringLiteral("New"));
    GetParam().edit(draft);
    s.model->setMetadataEditDraft(draft);
    const QList<AudioFile> libraryBefore = s.model->library();

    ASSERT_TRUE(s.saveAndWait());
    const QString text = MetadataEditValidationError(GetParam().kind).description();
    EXPECT_TRUE(s.model->isLibraryErrorPresented());
    EXPECT_EQ(s.model->libraryErrorMessage(), text);
    EXPECT_EQ(s.model->libraryStatus(), (Status{text, Severity::error}));
    EXPECT_EQ(fileState(s.paths[0]), a);
    EXPECT_EQ(fileState(s.paths[1]), b);
    EXPECT_TRUE(s.artworkFiles().isEmpty());
    EXPECT_EQ(s.runSaves(), 0);
    EXPECT_EQ(s.model->library(), libraryBefore);
    EXPECT_EQ(s.model->metadataEditDraft(), draft);
}

INSTANTIATE_TEST_SUITE_P(
    Fields, TagEditValidation,
    ::testing::Values(
        InvalidCase{"YearOfTwoDigits", [](MetadataEditDraft &d) { d.year = {true, QStringLiteral("99")}; },
                    MetadataEditValidationError::Kind::invalidYear},
        InvalidCase{"TrackZero", [](MetadataEditDraft &d) { d.trackNumber = {true, QStringLiteral("0")}; },
                    MetadataEditValidationError::Kind::invalidTrackNumber},
        InvalidCase{"BpmNotANumber", [](MetadataEditDraft &d) { d.bpmTag = {true, QStringLiteral("fast")}; },
                    MetadataEditValidationError::Kind::invalidBpm},
        // With bytes the images would be stored first; without, the first track fails.
        InvalidCase{"YearWithArtwork",
                    [](MetadataEditDraft &d) {
                        d.year = {true, QStringLiteral("99")};
                        d.artworkMode = ArtworkEditMode::replace;
                        d.artworkData = QByteArray("\x89PNG\r\n\x1a\n", 8);
                    },
                    MetadataEditValidationError::Kind::invalidYear},
        InvalidCase{"ReplaceWithoutBytes", [](MetadataEditDraft &d) { d.artworkMode = ArtworkEditMode::replace; },
                    MetadataEditValidationError::Kind::missingArtwork}),
    [](const auto &info) { return std::string(info.param.name); });

// Replacement artwork on three tracks (both writer paths): one <UUID>.png per track, each
// record pointing at its own file, each audio file holding the picture; an earlier cover of
// another extension stays in the folder.
TEST(TagEditRun, ArtworkReplacedOnThreeTracks)
{
    TagEditSession s({QStringLiteral("a.mp3"), QStringLiteral("b.flac"), QStringLiteral("c.mp3")});
    ASSERT_TRUE(s.restored);
    const QString coverPath = s.dir.path() + QStringLiteral("/cover.png");
    ASSERT_TRUE(makeCoverImage(coverPath));
    const QByteArray cover = readFile(coverPath);
    ASSERT_TRUE(QDir().mkpath(s.artworkFolder));
    const QString older = artworkName(s.id(0), "jpg");
    ASSERT_TRUE(writeFile(s.artworkFolder + u'/' + older, "\xFF\xD8\xFF old"));
    s.select({0, 1, 2});
    MetadataEditDraft draft = s.freshDraft();
    draft.artworkMode = ArtworkEditMode::replace;
    draft.artworkData = cover;
    s.model->setMetadataEditDraft(draft);

    ASSERT_TRUE(s.saveAndWait());
    EXPECT_EQ(s.model->libraryStatus(),
              (Status{QStringLiteral("Изменения метаданных применены (3), библиотека сохранена."), Severity::information}));
    QStringList expected{older};
    for (int i = 0; i < 3; ++i)
        expected.append(artworkName(s.id(i), "png"));
    expected.sort();
    EXPECT_EQ(s.artworkFiles(), expected);
    for (int i = 0; i < 3; ++i) {
        const QString file = s.artworkFolder + u'/' + artworkName(s.id(i), "png");
        EXPECT_EQ(readFile(file), cover) << i;
        EXPECT_EQ(s.model->library()[i].metadata.artworkLocation, QUrl::fromLocalFile(file)) << i;
        EXPECT_EQ(s.storedTrack(s.id(i))->metadata.artworkLocation, QUrl::fromLocalFile(file)) << i;
        EXPECT_EQ(picturesOnDisk(s.paths[i]), QList<QByteArray>{cover}) << i;
    }
}

// Removing the artwork after it was replaced: no artwork file is written, every record loses
// its artworkLocation (library and store), and the files hold no picture any more.
TEST(TagEditRun, ArtworkRemovedFromEveryTrack)
{
    TagEditSession s({QStringLiteral("a.mp3"), QStringLiteral("b.flac")});
    ASSERT_TRUE(s.restored);
    const QString coverPath = s.dir.path() + QStringLiteral("/cover.png");
    ASSERT_TRUE(makeCoverImage(coverPath));
    s.select({0, 1});
    MetadataEditDraft draft = s.freshDraft();
    draft.artworkMode = ArtworkEditMode::replace;
    draft.artworkData = readFile(coverPath);
    s.model->setMetadataEditDraft(draft);
    ASSERT_TRUE(s.saveAndWait());
    ASSERT_EQ(picturesOnDisk(s.paths[0]).size(), 1);
    const QStringList cached = s.artworkFiles();
    ASSERT_EQ(cached.size(), 2);

    draft = s.freshDraft();
    draft.artworkMode = ArtworkEditMode::remove;
    s.model->setMetadataEditDraft(draft);
    ASSERT_TRUE(s.saveAndWait());
    EXPECT_EQ(s.model->libraryStatus(), (Status{appliedTwo, Severity::information}));
    EXPECT_EQ(s.artworkFiles(), cached);
    for (int i = 0; i < 2; ++i) {
        EXPECT_FALSE(s.model->library()[i].metadata.artworkLocation.has_value()) << i;
        EXPECT_FALSE(s.storedTrack(s.id(i))->metadata.artworkLocation.has_value()) << i;
        EXPECT_TRUE(picturesOnDisk(s.paths[i]).isEmpty()) << i;
    }
}

// The artwork folder cannot be made: the file system's reason is shown as it is, and no tag
// is written, nothing is saved and the draft stays.
TEST(TagEditRun, ArtworkThatCannotBeStoredStopsBeforeAnyWrite)
{
    TagEditSession s({QStringLiteral("a.mp3"), QStringLiteral("b.mp3")});
    ASSERT_TRUE(s.restored);
    ASSERT_TRUE(writeFile(s.artworkFolder, "a file where the folder should be"));
    const QString coverPath = s.dir.path() + QStringLiteral("/cover.png");
    ASSERT_TRUE(makeCoverImage(coverPath));
    const QByteArray cover = readFile(coverPath);
    const QString reason = ArtworkCache::storeNow(s.artworkFolder, cover, s.id(0)).error;
    ASSERT_FALSE(reason.isEmpty());
    const FileState a = fileState(s.paths[0]);
    const FileState b = fileState(s.paths[1]);
    const QList<AudioFile> libraryBefore = s.model->library();
    s.select({0, 1});
    MetadataEditDraft draft = withTitle(s.freshDraft(), QStringLiteral("New"));
    draft.artworkMode = ArtworkEditMode::replace;
    draft.artworkData = cover;
    s.model->setMetadataEditDraft(draft);

    ASSERT_TRUE(s.saveAndWait());
    EXPECT_TRUE(s.model->isLibraryErrorPresented());
    EXPECT_EQ(s.model->libraryErrorMessage(), reason);
    EXPECT_EQ(s.model->libraryStatus(), (Status{reason, Severity::error}));
    EXPECT_EQ(fileState(s.paths[0]), a);
    EXPECT_EQ(fileState(s.paths[1]), b);
    EXPECT_EQ(s.model->library(), libraryBefore);
    EXPECT_EQ(s.runSaves(), 0);
    EXPECT_EQ(s.model->metadataEditDraft(), draft);
    EXPECT_FALSE(s.model->isApplyingMetadataEdits());
}

// A selected identifier whose track has left the library counts in both texts, but nothing is
// written for it; the duplicate groups keep the records they held before the run.
TEST(TagEditRun, GoneTrackCountsAndDuplicateGroupsFollowTheEdit)
{
    TagEditSession s({QStringLiteral("x/song.mp3"), QStringLiteral("y/song.mp3")});
    ASSERT_TRUE(s.restored);
    // Same title, artist and size: one group of two.
    ASSERT_EQ(s.model->duplicateGroups().size(), 1);
    const QList<AudioFile> grouped = s.model->duplicateGroups()[0].tracks;
    ASSERT_EQ(grouped.size(), 2);
    s.model->setSelectedAudioFileIDs({s.id(0), s.id(1), QUuid::createUuid()});
    s.model->setMetadataEditDraft(withTitle(s.freshDraft(), QStringLiteral("New")));

    ASSERT_TRUE(s.saveAndWait());
    QStringList seen;
    for (const auto &status : s.statuses)
        if (status)
            seen.append(status->message);
    EXPECT_EQ(seen.mid(seen.size() - 2),
              QStringList({QStringLiteral("Применение изменений метаданных (3)…"),
                           QStringLiteral("Изменения метаданных применены (3), библиотека сохранена.")}));
    EXPECT_EQ(s.model->library().size(), 2);
    for (int i : {0, 1})
        EXPECT_EQ(titleOnDisk(s.paths[i]), QStringLiteral("New")) << i;
    // Searched again once the edit landed: still the one pair, now with the records the files hold.
    ASSERT_TRUE(waitUntil([&] {
        const QList<DuplicateGroup> groups = s.model->duplicateGroups();
        return groups.size() == 1 && groups[0].tracks.size() == 2
            && groups[0].tracks[0].metadata.title == QStringLiteral("New");
    }));
    const QList<AudioFile> regrouped = s.model->duplicateGroups()[0].tracks;
    for (int i : {0, 1}) {
        EXPECT_EQ(regrouped[i].id, grouped[i].id) << i;
        EXPECT_EQ(regrouped[i], s.model->library()[i]) << i;
    }
}

struct RegroupCase {
    const char *name;
    int otherTracks; // records without files besides the pair: a large library is searched on the worker
};
void PrintTo(const RegroupCase &c, std::ostream *out) { *out << c.name; }

class TagEditDuplicateGroups : public ::testing::TestWithParam<RegroupCase> {};

// The groups depend on the tags and on the files' sizes, and an edit changes both: once the
// run's tracks have landed the groups are searched again, as after an import or a removal.
// A pair of copies one of which gets another title (and so another size) is no longer a group.
TEST_P(TagEditDuplicateGroups, AreSearchedAgainOnceTheEditLands)
{
    TagEditSession s({QStringLiteral("x/song.mp3"), QStringLiteral("y/song.mp3")}, std::make_shared<AudioMetadataWriter>(),
                     {}, GetParam().otherTracks);
    ASSERT_TRUE(s.restored);
    ASSERT_TRUE(waitUntil([&] { return s.model->duplicateGroups().size() == 1; }));
    const qint64 sizeBefore = QFileInfo(s.paths[0]).size();
    s.select({0});
    s.model->setMetadataEditDraft(withTitle(s.freshDraft(), QStringLiteral("A title of quite another length")));

    ASSERT_TRUE(s.saveAndWait());
    ASSERT_EQ(titleOnDisk(s.paths[0]), QStringLiteral("A title of quite another length"));
    EXPECT_NE(QFileInfo(s.paths[0]).size(), sizeBefore);
    EXPECT_TRUE(waitUntil([&] { return s.model->duplicateGroups().isEmpty(); }, std::chrono::seconds(30)));
}

INSTANTIATE_TEST_SUITE_P(Libraries, TagEditDuplicateGroups,
                         ::testing::Values(RegroupCase{"Small", 0}, RegroupCase{"Large", 2100}),
                         [](const auto &info) { return std::string(info.param.name); });

// A run that saves after every file puts only the written tracks into the library each time:
// the search index looks at those alone, however large the library, and finds them by their
// new title.
TEST(TagEditRun, ProgressSavesLookOnlyAtTheWrittenTracks)
{
    TagEditSession s({QStringLiteral("a.mp3"), QStringLiteral("b.mp3"), QStringLiteral("c.mp3")},
                     std::make_shared<AudioMetadataWriter>(), {}, 500);
    ASSERT_TRUE(s.restored);
    ASSERT_EQ(s.model->library().size(), 503);
    s.model->setTagRunSaveInterval(std::chrono::milliseconds(0));
    s.select({0, 1, 2});
    s.model->setMetadataEditDraft(withTitle(s.freshDraft(), QStringLiteral("Renamed song")));
    const qint64 checkedBefore = s.model->searchIndex().entriesChecked();
    ASSERT_TRUE(s.saveAndWait());

    EXPECT_GE(s.runSaves(), 2);
    EXPECT_EQ(s.model->searchIndex().entriesChecked() - checkedBefore, 3);
    for (int i : {0, 1, 2}) {
        EXPECT_EQ(s.model->library()[i].metadata.title, QStringLiteral("Renamed song")) << i;
        EXPECT_TRUE(s.model->searchIndex().text(s.id(i)).value_or(QString()).startsWith(QStringLiteral("renamed song")))
            << i;
    }
    LibrarySearchIndex fresh;
    fresh.rebuild(s.model->library());
    for (const AudioFile &track : s.model->library())
        EXPECT_EQ(s.model->searchIndex().text(track.id), fresh.text(track.id));
}

// Between saves, the written records go into the library a batch at a time: no merge on the
// main thread takes more than a batch, each record is indexed once, and the library ends
// with every file's new tags.
TEST(TagEditRun, WrittenRecordsAreMergedABatchAtATime)
{
    constexpr int files = 12;
    constexpr int batch = 4;
    TagEditSession s(songNames(files));
    ASSERT_TRUE(s.restored);
    s.model->setTagRunMergeBatch(batch);
    s.select(firstIndices(files));
    s.model->setMetadataEditDraft(withTitle(s.freshDraft(), QStringLiteral("Batched")));
    qint64 checked = s.model->searchIndex().entriesChecked();
    QList<qint64> merges;
    const QMetaObject::Connection watch = QObject::connect(s.model.get(), &AppViewModel::libraryChanged, [&] {
        const qint64 now = s.model->searchIndex().entriesChecked();
        if (now != checked)
            merges.append(now - checked);
        checked = now;
    });
    const bool saved = s.saveAndWait();
    QObject::disconnect(watch);

    ASSERT_TRUE(saved);
    EXPECT_EQ(s.runSaves(), 1);
    qint64 total = 0;
    for (qint64 merged : merges) {
        EXPECT_LE(merged, batch);
        total += merged;
    }
    EXPECT_EQ(total, files);
    EXPECT_GE(merges.size(), files / batch);
    for (int i = 0; i < files; ++i) {
        EXPECT_EQ(s.model->library()[i].metadata.title, QStringLiteral("Batched")) << i;
        EXPECT_EQ(s.storedTrack(s.id(i))->metadata.title, QStringLiteral("Batched")) << i;
    }
}

// Counts the work handed back to the main thread: each is one wait of the run for a turn of
// the event loop, which a busy window makes long.
class MainThreadResumptions final : public QObject {
public:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (watched == QCoreApplication::instance() && event->type() == QEvent::MetaCall)
            ++count;
        return false;
    }
    int count = 0;
};

// Each MP3 of a run is checked, written and read back on the writer's thread in one go: the
// run waits for the main thread about once a file, not at every step of each.
TEST(TagEditRun, EachFileWaitsForTheMainThreadOnce)
{
    constexpr int files = 20;
    TagEditSession s(songNames(files));
    ASSERT_TRUE(s.restored);
    s.select(firstIndices(files));
    s.model->setMetadataEditDraft(withTitle(s.freshDraft(), QStringLiteral("Once")));
    MainThreadResumptions resumptions;
    QCoreApplication::instance()->installEventFilter(&resumptions);
    const bool saved = s.saveAndWait();
    QCoreApplication::instance()->removeEventFilter(&resumptions);

    ASSERT_TRUE(saved);
    for (int i = 0; i < files; ++i)
        EXPECT_EQ(titleOnDisk(s.paths[i]), QStringLiteral("Once")) << i;
    // One a file, and a few for the save at the end.
    EXPECT_LE(resumptions.count, files + files / 2);
}

// A save that takes long (held here while eight more files are written) is not followed at
// once by the next one: the writes that remain get the disk and the processors to themselves,
// and the run ends with its one final save.
TEST(TagEditRun, LongProgressSaveIsFollowedByAQuietStretch)
{
    QStringList names;
    for (int i = 0; i < 10; ++i)
        names.append(QStringLiteral("song%1.mp3").arg(i));
    TagEditSession s(names);
    ASSERT_TRUE(s.restored);
    QList<FileState> before;
    for (const QString &path : s.paths)
        before.append(fileState(path));
    s.model->setTagRunSaveInterval(std::chrono::milliseconds(0));
    QList<int> all;
    for (int i = 0; i < names.size(); ++i)
        all.append(i);
    s.select(all);
    s.model->setMetadataEditDraft(withTitle(s.freshDraft(), QStringLiteral("Quiet")));
    s.world->gate.hold(QStringLiteral("save"));
    const int ended = s.runsEnded;
    s.model->applyMetadataEditDraft();

    ASSERT_TRUE(waitUntil([&] { return s.world->gate.waiting(QStringLiteral("save")) == 1; }, std::chrono::seconds(60)));
    ASSERT_TRUE(waitUntil(
        [&] {
            for (int i = 0; i < 9; ++i)
                if (fileState(s.paths[i]) == before[i])
                    return false;
            return true;
        },
        std::chrono::seconds(60)));
    s.world->gate.release(QStringLiteral("save"));
    ASSERT_TRUE(waitUntil([&] { return s.runsEnded > ended; }, std::chrono::seconds(60)));

    EXPECT_EQ(s.runSaves(), 2);
    for (int i = 0; i < names.size(); ++i)
        EXPECT_EQ(s.model->library()[i].metadata.title, QStringLiteral("Quiet")) << i;
    ASSERT_TRUE(s.world->stored);
    EXPECT_EQ(s.storedTrack(s.id(9))->metadata.title, QStringLiteral("Quiet"));
}

// The second of three writes fails: the first file and its record are new, in the library
// and in the store alike, the third file is not touched, and the writer's own text is shown.
TEST(TagEditRun, FailedWriteInTheMiddleKeepsTheLibraryTrue)
{
    TagEditSession s({QStringLiteral("a.mp3"), QStringLiteral("b.mp3"), QStringLiteral("c.mp3")});
    ASSERT_TRUE(s.restored);
    // Not a regular file any more: the writer refuses it and leaves it as it is.
    ASSERT_TRUE(QFile::remove(s.paths[1]));
    ASSERT_TRUE(QDir().mkdir(s.paths[1]));
    const FileState third = fileState(s.paths[2]);
    const AudioMetadata secondOld = s.model->library()[1].metadata;
    const AudioMetadata thirdOld = s.model->library()[2].metadata;
    QString writerText;
    try {
        AudioMetadataWriter writer;
        awaitTask(writer.write(secondOld, fileURL(s.paths[1])));
    } catch (const std::exception &e) {
        writerText = QString::fromUtf8(e.what());
    }
    ASSERT_FALSE(writerText.isEmpty());

    s.select({0, 1, 2});
    s.model->setMetadataEditDraft(withTitle(s.freshDraft(), QStringLiteral("New")));
    const MetadataEditDraft draft = s.model->metadataEditDraft();
    ASSERT_TRUE(s.saveAndWait());

    EXPECT_TRUE(s.model->isLibraryErrorPresented());
    EXPECT_EQ(s.model->libraryErrorMessage(), writerText);
    EXPECT_EQ(s.model->libraryStatus(), (Status{writerText, Severity::error}));
    EXPECT_EQ(titleOnDisk(s.paths[0]), QStringLiteral("New"));
    EXPECT_EQ(fileState(s.paths[2]), third);
    EXPECT_EQ(s.model->library()[0].metadata.title, QStringLiteral("New"));
    EXPECT_EQ(s.model->library()[1].metadata, secondOld);
    EXPECT_EQ(s.model->library()[2].metadata, thirdOld);
    EXPECT_EQ(s.runSaves(), 1);
    for (int i = 0; i < 3; ++i)
        ASSERT_NE(s.storedTrack(s.id(i)), nullptr) << "the library was not saved";
    EXPECT_EQ(s.storedTrack(s.id(0))->metadata.title, QStringLiteral("New"));
    EXPECT_EQ(s.storedTrack(s.id(1))->metadata, secondOld);
    EXPECT_EQ(s.storedTrack(s.id(2))->metadata, thirdOld);
    EXPECT_EQ(s.model->metadataEditDraft(), draft);
    EXPECT_FALSE(s.model->isApplyingMetadataEdits());
}

struct StoreCase {
    const char *name;
    bool saveFails;
};
void PrintTo(const StoreCase &c, std::ostream *out) { *out << c.name; }

class TagEditStore : public ::testing::TestWithParam<StoreCase> {};

// A track removed while the run waits for the store stays removed on both outcomes; when the
// store fails, the written tracks keep showing what their files now hold, so the next save
// stores it and no later edit writes the old tags back.
TEST_P(TagEditStore, WriteBackAndRollbackKeepChangesMadeMeanwhile)
{
    TagEditSession s({QStringLiteral("a.mp3"), QStringLiteral("b.mp3"), QStringLiteral("c.mp3")});
    ASSERT_TRUE(s.restored);
    s.world->saveFails = GetParam().saveFails;
    const QUuid a = s.id(0), b = s.id(1), c = s.id(2);
    const AudioMetadata aOld = s.track(a)->metadata, bOld = s.track(b)->metadata;
    s.select({0, 1});
    s.model->setMetadataEditDraft(withTitle(s.freshDraft(), QStringLiteral("New")));
    const MetadataEditDraft draft = s.model->metadataEditDraft();
    s.world->gate.hold(QStringLiteral("save"));
    s.model->applyMetadataEditDraft();
    ASSERT_TRUE(waitUntil([&] { return s.world->gate.waiting(QStringLiteral("save")) == 1; }));

    s.model->setSelectedAudioFileIDs({c});
    s.model->removeSelectedTracks();
    // The removal's save reaches the store only after its snapshot is built on a worker thread.
    // Release the gate once it waits behind the run's: the real store takes saves in the order
    // they are asked, but the gate lets a save that arrives after the release pass before the
    // released one has resumed, and the run's save would then land last and bring back the
    // removed track.
    ASSERT_TRUE(waitUntil([&] { return s.world->gate.waiting(QStringLiteral("save")) == 2; }));
    s.world->gate.release(QStringLiteral("save"));
    ASSERT_TRUE(waitUntil([&] { return s.runsEnded == 1; }));
    waitUntil([&] { return s.world->gate.waiting(QStringLiteral("save")) == 0; });

    EXPECT_EQ(s.track(c), nullptr);
    ASSERT_EQ(s.model->library().size(), 2);
    EXPECT_EQ(titleOnDisk(s.paths[0]), QStringLiteral("New"));
    EXPECT_EQ(titleOnDisk(s.paths[1]), QStringLiteral("New"));
    if (GetParam().saveFails) {
        EXPECT_TRUE(s.model->isLibraryErrorPresented());
        EXPECT_EQ(s.model->libraryErrorMessage(), notSaved);
        EXPECT_EQ(s.model->libraryStatus(), (Status{notSaved, Severity::error}));
        EXPECT_EQ(s.track(a)->metadata.title, QStringLiteral("New"));
        EXPECT_EQ(s.track(b)->metadata.title, QStringLiteral("New"));
        EXPECT_NE(s.track(a)->metadata, aOld);
        EXPECT_NE(s.track(b)->metadata, bOld);
        EXPECT_EQ(s.model->metadataEditDraft(), draft);
    } else {
        EXPECT_FALSE(s.model->isLibraryErrorPresented());
        EXPECT_EQ(s.model->libraryStatus(), (Status{appliedTwo, Severity::information}));
        EXPECT_EQ(s.track(a)->metadata.title, QStringLiteral("New"));
        EXPECT_EQ(s.track(b)->metadata.title, QStringLiteral("New"));
        ASSERT_NE(s.storedTrack(a), nullptr);
        EXPECT_EQ(s.storedTrack(a)->metadata.title, QStringLiteral("New"));
        EXPECT_TRUE(waitUntil([&] { return s.storedTrack(c) == nullptr; }));
    }
}

INSTANTIATE_TEST_SUITE_P(Outcomes, TagEditStore,
                         ::testing::Values(StoreCase{"Saved", false}, StoreCase{"StoreFails", true}),
                         [](const auto &info) { return std::string(info.param.name); });

// The selection changes, a track is removed and a field is typed while the first file is
// being written: every track gets the edit the run started with, the count is that of the
// run's selection, the removal survives the write-back, and only the fresh draft at the end
// follows the new selection.
TEST(TagEditRun, SelectionAndDraftChangesDuringARunDoNotReachIt)
{
    QTemporaryDir fakeDir;
    // Ogg Vorbis files go through the ffmpeg program; each write waits for the release, then is
    // done by the real one.
    FFmpegFake fake(fakeDir.path(), FFmpegFake::Behaviour().script(
                                        "while [ ! -e \"$log/release\" ]; do sleep 0.02; done\n"
                                        "exec /usr/bin/ffmpeg \"$@\""));
    auto writer = std::make_shared<AudioMetadataWriter>(
        std::vector<FFmpegCommandRunner::Candidate>{{fake.program(), true}});
    TagEditSession s({QStringLiteral("a.ogg"), QStringLiteral("b.ogg"), QStringLiteral("c.ogg"),
                      QStringLiteral("d.ogg")},
                     writer);
    ASSERT_TRUE(s.restored);
    const FileState third = fileState(s.paths[2]);
    s.select({0, 1});
    s.model->setMetadataEditDraft(withTitle(s.freshDraft(), QStringLiteral("First")));
    s.model->applyMetadataEditDraft();
    ASSERT_TRUE(waitUntil([&] { return fake.startedCount() == 1; }));

    // A track is removed meanwhile: the write-back must not bring it back.
    const QUuid removed = s.id(3);
    s.model->setSelectedAudioFileIDs({removed});
    s.model->removeSelectedTracks();
    ASSERT_EQ(s.model->library().size(), 3);
    s.model->setSelectedAudioFileIDs({s.id(2)});
    MetadataEditDraft typed = s.model->metadataEditDraft();
    typed.title = {true, QStringLiteral("Typed")};
    typed.artist = {true, QStringLiteral("Someone")};
    s.model->setMetadataEditDraft(typed);
    // The second write waits for the first.
    waitUntil([] { return false; }, std::chrono::milliseconds(100));
    EXPECT_EQ(fake.startedCount(), 1);
    fake.release();
    ASSERT_TRUE(waitUntil([&] { return s.runsEnded == 1; }, std::chrono::seconds(60)));

    EXPECT_EQ(s.model->libraryStatus(), (Status{appliedTwo, Severity::information}));
    EXPECT_EQ(fake.startedCount(), 2);
    for (int i : {0, 1}) {
        EXPECT_EQ(titleOnDisk(s.paths[i]), QStringLiteral("First")) << i;
        EXPECT_EQ(s.model->library()[i].metadata.title, QStringLiteral("First")) << i;
        // The typed artist reaches no file: the record holds what the file holds, no artist.
        EXPECT_EQ(s.model->library()[i].metadata.artist, std::nullopt) << i;
    }
    EXPECT_EQ(fileState(s.paths[2]), third);
    EXPECT_EQ(s.model->library().size(), 3);
    EXPECT_EQ(s.track(removed), nullptr);
    EXPECT_EQ(s.model->metadataEditDraft(), MetadataEditDraft(QList<AudioFile>{s.model->library()[2]}));
}

// Tracks an import has not read the tags of yet are refused with the busy warning, and no run
// starts; the same selection is taken once the import has merged their tags.
TEST(TagEditRequest, PendingTagsRefusedWithTheBusyWarning)
{
    TagEditSession s({QStringLiteral("a.mp3")});
    ASSERT_TRUE(s.restored);
    s.world->gate.hold(QStringLiteral("tags"));
    const QString incoming = s.dir.path() + QStringLiteral("/new.mp3");
    ASSERT_TRUE(makeToneFile(incoming));
    // The import's summary line comes after its bookmarks and save, past the busy steps; the run
    // is awaited to its end so that its summary cannot land on top of the edit's status.
    QSignalSpy importEnded(s.model.get(), &AppViewModel::importFinished);
    s.model->handleFileImport({{fileURL(incoming)}, std::nullopt});
    ASSERT_TRUE(waitUntil([&] { return s.world->gate.waiting(QStringLiteral("tags")) == 1; }));
    ASSERT_EQ(s.model->library().size(), 2);
    const FileState before = fileState(incoming);
    const FileState known = fileState(s.paths[0]);

    s.select({0, 1});
    s.model->setMetadataEditDraft(withTitle(s.freshDraft(), QStringLiteral("New")));
    s.model->applyMetadataEditDraft();
    EXPECT_EQ(s.model->libraryStatus(), (Status{busyText, Severity::warning}));
    waitUntil([] { return false; }, std::chrono::milliseconds(100));
    EXPECT_EQ(s.runsEnded, 0);
    EXPECT_EQ(fileState(incoming), before);
    EXPECT_EQ(fileState(s.paths[0]), known);

    s.world->gate.release(QStringLiteral("tags"));
    ASSERT_TRUE(waitUntil([&] { return s.model->tracksWithPendingTags().isEmpty() && !s.model->isLibraryProcessing(); }));
    ASSERT_TRUE(waitUntil([&] { return importEnded.count() == 1; }));
    ASSERT_TRUE(s.saveAndWait());
    EXPECT_EQ(s.model->libraryStatus(), (Status{appliedTwo, Severity::information}));
    EXPECT_EQ(titleOnDisk(incoming), QStringLiteral("New"));
}
