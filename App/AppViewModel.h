#pragma once

#include "App/AppViewModelServices.h"
#include "App/LibraryState.h"
#include "Core/ObservableField.h"
#include "Core/Library/LibraryFolderTree.h"
#include "Core/Library/TrackSelection.h"
#include "Core/Models/AudioFile.h"
#include "Core/Models/MetadataEditDraft.h"
#include "Core/Models/Navigation.h"
#include "Core/Services/DuplicateDetector.h"
#include "Platform/PackedBookmarks.h"
#include "Platform/ServiceMessage.h"

#include <QByteArray>
#include <QDateTime>
#include <QHash>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QSet>
#include <QString>
#include <QTimer>
#include <QUrl>
#include <QUuid>

#include <qcoro/qcorotask.h>

#include <algorithm>
#include <chrono>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <vector>


namespace qv {

class FolderWatcher;
struct BookmarkResolution;

// Folder URLs as observable fields: the same when both are absent or their texts are equal.
bool sameFieldValue(const std::optional<QUrl> &current, const std::optional<QUrl> &value);

// The library screen's state and the coordinator of the library services. One instance lives
// on the main thread for the whole run; every member is called there. Each observable field
// has a change signal that is emitted only when the value really changed.
class AppViewModel : public QObject {
    Q_OBJECT
public:
    enum class InspectorTab { info, metadata };

    // The one status line of the library screen, already looked up and filled, with the
    // service messages that stand in it (see localizedServiceText).
    struct LibraryStatus {
        enum class Severity { information, warning, error };
        QString message;
        Severity severity = Severity::information;
        ServiceMessages serviceMessages = {};

        // The message says what its service messages hold.
        friend bool operator==(const LibraryStatus &a, const LibraryStatus &b)
        {
            return a.message == b.message && a.severity == b.severity;
        }
    };

    // What the audio file importer delivers: the chosen files and folders, or its error.
    struct FileImporterResult {
        QList<QUrl> urls;
        std::optional<QString> errorDescription;
    };

    // The real services at their default locations; the restore starts on a later turn.
    explicit AppViewModel(QObject *parent = nullptr);
    // The given services (tests, tools); the restore starts on a later turn.
    explicit AppViewModel(AppViewModelServices services, QObject *parent = nullptr);
    ~AppViewModel() override;

    // --- observable fields ---
    // Each setter stores a value only when it differs from the held one, then emits the signal
    // named with it.
    QV_OBSERVABLE(Navigation, selectedSection, setSelectedSection, selectedSectionChanged)
    QV_OBSERVABLE(InspectorTab, inspectorTab, setInspectorTab, inspectorTabChanged, InspectorTab::info)
    const QList<AudioFile> &library() const { return m_state.library(); }
    const QList<DuplicateGroup> &duplicateGroups() const { return m_duplicateGroups; }
    // The groups of a large library asked for last have not been taken in yet (they are found
    // on a worker); duplicateGroupsChanged() follows their landing only when they differ.
    bool isComputingDuplicateGroups() const { return m_duplicateGroupsPending; }
    const QSet<QUuid> &selectedAudioFileIDs() const { return m_selectedAudioFileIDs; }
    void setSelectedAudioFileIDs(const QSet<QUuid> &ids);
    std::optional<QUuid> lastSelectedTrackID() const { return m_lastSelectedTrackID; }
    void setLastSelectedTrackID(std::optional<QUuid> id);
    // The selected set and its anchor together: one selectionChanged() when either differs.
    void setSelection(QSet<QUuid> ids, std::optional<QUuid> anchor);
    std::optional<QUuid> requestedPlaybackTrackID() const { return m_requestedPlaybackTrackID; }
    // Every assignment is a request, also one that repeats the last id.
    void setRequestedPlaybackTrackID(std::optional<QUuid> id);
    // Play/pause of whatever the player holds (the Space key); every call is a request.
    void requestPlaybackToggle() { emit playbackToggleRequested(); }
    // The tag form of the selected tracks. Rebuilt from the selection (every edit dropped) when
    // the Metadata tab comes on screen, when the selected set changes while it is shown, and
    // after a successful save.
    QV_OBSERVABLE(MetadataEditDraft, metadataEditDraft, setMetadataEditDraft, metadataEditDraftChanged,
                  MetadataEditDraft(QList<AudioFile>{}))
    bool isRestoringLibrary() const { return m_isRestoringLibrary; }
    bool isScanningLibrary() const { return m_isScanningLibrary; }
    bool isAnalyzingTechnicalMetadata() const { return m_isAnalyzingTechnicalMetadata; }
    bool isReadingMetadata() const { return m_isReadingMetadata; }
    bool isApplyingMetadataEdits() const { return m_isApplyingMetadataEdits; }
    QV_OBSERVABLE_PRIVATE_SET(std::optional<LibraryStatus>, libraryStatus, setLibraryStatus, libraryStatusChanged)
    // Keyed by the folder URL's text.
    const QHash<QString, QString> &folderAliases() const { return m_folderAliases; }
    std::optional<QString> folderAlias(const QUrl &folder) const;
    bool autoImportEnabled() const { return m_autoImportEnabled; }
    std::optional<QUrl> autoImportFolderURL() const { return m_autoImportFolderURL; }
    // A watched-folder change arrived while the library was busy and is not scanned yet.
    bool autoImportRescanPending() const { return m_autoImportRescanPending; }

    // --- dialogs ---
    // Each dialog is open while its flag is raised: the screens open it when the flag rises,
    // close it when the flag is lowered elsewhere, and lower the flag when it closes.
    // The audio importer, the artwork importer and the remove-tracks confirmation.
    QV_OBSERVABLE(bool, isImporterPresented, setImporterPresented, presentationChanged)
    QV_OBSERVABLE(bool, isArtworkImporterPresented, setArtworkImporterPresented, presentationChanged)
    QV_OBSERVABLE(bool, isDeleteConfirmationPresented, setDeleteConfirmationPresented, presentationChanged)
    // The library error alert and its message.
    QV_OBSERVABLE(bool, isLibraryErrorPresented, setLibraryErrorPresented, libraryErrorChanged)
    QV_OBSERVABLE_PRIVATE_SET(QString, libraryErrorMessage, setLibraryErrorMessage, libraryErrorChanged)
    // The service messages that stand in libraryErrorMessage.
    const ServiceMessages &libraryErrorServiceMessages() const { return m_libraryErrorServiceMessages; }
    // The delete-folder alert (shown only with a folder) and the rename-folder sheet with the
    // name typed into it.
    QV_OBSERVABLE(bool, showingDeleteAlert, setShowingDeleteAlert, folderDialogsChanged)
    QV_OBSERVABLE(std::optional<QUrl>, folderToDelete, setFolderToDelete, folderDialogsChanged)
    QV_OBSERVABLE(bool, showingRenameSheet, setShowingRenameSheet, folderDialogsChanged)
    QV_OBSERVABLE(std::optional<QUrl>, folderToRename, setFolderToRename, folderDialogsChanged)
    QV_OBSERVABLE(QString, newFolderName, setNewFolderName, folderDialogsChanged)

    // --- plain state ---
    // The lower-cased NFC search text of each track, rebuilt with every change of the library.
    const qv::LibrarySearchIndex &searchIndex() const { return m_state.searchIndex(); }
    const QList<QByteArray> &sourceBookmarks() const { return m_sourceBookmarks; }
    const qv::PackedBookmarks &trackBookmarks() const { return m_trackBookmarks; }
    FolderWatcher &folderWatcher() { return *m_folderWatcher; }
    AppViewModelServices &services() { return m_services; }

    // --- computed ---
    // Restore, scan, technical reading, tag reading or a tag-edit save is running.
    bool isLibraryProcessing() const;
    // The inspector shows the Metadata tab: that tab is chosen and the selection is not empty.
    bool isMetadataTabShown() const;
    // Read from library() in place: hold them only while they are used (see LibraryRows).
    LibraryRows selectedAudioFiles() const;
    QList<LibraryFolderNode> folderTree() const { return m_state.folderTree(); }
    // The rows of the track table; read from library() in place (see LibraryRows).
    LibraryRows filteredLibrary(const QString &searchText, const std::optional<QUrl> &filterFolder) const;
    // The same rows as positions in library(), for views that show them without a copy.
    QList<qsizetype> filteredRows(const QString &searchText, const std::optional<QUrl> &filterFolder) const;
    // The same positions, for a large library searched on a thread of its own: rowsReady gets
    // them on the main thread later, for the library as it is then (a change of the library
    // meanwhile runs the search again). A smaller library is searched at once and rowsReady is
    // called before this returns. Nothing is called once receiver is gone.
    void filteredRowsLater(const QString &searchText, const std::optional<QUrl> &filterFolder, QObject *receiver,
                           std::function<void(QList<qsizetype>)> rowsReady);

    // --- import ---
    void handleFileImport(const FileImporterResult &result);
    // The local file URLs of a drop. False when none is a local file or the library is busy;
    // otherwise the import starts on a later turn and this returns true at once.
    bool handleDrop(const QList<QUrl> &urls);

    // Tracks whose tags an import has not merged yet: their records still hold empty tags, so a
    // tag save over them would write those empty tags into the files.
    const QSet<QUuid> &tracksWithPendingTags() const { return m_tracksWithPendingTags; }
    // The check a tag-edit save makes first: false, with the busy warning on the status line,
    // when one of the given tracks still waits for its tags.
    bool checkTagEditAllowed(const QSet<QUuid> &trackIDs);

    // --- tag edits ---
    // The artwork importer's result: the first file's bytes become the draft's new artwork.
    void handleArtworkImport(const FileImporterResult &result);
    // Writes the draft into every selected file, one after another, saving the library as it
    // goes (at most once per interval, and once at the end).
    void applyMetadataEditDraft();
    // The least time between two saves of one tag-edit run while it writes files.
    void setTagRunSaveInterval(std::chrono::milliseconds interval) { m_tagRunSaveInterval = interval; }
    // The most written records one merge of a tag-edit run puts into the library (256): a
    // merge runs on the main thread and every view looks at the library after it.
    void setTagRunMergeBatch(qsizetype records) { m_tagRunMergeBatch = std::max<qsizetype>(1, records); }
    // How long the library must stay quiet (no restore, import, tag run, save or duplicate
    // search) after such work before the memory it freed goes back to the system (1 s).
    void setMemoryReturnDelay(std::chrono::milliseconds delay) { m_memoryReturn.setInterval(delay); }
    // From this many tracks a search, a select-all and a removal run off the main thread
    // (20,000); tests may lower it.
    void setOffThreadFrom(qsizetype tracks) { m_offThreadFrom = tracks; }

    // --- saving and quitting ---
    // The library cannot be saved in this run (the saved one could not be read, or it can be
    // read but not written): nothing that would need a save, such as a tag edit, is started.
    bool isSavingOff() const { return m_storeWritesBlocked; }
    // Something must reach the store before the process ends: work whose result is not saved
    // yet is running (a tag-edit run, whose files already hold new tags; an import past its tag
    // reading; a change of the library on its way to its save; a library save), or the library
    // is unsaved (isLibraryUnsaved()).
    bool hasWorkToSave() const { return m_workToSave > 0 || isLibraryUnsaved(); }
    // The last save of the library failed and none asked for after it has succeeded: the store
    // lacks changes that the library shows. False while saving is off for the run, and once the
    // user chose to quit without saving.
    bool isLibraryUnsaved() const { return m_failedSave != 0 && !m_storeWritesBlocked && !m_quitUnsaved; }
    // Why the last failed save failed, in the interface language; empty when none failed.
    const QString &saveFailureCause() const { return m_saveFailureCause; }
    // The service messages that stand in saveFailureCause.
    const ServiceMessages &saveFailureServiceMessages() const { return m_saveFailureServiceMessages; }
    // The application is about to quit: a tag-edit run writes no further file once the one it
    // is writing is done, and what was done is saved; an unsaved library is saved once more.
    // readyToQuit() follows, on a later turn, once no such work is left and the library is
    // saved; the status line says the library is being saved meanwhile. When the library
    // still cannot be saved, quitSaveFailed() follows instead and the quit waits for the
    // user's answer: quitWithoutSaving() or cancelQuit().
    void prepareToQuit();
    bool isQuitting() const { return m_quitting; }
    // The user stays after a quit that could not save the library: the run goes on, the library
    // still unsaved (the next change or quit tries again).
    void cancelQuit();
    // The user quits although the library could not be saved: readyToQuit() follows.
    void quitWithoutSaving();

    // --- auto-import ---
    void setAutoImport(bool enabled);
    void chooseAutoImportFolder();

    // --- folders ---
    void deleteFolder(const QUrl &url, bool moveToTrash);
    // onDisk false: an in-application name; true: the folder is renamed on disk.
    void renameFolder(const QUrl &url, const QString &newName, bool onDisk);

    // --- selection, removal, trash ---
    void toggleSelection(const QUuid &id);
    void selectRange(std::optional<QUuid> anchor, const QUuid &clicked, const LibraryRows &shown);
    void selectAll(const LibraryRows &shown);
    void selectNextTrack();
    void selectPreviousTrack();
    void removeSelectedTracks();
    void moveTrackToTrash(const QUuid &id);

signals:
    void selectedSectionChanged();
    void inspectorTabChanged();
    void libraryChanged();
    void duplicateGroupsChanged();
    // The selection or its anchor.
    void selectionChanged();
    void playbackRequested(std::optional<QUuid> id);
    void playbackToggleRequested();
    void metadataEditDraftChanged();
    // isImporterPresented, isArtworkImporterPresented, isDeleteConfirmationPresented.
    void presentationChanged();
    // The five busy flags (and so isLibraryProcessing).
    void busyChanged();
    // folderToDelete, showingDeleteAlert, folderToRename, showingRenameSheet, newFolderName.
    void folderDialogsChanged();
    void libraryStatusChanged();
    // isLibraryErrorPresented and libraryErrorMessage.
    void libraryErrorChanged();
    void folderAliasesChanged();
    void autoImportChanged();
    // A run of the import flow reached its end (on any path).
    void importFinished();
    // A save started by the view model finished; true when the store saved it.
    void librarySaved(bool saved);
    // After prepareToQuit(): nothing is left that must be saved before the process ends.
    void readyToQuit();
    // After prepareToQuit(): the work has ended, but the library could not be saved, also when
    // tried once more; cause as saveFailureCause(). The user is to be asked.
    void quitSaveFailed(const QString &cause);

private:
    void startRestore();
    QCoro::Task<> restorePersistedLibrary();
    QCoro::Task<bool> persistLibrary();
    void persistInBackground();
    // After a successful save: removes the covers of the cache's naming that neither the saved
    // tracks nor the library in memory name and that were written before quietSince.
    void sweepUnnamedArtwork(const QList<AudioFile> &saved, const QDateTime &quietSince);
    void presentLibraryError(const QString &message, ServiceMessages serviceMessages = {});
    void restoreAutoImport();
    // Watches and scans the folder of the stored choice, resolved.
    void armRestoredAutoImport(const qv::BookmarkResolution &resolved);
    void beginWatching(const QUrl &url);
    void handleWatchedFolderChange();
    void setAutoImportState(std::optional<QUrl> folder, bool enabled);
    // One scan of the watched folder; a change-started one handles a change that came meanwhile.
    // A change-started or quiet one says nothing on the status line until it finds a new file.
    QCoro::Task<> scanWatchedFolder(QUrl folder, bool changeStarted, bool quiet = false);
    void startWatchedFolderScan(const QUrl &folder, bool changeStarted, bool quiet = false);
    void scanPendingChangeWhenIdle();
    // quietUntilFound: a rescan of the watched folder after a change there says nothing on the
    // status line until it has found a new file, so a change that adds nothing (a file edited or
    // deleted) leaves the line as it is.
    QCoro::Task<> scanAndAdd(QList<QUrl> urls, bool quietUntilFound = false);
    // One run of scanAndAdd: its state and its steps (AppViewModelImport.cpp).
    class ImportRun;
    void startImport(QList<QUrl> urls);
    void removeFolderFromLibrary(const QUrl &url);
    // Tag edits (AppViewModelTagEdit.cpp).
    QCoro::Task<> loadArtwork(QUrl url);
    QCoro::Task<> applyMetadataEdits();
    // One run of applyMetadataEdits: its state and its steps.
    class TagEditRun;
    // False, with an alert, while this run cannot save the library.
    bool checkTagSaveCanBeKept();
    // Puts the given tag records into the tracks of those identifiers that are still there.
    void mergeMetadata(const QHash<QUuid, AudioMetadata> &records);

    // Holds the quit back while it lives (see hasWorkToSave()).
    class WorkToSave {
    public:
        explicit WorkToSave(AppViewModel *model);
        ~WorkToSave();
        WorkToSave(const WorkToSave &) = delete;
        WorkToSave &operator=(const WorkToSave &) = delete;

    private:
        QPointer<AppViewModel> m_model;
    };
    void workToSaveEnded();
    // Decides the quit once no work is left: retry an unsaved library once, ask, or go.
    void finishQuitWhenIdle();
    // The failed save's cause in the interface language.
    static QString saveFailureCauseOf(std::exception_ptr failure, ServiceMessages &serviceMessages);

    void assignLibrary(QList<AudioFile> library, bool changed);
    void setDuplicateGroups(QList<DuplicateGroup> groups);
    // Stores the groups and, unless they are the same as the held ones, emits the change.
    void applyDuplicateGroups(QList<DuplicateGroup> groups, bool same);
    void recomputeDuplicateGroups();
    // The groups of the request of that number, found on the worker, with the records of the
    // library as it is when they land.
    QCoro::Task<> findDuplicateGroups(quint64 generation);
    // Work that copied the library (each copy of a large one is tens of megabytes) has ended:
    // once the library has stayed quiet for the delay, the heaps' free memory goes back to the
    // system on the worker. The allocator keeps what is freed for reuse (see
    // keepLargeBlocksInHeap), so without this an import's or a rescan's copies stay resident.
    void returnFreeMemoryWhenQuiet();
    void returnFreeMemoryIfQuiet();
    void returnFreeMemoryNow();
    void setBusy(bool AppViewModel::*flag, bool value);
    void setStatus(const QString &message, LibraryStatus::Severity severity, ServiceMessages serviceMessages = {});
    void applySelection(const qv::TrackSelection &selection) { setSelection(selection.selected, selection.anchor); }
    qv::TrackSelection currentSelection() const { return {m_selectedAudioFileIDs, m_lastSelectedTrackID}; }
    void applyRemoval(qv::TrackRemoval removal);
    void forgetTrackBookmarks(const QSet<QUuid> &ids);
    static QString text(const char16_t *key);

    // Rebuilds the draft from the selection when the Metadata tab has come on screen or the
    // selected set changed while it is shown.
    void followSelectionWithDraft();

    using TrackLocations = LibraryState::TrackLocations;
    // Runs the change on the preparer and takes its result in (see LibraryState), then emits
    // libraryChanged() when the library changed. False when the view model went away meanwhile.
    QCoro::Task<bool> changeLibraryOffThread(LibraryState::LibraryChange change);

    // The plain fields (the observable ones are declared with their getters above).
    // Counts the changes that moved tracks to other URLs (a folder renamed on disk), so a run
    // that waited can tell whether its tracks may have moved.
    quint64 m_trackMoves = 0;
    QList<DuplicateGroup> m_duplicateGroups;
    QSet<QUuid> m_selectedAudioFileIDs;
    std::optional<QUuid> m_lastSelectedTrackID;
    std::optional<QUuid> m_requestedPlaybackTrackID;
    bool m_isRestoringLibrary = true;
    bool m_isScanningLibrary = false;
    bool m_isAnalyzingTechnicalMetadata = false;
    bool m_isReadingMetadata = false;
    bool m_isApplyingMetadataEdits = false;
    QHash<QString, QString> m_folderAliases;
    bool m_autoImportEnabled = false;
    std::optional<QUrl> m_autoImportFolderURL;
    std::unique_ptr<FolderWatcher> m_folderWatcher;
    bool m_autoImportScopeHeld = false;
    bool m_autoImportRescanPending = false;
    // Counts the user's auto-import choices, so a late re-arm of the stored one gives way.
    quint64 m_autoImportChoices = 0;
    // Counts the lines setStatus has shown: lets a run tell whether someone else wrote meanwhile.
    quint64 m_statusSerial = 0;
    AppViewModelServices m_services;
    QList<QByteArray> m_sourceBookmarks;
    qv::PackedBookmarks m_trackBookmarks;

    QSet<QUuid> m_tracksWithPendingTags;
    // The selected set the draft was last built from while the Metadata tab is shown; none while
    // the tab is not shown.
    std::optional<QSet<QUuid>> m_draftSelection;
    // Numbers the duplicate-group requests; only the latest one's result is kept.
    quint64 m_duplicateGeneration = 0;
    bool m_duplicateGroupsPending = false;
    // Counts the selection requests, so an off-thread select-all gives way to a newer one.
    quint64 m_selectionRequests = 0;
    // From this many tracks, searches, select-all and removals run off the main thread.
    qsizetype m_offThreadFrom = 20000;
    // Set once the restore's load failed: this run must not overwrite the saved library it
    // could not read. Also set when the saved library can be read but not written.
    bool m_storeWritesBlocked = false;
    // Saved tracks whose file was not found at the start (a drive not mounted): not shown, but
    // saved again as they were, so the next start tries them once more.
    QList<PersistedLibraryTrack> m_unavailableTracks;
    int m_workToSave = 0;
    bool m_quitting = false;
    // Numbers the saves asked for; the number of the latest failed one that no later save has
    // made good (0: none), and its cause.
    quint64 m_saveRequests = 0;
    quint64 m_failedSave = 0;
    QString m_saveFailureCause;
    ServiceMessages m_saveFailureServiceMessages;
    ServiceMessages m_libraryErrorServiceMessages;
    // This quit has tried the unsaved library once more / asks the user about it now / the user
    // chose to quit without it.
    bool m_quitSaveRetried = false;
    bool m_quitAsking = false;
    bool m_quitUnsaved = false;
    std::chrono::milliseconds m_tagRunSaveInterval{1000};
    qsizetype m_tagRunMergeBatch = 256;
    QTimer m_memoryReturn;
    // The library, what is derived from it and the threads that work over it. Last, so that its
    // threads are done before the other members go.
    LibraryState m_state;
};

} // namespace qv
