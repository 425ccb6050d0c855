#include "App/AppViewModel.h"

#include "Core/Services/FolderWatcher.h"
#include "Platform/Async.h"
#include "Platform/Bookmark.h"
#include "Platform/FileUrl.h"
#include "Platform/UserDefaults.h"
#include "Core/Localization/Localization.h"

#include <QPointer>
#include <QTimer>

namespace qv {

// Auto-import: the watched folder, its stored choice and the scans its changes start.

namespace {

const QString enabledKey = QStringLiteral("autoImportEnabled");
const QString bookmarkKey = QStringLiteral("autoImportBookmark");

QString scopePath(const QUrl &url)
{
    return qv::displayPath(url);
}

} // namespace

void AppViewModel::setAutoImportState(std::optional<QUrl> folder, bool enabled)
{
    if (sameFieldValue(m_autoImportFolderURL, folder) && enabled == m_autoImportEnabled)
        return;
    m_autoImportFolderURL = std::move(folder);
    m_autoImportEnabled = enabled;
    emit autoImportChanged();
}

void AppViewModel::restoreAutoImport()
{
    qv::UserDefaults &defaults = *m_services.userDefaults;
    // Absent, or anything but a stored boolean, counts as off.
    if (!defaults.boolean(enabledKey).value_or(false))
        return;
    const std::optional<QByteArray> bookmark = defaults.data(bookmarkKey);
    if (!bookmark)
        return;
    // A stale bookmark still names the folder where it is now; it is used as it is and the
    // stored one is left alone. A folder still at its stored path is found at once; one that
    // is not may take a walk of many folders to find, which runs on a pool thread, and the
    // choice is re-armed when it ends unless the user chose meanwhile.
    if (const std::optional<qv::BookmarkResolution> here = qv::resolveBookmarkAtStoredPath(*bookmark)) {
        armRestoredAutoImport(*here);
        return;
    }
    const quint64 choices = m_autoImportChoices;
    qv::startGuarded(this, [this, bookmark = *bookmark, choices]() -> QCoro::Task<> {
        QPointer<AppViewModel> self(this);
        auto resolving = qv::runOn(qv::fileIoPool(), [bookmark] { return qv::resolveBookmark(bookmark); });
        const std::optional<qv::BookmarkResolution> resolved = co_await std::move(resolving);
        if (!self || !resolved || choices != m_autoImportChoices)
            co_return;
        armRestoredAutoImport(*resolved);
    });
}

void AppViewModel::armRestoredAutoImport(const qv::BookmarkResolution &resolved)
{
    if (resolved.pathBytes.isEmpty())
        return;
    const QUrl folder = qv::fileUrlFromPathBytes(resolved.pathBytes);
    beginWatching(folder);
    setAutoImportState(folder, true);
    // The restore's line counts the tracks of drives that are away: the start's scan leaves it
    // on screen unless it finds something new.
    startWatchedFolderScan(folder, false, !m_unavailableTracks.isEmpty());
}

void AppViewModel::chooseAutoImportFolder()
{
    qv::assertMainThread("AppViewModel::chooseAutoImportFolder");
    // The chooser does not block: the choice is taken when it has closed, if the model is still there.
    m_services.fileChooser->chooseFolder(text(u"Выбрать"), [self = QPointer<AppViewModel>(this)](std::optional<QUrl> chosen) {
        // Only a local folder can be watched and scanned; anything else counts as no answer.
        if (!self || !chosen || !chosen->isLocalFile())
            return;
        const QUrl folder = *chosen;
        ++self->m_autoImportChoices;
        qv::UserDefaults &defaults = *self->m_services.userDefaults;
        // Without a bookmark the folder is still watched for this run; the stored choice stays.
        if (const std::optional<QByteArray> bookmark = qv::makeBookmarkOfPathBytes(qv::localPathBytes(folder)))
            defaults.setData(bookmarkKey, *bookmark);
        self->beginWatching(folder);
        self->setAutoImportState(folder, true);
        defaults.setBool(enabledKey, true);
        self->startWatchedFolderScan(folder, false);
    });
}

void AppViewModel::setAutoImport(bool enabled)
{
    qv::assertMainThread("AppViewModel::setAutoImport");
    ++m_autoImportChoices;
    qv::UserDefaults &defaults = *m_services.userDefaults;
    if (enabled) {
        if (!m_autoImportFolderURL) {
            chooseAutoImportFolder();
            return;
        }
        // The folder known in memory is used; the bookmark is not resolved again.
        const QUrl folder = *m_autoImportFolderURL;
        setAutoImportState(folder, true);
        defaults.setBool(enabledKey, true);
        beginWatching(folder);
        startWatchedFolderScan(folder, false);
        return;
    }
    setAutoImportState(m_autoImportFolderURL, false);
    defaults.setBool(enabledKey, false);
    m_folderWatcher->stop();
    if (m_autoImportScopeHeld && m_autoImportFolderURL)
        qv::stopAccessingSecurityScopedResource(scopePath(*m_autoImportFolderURL));
    m_autoImportScopeHeld = false;
}

void AppViewModel::beginWatching(const QUrl &url)
{
    m_folderWatcher->stop();
    // The folder field still names the folder watched so far: its callers set the new one only
    // after this returns, so the scope closed here is the one the previous watch opened.
    if (m_autoImportScopeHeld && m_autoImportFolderURL)
        qv::stopAccessingSecurityScopedResource(scopePath(*m_autoImportFolderURL));
    m_autoImportScopeHeld = qv::startAccessingSecurityScopedResource(scopePath(url));
    // Every new watch starts with a scan of the whole folder, which covers any change that
    // was waiting for the library to become idle.
    m_autoImportRescanPending = false;
    QPointer<AppViewModel> self(this);
    m_folderWatcher->start(url, [self] {
        if (self)
            QTimer::singleShot(0, self, [self] {
                if (self)
                    self->handleWatchedFolderChange();
            });
    });
}

void AppViewModel::handleWatchedFolderChange()
{
    if (!m_autoImportEnabled || !m_autoImportFolderURL)
        return;
    if (isLibraryProcessing()) {
        m_autoImportRescanPending = true;
        return;
    }
    m_autoImportRescanPending = false;
    startWatchedFolderScan(*m_autoImportFolderURL, true);
}

void AppViewModel::scanPendingChangeWhenIdle()
{
    // A change that found the library busy would otherwise wait for the next change in the
    // folder: once nothing is busy any more it gets its one scan. Checked again on the next
    // turn, since an import switches from one busy step to the next within one turn.
    if (!m_autoImportRescanPending || !m_autoImportEnabled || isLibraryProcessing())
        return;
    QTimer::singleShot(0, this, [this] {
        if (m_autoImportRescanPending)
            handleWatchedFolderChange();
    });
}

void AppViewModel::startWatchedFolderScan(const QUrl &folder, bool changeStarted, bool quiet)
{
    qv::startGuarded(this, [this, folder, changeStarted, quiet] { return scanWatchedFolder(folder, changeStarted, quiet); });
}

QCoro::Task<> AppViewModel::scanWatchedFolder(QUrl folder, bool changeStarted, bool quiet)
{
    QPointer<AppViewModel> self(this);
    auto scan = scanAndAdd(QList<QUrl>{folder}, changeStarted || quiet);
    co_await std::move(scan);
    if (self && changeStarted && m_autoImportRescanPending)
        handleWatchedFolderChange();
}

} // namespace qv
