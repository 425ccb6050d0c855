#pragma once

#include "Core/Models/AudioFile.h"
#include "Core/Services/AudioLibraryScanner.h"
#include "Core/Services/AudioMetadataExtractor.h"
#include "Core/Services/AudioTechnicalMetadataExtractor.h"
#include "Core/Services/DuplicateDetector.h"
#include "Core/Services/LibraryPersistenceStore.h"
#include "Platform/FolderRename.h"
#include "Platform/Trash.h"

#include <QByteArray>
#include <QHash>
#include <QList>
#include <QString>
#include <QUrl>

#include <qcoro/qcorotask.h>

#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace qv {
class ArtworkCache;
class AudioMetadataWriter;
class UserDefaults;

// The services of the library view model, each behind the few calls the view model makes, so
// tests can hand in fakes that hold a result back. The real ones wrap the services as they are.

class LibraryScanning {
public:
    virtual ~LibraryScanning() = default;
    virtual QCoro::Task<AudioLibraryScanResult> scan(QList<QUrl> urls) = 0;
};

class TechnicalMetadataReading {
public:
    virtual ~TechnicalMetadataReading() = default;
    // One result per URL, in the given order.
    virtual QCoro::Task<QList<AudioTechnicalMetadataResult>> analyze(QList<QUrl> urls) = 0;
};

class TagReading {
public:
    virtual ~TagReading() = default;
    // One result per track, in the given order.
    virtual QCoro::Task<QList<AudioMetadataReadResult>> read(QList<AudioFile> files) = 0;
};

class LibraryStorage {
public:
    virtual ~LibraryStorage() = default;
    // None when nothing was saved yet; throws when the saved data cannot be read.
    virtual QCoro::Task<std::optional<LibraryPersistenceSnapshot>> load() = 0;
    virtual QCoro::Task<LibraryRestorationResult> restore(LibraryPersistenceSnapshot snapshot) = 0;
    // Throws on failure. The tracks' bookmarks come packed in the snapshot's trackBookmarks.
    virtual QCoro::Task<> save(LibraryPersistenceSnapshot snapshot) = 0;
    virtual QCoro::Task<QHash<QUrl, QByteArray>> bookmarkData(QList<QUrl> urls) = 0;
    // The saved library can be read but not written (its file or folder is read-only).
    virtual bool isReadOnly() const { return false; }
};

// The duplicate search over the library (DuplicateDetector's by default). Every call is const
// and may come on any thread: a large library is searched, and its groups are taken, on a
// worker of the view model.
class DuplicateSearching {
public:
    virtual ~DuplicateSearching() = default;
    virtual QList<DuplicateGroup> findDuplicates(const QList<AudioFile> &tracks) const = 0;
    virtual DuplicatePositions findDuplicatePositions(const std::vector<DuplicateCandidate> &candidates) const = 0;
    // DuplicateDetector::groupsOf.
    virtual QList<DuplicateGroup> groupsOf(const DuplicatePositions &found, const QList<AudioFile> &library) const = 0;
};

// The window-modal choosers the view model asks for a folder (the screens own the real dialogs
// and install them; without one, every question is answered with a cancel). They do not block:
// the answer comes through `done`, once, when the chooser has closed (a fake may answer at once).
class FileChoosing {
public:
    virtual ~FileChoosing() = default;
    // A folder chosen by the user, confirmed with the given button title; none on cancel. The
    // dialog offers folders only, lets the user pick exactly one and offers no folder creation.
    virtual void chooseFolder(const QString &confirmTitle, std::function<void(std::optional<QUrl>)> done) = 0;
};

// Everything the view model owns besides its own state, handed in as one bundle.
struct AppViewModelServices {
    std::unique_ptr<LibraryScanning> libraryScanner;
    std::unique_ptr<TechnicalMetadataReading> technicalMetadataExtractor;
    std::unique_ptr<TagReading> metadataExtractor;
    std::unique_ptr<LibraryStorage> libraryPersistenceStore;
    std::unique_ptr<qv::Trash> trash;
    std::unique_ptr<qv::FolderRenamer> folderRenamer;
    std::unique_ptr<FileChoosing> fileChooser;
    std::shared_ptr<const DuplicateSearching> duplicateSearch;
    // Where the auto-import choice is kept (the application's standard domain by default).
    std::shared_ptr<qv::UserDefaults> userDefaults;
    // Used by the tag edits; may be absent in tests that do not edit tags.
    std::shared_ptr<ArtworkCache> artworkCache;
    std::shared_ptr<AudioMetadataWriter> metadataWriter;
    // Gives the heaps' free memory back to the system (qv::returnFreeMemory by default); called
    // on a worker once the library is quiet after work that made and dropped copies of it.
    std::function<void()> returnFreeMemory;

    // The real services at their default locations, in the order the view model declares them.
    static AppViewModelServices makeDefault();
    // Gives every member that is still empty its real service (the store at its default place).
    void completeWithDefaults();
    // The real services with the store at the given path (tools, tests on a temporary profile).
    static AppViewModelServices makeDefault(const QString &storePath);
    static AppViewModelServices makeDefault(const QString &storePath, LibraryPersistenceStore::Options storeOptions);
};

} // namespace qv
