/*
 * Fake services for AppViewModel tests, all sharing one FakeWorld. Each asynchronous fake first
 * waits at the world's Gate under its own name, so a test can hold a stage, inspect the model,
 * then release it. After the gate, results come from the world's hooks, failure sets and stored
 * snapshot, or from the defaults that fakeAnalysis and fakeTags build. makeFakeServices assembles
 * the fakes into AppViewModelServices. Harness builds an AppViewModel from them, logs each library
 * status and counts finished imports.
 */
#include "ViewModelFakes.h"

#include "support/AsyncTest.h"

#include "Platform/FileUrl.h"
#include "Platform/UserDefaults.h"

#include <QFile>
#include <QTimer>

#include <cerrno>

using namespace qv;

namespace qvtest {

void Gate::release(const QString &name)
{
    // m_releasing records how many calls were waiting for the name at release time. A second
    // release before the timer fires finds the name marked and returns, because one resume pass is
    // already scheduled.
    m_held.remove(name);
    if (m_releasing.contains(name))
        return;
    m_releasing.insert(name, waiting(name));
    // On the next turn, in the order they came: the released calls and any made meanwhile.
    QTimer::singleShot(0, [this, name, alive = std::weak_ptr<int>(m_alive)] {
        if (alive.lock())
            resumeReleased(name);
    });
}

void Gate::resumeReleased(const QString &name)
{
    // Held again meanwhile: only the calls that waited at the release go on. Calls made while
    // these go on still wait (the name stays marked), then go on after them.
    int limit = m_held.contains(name) ? m_releasing.value(name) : int(m_waiting.size());
    // Example: three calls waited at release, and the name is held again before the timer. limit
    // is 3, those three resume, and limit then becomes 0. If the name is not held, limit is
    // recounted from the calls now waiting, which picks up calls made during resuming, and the
    // loop repeats until none remain.
    while (limit > 0) {
        QList<std::coroutine_handle<>> resume;
        QList<Waiter> keep;
        // Waiters are split out before any resume. A resumed coroutine may add new waiters to
        // m_waiting, and that must not disturb this loop.
        for (const Waiter &waiter : std::as_const(m_waiting)) {
            if (waiter.name == name && resume.size() < limit)
                resume.append(waiter.handle);
            else
                keep.append(waiter);
        }
        m_waiting = keep;
        const std::weak_ptr<int> alive = m_alive;
        for (const std::coroutine_handle<> handle : std::as_const(resume)) {
            handle.resume();
            // A resumed coroutine may destroy the Gate, for example through the harness. When that
            // happens, return without touching any member.
            if (!alive.lock())
                return;
        }
        limit = m_held.contains(name) ? 0 : waiting(name);
    }
    // The mark is dropped only after the loop. A release of the same name made while the loop runs
    // therefore returns early, and this pass resumes its waiters.
    m_releasing.remove(name);
}

void Gate::releaseAll()
{
    // Iterates over a copy, because release removes names from m_held.
    const QSet<QString> held = m_held;
    for (const QString &name : held)
        release(name);
}

int Gate::waiting(const QString &name) const
{
    int count = 0;
    for (const Waiter &waiter : m_waiting)
        count += waiter.name == name;
    return count;
}

QString pathOf(const QUrl &url)
{
    // The URL is standardized and turned back into a path decoded as UTF-8, so the failure sets
    // and missingPaths are keyed by plain paths.
    return QString::fromUtf8(qv::localPathBytes(qv::standardizedFileUrl(url)));
}

QUrl fileURL(const QString &path)
{
    return qv::fileUrlFromPathBytes(path.toUtf8());
}

AudioAnalysis fakeAnalysis(const QUrl &url)
{
    AudioAnalysis analysis;
    // The duration depends on the path length, so different files get different durations:
    // "/a/b.wav" is 8 characters and gives 68.
    analysis.duration = 60 + pathOf(url).size();
    analysis.bpm = 120;
    analysis.sampleRate = 44100;
    analysis.channels = 2;
    analysis.codec = AudioCodec::wav;
    return analysis;
}

AudioMetadata fakeTags(const QUrl &url)
{
    AudioMetadata tags;
    tags.title = QStringLiteral("Title of ") + qv::lastPathComponent(url);
    tags.artist = QStringLiteral("Artist");
    return tags;
}

namespace {

class FakeScanner final : public LibraryScanning {
public:
    explicit FakeScanner(std::shared_ptr<FakeWorld> world) : m_world(std::move(world)) {}
    QCoro::Task<AudioLibraryScanResult> scan(QList<QUrl> urls) override
    {
        // The world is copied into the coroutine frame before suspending. It stays alive even if
        // the scanner is destroyed while the call waits.
        auto world = m_world;
        // Counted before the gate, so a held call is already counted.
        ++world->scanCalls;
        auto wait = world->gate.pass(QStringLiteral("scan"));
        co_await wait;
        if (world->scan)
            co_return world->scan(urls);
        // With no scan hook every URL is returned as found, with 0 as the second value.
        co_return AudioLibraryScanResult{urls, 0};
    }

private:
    std::shared_ptr<FakeWorld> m_world;
};

class FakeTechnical final : public TechnicalMetadataReading {
public:
    explicit FakeTechnical(std::shared_ptr<FakeWorld> world) : m_world(std::move(world)) {}
    QCoro::Task<QList<AudioTechnicalMetadataResult>> analyze(QList<QUrl> urls) override
    {
        auto world = m_world;
        auto wait = world->gate.pass(QStringLiteral("technical"));
        co_await wait;
        QList<AudioTechnicalMetadataResult> results;
        for (const QUrl &url : urls) {
            AudioTechnicalMetadataResult result{url, std::nullopt};
            // The analysisFor hook takes precedence over technicalFailures. A failure leaves
            // analysis empty.
            if (world->analysisFor)
                result.analysis = world->analysisFor(url);
            else if (!world->technicalFailures.contains(pathOf(url)))
                result.analysis = fakeAnalysis(url);
            results.append(result);
        }
        co_return results;
    }

private:
    std::shared_ptr<FakeWorld> m_world;
};

class FakeTags final : public TagReading {
public:
    explicit FakeTags(std::shared_ptr<FakeWorld> world) : m_world(std::move(world)) {}
    QCoro::Task<QList<AudioMetadataReadResult>> read(QList<AudioFile> files) override
    {
        auto world = m_world;
        auto wait = world->gate.pass(QStringLiteral("tags"));
        co_await wait;
        QList<AudioMetadataReadResult> results;
        for (const AudioFile &file : files) {
            AudioMetadataReadResult result{file.id, std::nullopt};
            // Here the failure set is checked first, then the tagsFor hook, then the default tags.
            if (!world->tagFailures.contains(pathOf(file.url)))
                result.metadata = world->tagsFor ? world->tagsFor(file.url) : fakeTags(file.url);
            results.append(result);
        }
        co_return results;
    }

private:
    std::shared_ptr<FakeWorld> m_world;
};

class FakeStore final : public LibraryStorage {
public:
    explicit FakeStore(std::shared_ptr<FakeWorld> world) : m_world(std::move(world)) {}
    QCoro::Task<std::optional<LibraryPersistenceSnapshot>> load() override
    {
        auto world = m_world;
        auto wait = world->gate.pass(QStringLiteral("load"));
        co_await wait;
        // The error is thrown after the gate, so a held load fails only once released.
        if (world->loadError)
            throw LibraryStoreError(LibraryStoreError::Kind::database, *world->loadError);
        // Returns whatever the last successful save left, empty if none.
        co_return world->stored;
    }
    QCoro::Task<LibraryRestorationResult> restore(LibraryPersistenceSnapshot snapshot) override
    {
        auto world = m_world;
        auto wait = world->gate.pass(QStringLiteral("restore"));
        co_await wait;
        LibraryRestorationResult result;
        for (const PersistedLibraryTrack &track : snapshot.tracks) {
            // Tracks whose path is in missingPaths are counted and returned apart from the
            // restored ones.
            if (world->missingPaths.contains(pathOf(track.audioFile.url))) {
                ++result.unavailableCount;
                result.unavailableTracks.append(track);
            } else
                result.tracks.append(track);
        }
        co_return result;
    }
    QCoro::Task<> save(LibraryPersistenceSnapshot snapshot) override
    {
        auto world = m_world;
        // Counted before the gate and before any failure, so failed saves count too.
        ++world->saveCalls;
        auto wait = world->gate.pass(QStringLiteral("save"));
        co_await wait;
        if (world->saveFails)
            throw LibraryStoreError(LibraryStoreError::Kind::database, QStringLiteral("disk full"), ENOSPC);
        // Kept as a real store's load would give it back: each track with its bookmark.
        for (PersistedLibraryTrack &track : snapshot.tracks) {
            if (!track.bookmarkData)
                track.bookmarkData = snapshot.trackBookmarks.find(track.audioFile.id);
        }
        // A track's own bookmark wins over the map entry. The map is then cleared, so the stored
        // snapshot carries bookmarks only on its tracks.
        snapshot.trackBookmarks = {};
        world->stored = std::move(snapshot);
    }
    QCoro::Task<QHash<QUrl, QByteArray>> bookmarkData(QList<QUrl> urls) override
    {
        auto world = m_world;
        auto wait = world->gate.pass(QStringLiteral("bookmarks"));
        co_await wait;
        QHash<QUrl, QByteArray> map;
        for (const QUrl &url : urls)
            map.insert(qv::standardizedFileUrl(url), "bookmark:" + pathOf(url).toUtf8());
        co_return map;
    }

private:
    std::shared_ptr<FakeWorld> m_world;
};

// Fails with the world's error; the item is still in place when it exists on disk.
class FakeTrash final : public qv::Trash {
public:
    explicit FakeTrash(std::shared_ptr<FakeWorld> world) : m_world(std::move(world)) {}
    qv::TrashOutcome moveToTrash(const QByteArray &path) override
    {
        if (m_world->trashError)
            return {false, QFile::exists(QFile::decodeName(path)), *m_world->trashError, m_world->trashErrorMessage};
        // On success the path is only recorded; the file is not touched.
        m_world->trashed.append(path);
        return {true, false, QString()};
    }

private:
    std::shared_ptr<FakeWorld> m_world;
};

class FakeChooser final : public FileChoosing {
public:
    explicit FakeChooser(std::shared_ptr<FakeWorld> world) : m_world(std::move(world)) {}
    void chooseFolder(const QString &confirmTitle, std::function<void(std::optional<QUrl>)> done) override
    {
        m_world->chooserTitles.append(confirmTitle);
        // The callback runs synchronously with the world's chosen folder, before chooseFolder
        // returns.
        done(m_world->chosenFolder);
    }

private:
    std::shared_ptr<FakeWorld> m_world;
};

} // namespace

AppViewModelServices makeFakeServices(const std::shared_ptr<FakeWorld> &world, bool fakeTrash)
{
    AppViewModelServices services;
    services.libraryScanner = std::make_unique<FakeScanner>(world);
    services.technicalMetadataExtractor = std::make_unique<FakeTechnical>(world);
    services.metadataExtractor = std::make_unique<FakeTags>(world);
    services.libraryPersistenceStore = std::make_unique<FakeStore>(world);
    // Without fakeTrash the trash service keeps its default value.
    if (fakeTrash)
        services.trash = std::make_unique<FakeTrash>(world);
    services.fileChooser = std::make_unique<FakeChooser>(world);
    // The defaults are created once per world and reused. A second services set from the same
    // world sees the same settings, and the world keeps their temporary folder alive.
    if (!world->userDefaults) {
        world->defaultsFolder = std::make_shared<QTemporaryDir>();
        world->userDefaults =
            std::make_shared<qv::UserDefaults>(world->defaultsFolder->filePath(QStringLiteral("defaults.conf")));
    }
    services.userDefaults = world->userDefaults;
    services.duplicateSearch = world->duplicateSearch;
    // Counts each call, so a test can check how often free memory was returned.
    services.returnFreeMemory = [world] { ++world->memoryReturns; };
    return services;
}

PersistedLibraryTrack savedTrack(const QString &path, std::optional<QByteArray> bookmark)
{
    AudioFile track;
    track.id = QUuid::createUuid();
    track.url = fileURL(path);
    track.metadata = fakeTags(track.url);
    track.analysis = fakeAnalysis(track.url);
    // The saved track carries the same tags and analysis the fakes would give for its path.
    return {track, std::move(bookmark)};
}

Harness::Harness(std::shared_ptr<FakeWorld> w, bool fakeTrash) : world(std::move(w))
{
    model = std::make_unique<AppViewModel>(makeFakeServices(world, fakeTrash));
    QObject::connect(model.get(), &AppViewModel::libraryStatusChanged, model.get(),
                     [this] { statuses.append(model->libraryStatus()); });
    QObject::connect(model.get(), &AppViewModel::importFinished, model.get(), [this] { ++m_finished; });
}

Harness::~Harness()
{
    // Lets every held call finish so no coroutine is left waiting on a destroyed model.
    world->gate.releaseAll();
    // A 20 ms run of the event loop lets the released calls go on before the model is destroyed.
    waitUntil([] { return false; }, std::chrono::milliseconds(20));
}

bool Harness::waitRestored()
{
    return waitUntil([this] { return !model->isRestoringLibrary(); });
}

bool Harness::importAndWait(const QList<QUrl> &urls)
{
    // Only finishes after this call count, so earlier imports cannot satisfy the wait.
    const int before = m_finished;
    model->handleFileImport({urls, std::nullopt});
    return waitUntil([&] { return m_finished > before; });
}

QStringList Harness::messages() const
{
    QStringList out;
    for (const auto &status : statuses)
        out.append(status ? status->message : QStringLiteral("<none>"));
    return out;
}

QStringList Harness::libraryPaths() const
{
    QStringList out;
    for (const AudioFile &track : model->library())
        out.append(pathOf(track.url));
    return out;
}

} // namespace qvtest
