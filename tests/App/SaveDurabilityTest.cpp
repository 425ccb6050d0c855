#include "TagEditFixture.h"

#include "support/FFmpegFake.h"

#include "Core/Services/AudioMetadataExtractor.h"
#include "Core/Services/LibraryPersistenceStore.h"
#include "Platform/TagItems.h"

using namespace qv;

using namespace qvtest;
using namespace qvtest::tagedit;
using namespace std::chrono_literals;

// Tag-edit runs over the real store and the real tag writer: what the store holds after a
// run that was cut short, and runs that cannot be kept.

namespace {

const QString savingBeforeQuit = QStringLiteral("Сохранение библиотеки перед выходом…");
const QString savingOffRefusal = QStringLiteral(
    "Сохранение библиотеки отключено в этом сеансе, поэтому метаданные не изменены: файлы не тронуты.");

// Audio files made with the ffmpeg program, a store file beside them, and one run of the
// application after another on that store.
class StoreSession {
public:
    explicit StoreSession(const QStringList &names)
    {
        storePath = dir.path() + QStringLiteral("/profile/library.sqlite");
        for (const QString &name : names) {
            const QString path = dir.path() + u'/' + name;
            if (!makeToneFile(path))
                ADD_FAILURE() << "ffmpeg could not make " << qPrintable(path);
            paths.append(path);
        }
    }
    // Saves the files as the library, as an earlier run would have; imported: each record holds
    // the tags its file holds now, as an import reads them.
    void saveLibrary(bool imported = false) const
    {
        LibraryPersistenceStore store(storePath);
        LibraryPersistenceSnapshot snapshot;
        for (const QString &path : paths) {
            snapshot.tracks.append(savedTrack(path));
            if (imported) {
                const std::optional<MetadataItemList> items = readMetadataItems(QFile::encodeName(path));
                if (!items)
                    ADD_FAILURE() << "no tags read from " << qPrintable(path);
                else
                    snapshot.tracks.back().audioFile.metadata = AudioMetadataExtractor::extract(items->ordered()).metadata;
            }
        }
        awaitTask(store.save(snapshot));
    }
    // Starts the application on the store and waits for its restore.
    bool start(std::shared_ptr<AudioMetadataWriter> writer = std::make_shared<AudioMetadataWriter>(),
               LibraryPersistenceStore::Options storeOptions = {})
    {
        AppViewModelServices services = AppViewModelServices::makeDefault(storePath, std::move(storeOptions));
        services.artworkCache = std::make_shared<ArtworkCache>(dir.path() + QStringLiteral("/Artwork"));
        services.metadataWriter = std::move(writer);
        model = std::make_unique<AppViewModel>(std::move(services));
        QObject::connect(model.get(), &AppViewModel::readyToQuit, model.get(), [this] { ++readyToQuit; });
        QObject::connect(model.get(), &AppViewModel::importFinished, model.get(), [this] { ++imports; });
        return waitUntil([this] { return !model->isRestoringLibrary(); }, 60s);
    }
    void selectAllWithTitle(const QString &title)
    {
        QSet<QUuid> ids;
        for (const AudioFile &track : model->library())
            ids.insert(track.id);
        model->setSelectedAudioFileIDs(ids);
        MetadataEditDraft draft(model->selectedAudioFiles());
        draft.title = {true, title};
        model->setMetadataEditDraft(draft);
    }
    // The title of the track at the path as the store holds it now (read by a second
    // connection, as a crash would leave it).
    std::optional<QString> storedTitle(const QString &path) const
    {
        LibraryPersistenceStore reader(storePath);
        const std::optional<LibraryPersistenceSnapshot> snapshot = awaitTask(reader.load());
        if (!snapshot)
            return std::nullopt;
        for (const PersistedLibraryTrack &track : snapshot->tracks)
            if (pathOf(track.audioFile.url) == path)
                return track.audioFile.metadata.title.value_or(QString());
        return std::nullopt;
    }

    const AudioFile *track(const QString &path) const
    {
        for (const AudioFile &t : model->library())
            if (pathOf(t.url) == path)
                return &t;
        return nullptr;
    }
    // Selects every track and starts a save of the draft that edit makes; waits for its end.
    bool editAll(const std::function<void(MetadataEditDraft &)> &edit)
    {
        QSet<QUuid> ids;
        for (const AudioFile &t : model->library())
            ids.insert(t.id);
        model->setSelectedAudioFileIDs(ids);
        MetadataEditDraft draft(model->selectedAudioFiles());
        edit(draft);
        model->setMetadataEditDraft(draft);
        bool ended = false;
        bool wasApplying = false;
        const QMetaObject::Connection watch =
            QObject::connect(model.get(), &AppViewModel::busyChanged, model.get(), [&] {
                ended = ended || (wasApplying && !model->isApplyingMetadataEdits());
                wasApplying = model->isApplyingMetadataEdits();
            });
        model->applyMetadataEditDraft();
        const bool done = waitUntil([&] { return ended; }, 120s);
        QObject::disconnect(watch);
        return done;
    }

    QTemporaryDir dir;
    QString storePath;
    QStringList paths;
    std::unique_ptr<AppViewModel> model;
    int readyToQuit = 0;
    int imports = 0;
};

// Sets tags as another tagger would (mutagen's common names: title, artist, genre, date, …).
bool tagWithMutagen(const QString &path, const QList<std::pair<QString, QString>> &tags)
{
    const QString snippet = QStringLiteral("import sys, mutagen\n"
                                           "f = mutagen.File(sys.argv[1], easy=True)\n"
                                           "if f.tags is None:\n"
                                           "    f.add_tags()\n"
                                           "for pair in sys.argv[2:]:\n"
                                           "    key, value = pair.split('=', 1)\n"
                                           "    f[key] = [value]\n"
                                           "f.save()\n");
    QStringList arguments{QStringLiteral("-c"), snippet, path};
    for (const auto &[key, value] : tags)
        arguments << key + u'=' + value;
    return runProgram(QStringLiteral("/usr/bin/python3"), arguments);
}

// The fields a file holds, as mutagen reads them back.
QJsonObject fieldsOnDisk(const QString &path)
{
    return readTagsWithMutagen(path, mutagenKind(QFileInfo(path).suffix())).value(QStringLiteral("fields")).toObject();
}

const QStringList kEditedFormats = {QStringLiteral("a.mp3"), QStringLiteral("b.flac"), QStringLiteral("c.m4a")};

} // namespace

// Another program changed the files after they were imported. A title edit writes the title
// only: the other program's values stay in the files, and the library takes them from the
// files (read back after the write), so both agree.
TEST(TagEditEditedFields, AnotherProgramsChangeSinceTheImportStays)
{
    StoreSession s(kEditedFormats);
    for (const QString &path : s.paths)
        ASSERT_TRUE(tagWithMutagen(path, {{QStringLiteral("title"), QStringLiteral("Old")},
                                          {QStringLiteral("artist"), QStringLiteral("Band")},
                                          {QStringLiteral("genre"), QStringLiteral("Rock")}}));
    s.saveLibrary(true);
    for (const QString &path : s.paths)
        ASSERT_TRUE(tagWithMutagen(path, {{QStringLiteral("genre"), QStringLiteral("Jazz")},
                                          {QStringLiteral("album"), QStringLiteral("Theirs")}}));
    ASSERT_TRUE(s.start());
    ASSERT_EQ(s.model->library().size(), 3);
    ASSERT_EQ(s.track(s.paths[0])->metadata.genre, QStringLiteral("Rock"));

    ASSERT_TRUE(s.editAll([](MetadataEditDraft &d) { d.title = {true, QStringLiteral("New")}; }));
    EXPECT_FALSE(s.model->isLibraryErrorPresented()) << qPrintable(s.model->libraryErrorMessage());
    for (const QString &path : s.paths) {
        const QJsonObject onDisk = fieldsOnDisk(path);
        EXPECT_EQ(onDisk.value(QStringLiteral("title")).toString(), QStringLiteral("New")) << qPrintable(path);
        EXPECT_EQ(onDisk.value(QStringLiteral("genre")).toString(), QStringLiteral("Jazz")) << qPrintable(path);
        EXPECT_EQ(onDisk.value(QStringLiteral("album")).toString(), QStringLiteral("Theirs")) << qPrintable(path);
        EXPECT_EQ(onDisk.value(QStringLiteral("artist")).toString(), QStringLiteral("Band")) << qPrintable(path);
        const AudioFile *track = s.track(path);
        ASSERT_NE(track, nullptr);
        EXPECT_EQ(track->metadata.title, QStringLiteral("New")) << qPrintable(path);
        EXPECT_EQ(track->metadata.genre, QStringLiteral("Jazz")) << qPrintable(path);
        EXPECT_EQ(track->metadata.album, QStringLiteral("Theirs")) << qPrintable(path);
    }
}

// A run was killed after it had written the new genre into the files but before the store
// followed, so after the restart the library holds the older genre. A later edit of the title
// alone keeps the earlier edit's genre in the files, and the library and the store take it.
TEST(TagEditEditedFields, AnEditThatTheStoreMissedBeforeACrashStaysInTheFile)
{
    StoreSession s(kEditedFormats);
    for (const QString &path : s.paths)
        ASSERT_TRUE(tagWithMutagen(path, {{QStringLiteral("title"), QStringLiteral("One")},
                                          {QStringLiteral("genre"), QStringLiteral("Rock")},
                                          {QStringLiteral("date"), QStringLiteral("2001")}}));
    s.saveLibrary(true);

    // The first run: the genre goes into every file, then the process dies before any save.
    ASSERT_TRUE(s.start());
    const QList<AudioFile> before = s.model->library();
    ASSERT_EQ(before.size(), 3);
    s.model.reset();
    {
        AudioMetadataWriter writer;
        for (const AudioFile &track : before) {
            AudioMetadata edited = track.metadata;
            edited.genre = QStringLiteral("Jazz");
            awaitTask(writer.write(edited, track.url, {}, AudioMetadataWriter::ArtworkIntent::unchanged), 60s);
        }
    }

    // The restart shows the older genre; then only the title is edited.
    ASSERT_TRUE(s.start());
    ASSERT_EQ(s.track(s.paths[0])->metadata.genre, QStringLiteral("Rock"));
    ASSERT_TRUE(s.editAll([](MetadataEditDraft &d) { d.title = {true, QStringLiteral("Two")}; }));
    EXPECT_FALSE(s.model->isLibraryErrorPresented()) << qPrintable(s.model->libraryErrorMessage());
    for (const QString &path : s.paths) {
        const QJsonObject onDisk = fieldsOnDisk(path);
        EXPECT_EQ(onDisk.value(QStringLiteral("title")).toString(), QStringLiteral("Two")) << qPrintable(path);
        EXPECT_EQ(onDisk.value(QStringLiteral("genre")).toString(), QStringLiteral("Jazz")) << qPrintable(path);
        EXPECT_TRUE(onDisk.value(QStringLiteral("year")).toString().startsWith(QStringLiteral("2001")))
            << qPrintable(path);
        EXPECT_EQ(s.track(path)->metadata.genre, QStringLiteral("Jazz")) << qPrintable(path);
    }
    s.model.reset();

    // The store holds what the files hold.
    ASSERT_TRUE(s.start());
    for (const QString &path : s.paths) {
        const AudioFile *track = s.track(path);
        ASSERT_NE(track, nullptr);
        EXPECT_EQ(track->metadata.title, QStringLiteral("Two")) << qPrintable(path);
        EXPECT_EQ(track->metadata.genre, QStringLiteral("Jazz")) << qPrintable(path);
    }
}

// A quit while a run writes its files: the file being written is finished, no further one is
// started, and what was written is saved before the quit goes on. Meanwhile the files written
// so far are already in the store, as the run saves as it goes. After the restart the library
// holds exactly the tags the files hold.
TEST(TagEditDurability, QuitDuringARunSavesWhatWasWrittenAndTheRestartMatchesTheFiles)
{
    QTemporaryDir fakeDir;
    // Ogg Vorbis files go through the ffmpeg program: the first write goes through at once, each
    // later one waits for the release, then the real program does it.
    FFmpegFake fake(fakeDir.path(),
                    FFmpegFake::Behaviour().script("if [ -e \"$log/first\" ]; then\n"
                                                   "  while [ ! -e \"$log/release\" ]; do sleep 0.02; done\n"
                                                   "fi\n"
                                                   "touch \"$log/first\"\n"
                                                   "exec /usr/bin/ffmpeg \"$@\""));
    const auto writer =
        std::make_shared<AudioMetadataWriter>(std::vector<FFmpegCommandRunner::Candidate>{{fake.program(), true}});
    StoreSession s({QStringLiteral("a.ogg"), QStringLiteral("b.ogg"), QStringLiteral("c.ogg"),
                    QStringLiteral("d.ogg"), QStringLiteral("e.ogg")});
    s.saveLibrary();
    const FileState untouched = fileState(s.paths[4]);
    ASSERT_TRUE(s.start(writer));
    ASSERT_EQ(s.model->library().size(), 5);
    s.model->setTagRunSaveInterval(0ms);
    s.selectAllWithTitle(QStringLiteral("After"));
    s.model->applyMetadataEditDraft();

    // The second file is being written: the first one's new tags are in the store already.
    ASSERT_TRUE(waitUntil([&] { return fake.startedCount() == 2; }, 60s));
    EXPECT_TRUE(waitUntil([&] { return s.storedTitle(s.paths[0]) == QStringLiteral("After"); }, 60s));

    s.model->prepareToQuit();
    EXPECT_TRUE(s.model->hasWorkToSave());
    EXPECT_EQ(s.model->libraryStatus(), (Status{savingBeforeQuit, Severity::information}));
    fake.release();
    ASSERT_TRUE(waitUntil([&] { return s.readyToQuit == 1; }, 60s));
    EXPECT_FALSE(s.model->hasWorkToSave());
    EXPECT_EQ(fake.startedCount(), 2);
    // The line counts the files written, not the selection.
    EXPECT_EQ(s.model->libraryStatus(),
              (Status{QStringLiteral("Изменения метаданных применены к 2 из 5, остальные треки оставлены как были; "
                                     "библиотека сохранена."),
                      Severity::information}));
    EXPECT_EQ(fileState(s.paths[4]), untouched);
    s.model.reset();

    ASSERT_TRUE(s.start());
    ASSERT_EQ(s.model->library().size(), 5);
    int written = 0;
    for (const AudioFile &track : s.model->library()) {
        const QString onDisk = titleOnDisk(pathOf(track.url));
        EXPECT_EQ(onDisk == QStringLiteral("After"), track.metadata.title == QStringLiteral("After"))
            << qPrintable(pathOf(track.url)) << ": the file says " << qPrintable(onDisk);
        written += onDisk == QStringLiteral("After");
    }
    EXPECT_EQ(written, 2);
}

// A quit with nothing to save is answered at once (on a later turn).
TEST(TagEditDurability, QuitWithNothingToSaveIsReadyAtOnce)
{
    StoreSession s({});
    ASSERT_TRUE(s.start());
    s.model->prepareToQuit();
    EXPECT_EQ(s.readyToQuit, 0);
    EXPECT_TRUE(waitUntil([&] { return s.readyToQuit == 1; }));
    EXPECT_NE(s.model->libraryStatus(), (Status{savingBeforeQuit, Severity::information}));
}

struct SavingOffCase {
    const char *name;
    // Makes the store this run cannot save into.
    void (*prepare)(StoreSession &);
    bool readOnly; // opened for reading only (else: not readable at all)
};
void PrintTo(const SavingOffCase &c, std::ostream *out) { *out << c.name; }

class TagEditSavingOff : public ::testing::TestWithParam<SavingOffCase> {};

// While the library cannot be saved in this run, a tag save is refused before any file is
// touched: the files, the library and the store stay as they were.
TEST_P(TagEditSavingOff, RefusedBeforeAnyFileIsTouched)
{
    StoreSession s({QStringLiteral("a.mp3"), QStringLiteral("b.mp3")});
    GetParam().prepare(s);
    const QByteArray storeBytes = readFile(s.storePath);
    LibraryPersistenceStore::Options options;
    if (GetParam().readOnly)
        options.canWrite = [](const QString &) { return false; };
    ASSERT_TRUE(s.start(std::make_shared<AudioMetadataWriter>(), options));
    EXPECT_TRUE(s.model->isSavingOff());
    if (s.model->library().isEmpty()) {
        // Nothing could be read: the files are imported in this run (and not saved).
        QList<QUrl> urls;
        for (const QString &path : s.paths)
            urls.append(fileURL(path));
        s.model->handleFileImport({urls, std::nullopt});
        ASSERT_TRUE(waitUntil([&] { return s.imports == 1; }, 120s));
    }
    ASSERT_EQ(s.model->library().size(), 2);
    const FileState first = fileState(s.paths[0]);
    const FileState second = fileState(s.paths[1]);
    const QList<AudioFile> library = s.model->library();
    s.selectAllWithTitle(QStringLiteral("Never"));
    int busy = 0;
    QObject::connect(s.model.get(), &AppViewModel::busyChanged, s.model.get(),
                     [&] { busy += s.model->isApplyingMetadataEdits(); });

    // Refused in the calling turn, so no run is started.
    s.model->applyMetadataEditDraft();
    EXPECT_TRUE(s.model->isLibraryErrorPresented());
    EXPECT_EQ(s.model->libraryErrorMessage(), savingOffRefusal);
    EXPECT_EQ(s.model->libraryStatus(), (Status{savingOffRefusal, Severity::error}));
    QCoreApplication::processEvents();
    EXPECT_EQ(busy, 0);
    EXPECT_EQ(fileState(s.paths[0]), first);
    EXPECT_EQ(fileState(s.paths[1]), second);
    EXPECT_EQ(s.model->library(), library);
    EXPECT_EQ(readFile(s.storePath), storeBytes);
    EXPECT_TRUE(s.model->metadataEditDraft().hasChanges());
}

INSTANTIATE_TEST_SUITE_P(
    Stores, TagEditSavingOff,
    ::testing::Values(SavingOffCase{"NotALibrary",
                                    [](StoreSession &s) {
                                        QDir().mkpath(QFileInfo(s.storePath).path());
                                        ASSERT_TRUE(writeFile(s.storePath, "a library of another program"));
                                    },
                                    false},
                      SavingOffCase{"ReadOnlyDataFolder", [](StoreSession &s) { s.saveLibrary(); }, true}),
    [](const auto &info) { return std::string(info.param.name); });
