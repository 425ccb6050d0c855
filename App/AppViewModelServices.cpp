/*
 * Implements each service interface by forwarding to a concrete service it owns, and assembles the
 * bundle the view model gets. The makeDefault overloads each pass one argument further along to
 * the last one. That overload builds the store from the path and options, then calls
 * completeWithDefaults. completeWithDefaults gives a real service only to members that are still
 * empty, so fakes set beforehand are kept.
 */
#include "App/AppViewModelServices.h"

#include "Core/Services/ArtworkCache.h"
#include "Core/Services/AudioMetadataWriter.h"
#include "Platform/Allocator.h"
#include "Platform/UserDefaults.h"

namespace qv {

namespace {

class RealScanner final : public LibraryScanning {
public:
    QCoro::Task<AudioLibraryScanResult> scan(QList<QUrl> urls) override
    {
        // The wrapped call's task is awaited as is, so its result or its exception reaches the
        // caller unchanged.
        auto task = m_scanner.scan(std::move(urls));
        co_return co_await std::move(task);
    }

private:
    AudioLibraryScanner m_scanner;
};

class RealTechnicalReader final : public TechnicalMetadataReading {
public:
    QCoro::Task<QList<AudioTechnicalMetadataResult>> analyze(QList<QUrl> urls) override
    {
        auto task = m_extractor.analyze(std::move(urls));
        co_return co_await std::move(task);
    }

private:
    AudioTechnicalMetadataExtractor m_extractor;
};

class RealTagReader final : public TagReading {
public:
    // This reader gets its own ArtworkCache, separate from the bundle's artworkCache member.
    RealTagReader() : m_extractor(std::make_shared<ArtworkCache>()) {}
    QCoro::Task<QList<AudioMetadataReadResult>> read(QList<AudioFile> files) override
    {
        auto task = m_extractor.read(std::move(files));
        co_return co_await std::move(task);
    }

private:
    AudioMetadataExtractor m_extractor;
};

class RealStore final : public LibraryStorage {
public:
    RealStore(const QString &path, LibraryPersistenceStore::Options options) : m_store(path, std::move(options)) {}
    // Reports the store's own state rather than the interface's default of false.
    bool isReadOnly() const override { return m_store.isReadOnly(); }
    QCoro::Task<std::optional<LibraryPersistenceSnapshot>> load() override
    {
        auto task = m_store.load();
        co_return co_await std::move(task);
    }
    QCoro::Task<LibraryRestorationResult> restore(LibraryPersistenceSnapshot snapshot) override
    {
        auto task = m_store.restore(std::move(snapshot));
        co_return co_await std::move(task);
    }
    QCoro::Task<> save(LibraryPersistenceSnapshot snapshot) override
    {
        auto task = m_store.save(std::move(snapshot));
        // Save has no result; a failure thrown by the store passes on to the caller through the
        // await.
        co_await std::move(task);
    }
    QCoro::Task<QHash<QUrl, QByteArray>> bookmarkData(QList<QUrl> urls) override
    {
        auto task = m_store.bookmarkData(std::move(urls));
        co_return co_await std::move(task);
    }

private:
    LibraryPersistenceStore m_store;
};

class DetectorSearch final : public DuplicateSearching {
public:
    QList<DuplicateGroup> findDuplicates(const QList<AudioFile> &tracks) const override
    {
        return m_detector.findDuplicates(tracks);
    }
    DuplicatePositions findDuplicatePositions(const std::vector<DuplicateCandidate> &candidates) const override
    {
        return m_detector.findDuplicatePositions(candidates);
    }
    QList<DuplicateGroup> groupsOf(const DuplicatePositions &found, const QList<AudioFile> &library) const override
    {
        // groupsOf is a static member of DuplicateDetector, so m_detector is not involved here.
        return DuplicateDetector::groupsOf(found, library);
    }

private:
    // Const, so every forwarded call is const, matching the interface's promise that calls may
    // come from any thread.
    const DuplicateDetector m_detector;
};

class NoFileChooser final : public FileChoosing {
public:
    void chooseFolder(const QString &, std::function<void(std::optional<QUrl>)> done) override
    {
        // Answers every request at once with a cancel; an empty callback is skipped rather than
        // called.
        if (done)
            done(std::nullopt);
    }
};

} // namespace

AppViewModelServices AppViewModelServices::makeDefault()
{
    // An empty path places the store at its default location.
    return makeDefault(QString());
}

AppViewModelServices AppViewModelServices::makeDefault(const QString &storePath)
{
    return makeDefault(storePath, LibraryPersistenceStore::Options{});
}

AppViewModelServices AppViewModelServices::makeDefault(const QString &storePath,
                                                       LibraryPersistenceStore::Options storeOptions)
{
    AppViewModelServices services;
    // Set before completeWithDefaults so that its fallback store is not used.
    services.libraryPersistenceStore = std::make_unique<RealStore>(storePath, std::move(storeOptions));
    services.completeWithDefaults();
    return services;
}

void AppViewModelServices::completeWithDefaults()
{
    if (!libraryScanner)
        libraryScanner = std::make_unique<RealScanner>();
    if (!technicalMetadataExtractor)
        technicalMetadataExtractor = std::make_unique<RealTechnicalReader>();
    if (!metadataExtractor)
        metadataExtractor = std::make_unique<RealTagReader>();
    // A second cache object over the same folder, for the tag edits.
    if (!artworkCache)
        artworkCache = std::make_shared<ArtworkCache>();
    // Reached only when a caller supplied no store: it is built with an empty path and default
    // options.
    if (!libraryPersistenceStore)
        libraryPersistenceStore = std::make_unique<RealStore>(QString(), LibraryPersistenceStore::Options{});
    if (!metadataWriter)
        metadataWriter = std::make_shared<AudioMetadataWriter>();
    if (!trash)
        trash = std::make_unique<qv::FreedesktopTrash>();
    if (!folderRenamer)
        folderRenamer = std::make_unique<qv::DiskFolderRenamer>();
    if (!fileChooser)
        fileChooser = std::make_unique<NoFileChooser>();
    if (!duplicateSearch)
        duplicateSearch = std::make_shared<const DetectorSearch>();
    if (!userDefaults)
        userDefaults = qv::UserDefaults::standard();
    // Inside this member function, the qv:: qualifier picks the free function rather than this
    // member of the same name.
    if (!returnFreeMemory)
        returnFreeMemory = [] { qv::returnFreeMemory(); };
}

} // namespace qv
