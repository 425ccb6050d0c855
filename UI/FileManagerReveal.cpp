/*
 * Shows files in the desktop's file manager with one D-Bus ShowItems call on the session bus. If
 * there is no bus, or the call returns an error, it opens each distinct parent folder with the
 * default URL handler instead. revealInFileManager sends every reveal through one process-wide
 * function slot, which setFileManagerRevealer replaces; an empty slot means the D-Bus path. The
 * reply is handled later on the event loop by a watcher owned by the application object.
 */
#include "UI/FileManagerReveal.h"

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QDesktopServices>
#include <QFileInfo>
#include <QSet>
#include <QStringList>

#include <utility>

namespace qv {

namespace {

// A function-local static, created on first use and shared by the setter and revealInFileManager;
// it starts empty.
RevealInFileManager &installedRevealer()
{
    static RevealInFileManager revealer;
    return revealer;
}

void openFolders(const QList<QUrl> &urls)
{
    for (const QUrl &folder : revealFallbackFolders(urls))
        QDesktopServices::openUrl(folder);
}

} // namespace

QList<QUrl> revealFallbackFolders(const QList<QUrl> &urls)
{
    QList<QUrl> folders;
    QSet<QString> seen;
    for (const QUrl &url : urls) {
        if (!url.isLocalFile())
            continue;
        // absolutePath of a file is its containing folder: "/a/b/c.mp3" gives "/a/b". URLs that
        // are not local were skipped above, so a list of only remote URLs opens nothing.
        const QString folder = QFileInfo(url.toLocalFile()).absolutePath();
        // Keeps the order of first appearance: "/a/x", "/b/y", "/a/z" give "/a" then "/b".
        if (folder.isEmpty() || seen.contains(folder))
            continue;
        seen.insert(folder);
        folders.append(QUrl::fromLocalFile(folder));
    }
    return folders;
}

void revealInSystemFileManager(const QList<QUrl> &urls)
{
    if (urls.isEmpty())
        return;
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected()) {
        openFolders(urls);
        return;
    }
    QStringList uris;
    for (const QUrl &url : urls)
        uris << QString::fromUtf8(url.toEncoded());
    QDBusMessage call = QDBusMessage::createMethodCall(
        QStringLiteral("org.freedesktop.FileManager1"), QStringLiteral("/org/freedesktop/FileManager1"),
        QStringLiteral("org.freedesktop.FileManager1"), QStringLiteral("ShowItems"));
    // ShowItems takes the URI list and a startup-id string, which is passed empty here.
    call << uris << QString();
    // The answer is awaited on the event loop, never by blocking: a file manager that is slow
    // to start must not freeze the window.
    auto *watcher = new QDBusPendingCallWatcher(bus.asyncCall(call, 5000), QCoreApplication::instance());
    // urls is captured by value because the caller's list may be gone when the reply arrives.
    QObject::connect(watcher, &QDBusPendingCallWatcher::finished, watcher, [urls](QDBusPendingCallWatcher *w) {
        const QDBusPendingReply<> reply = *w;
        if (reply.isError())
            openFolders(urls);
        w->deleteLater();
    });
}

void revealInFileManager(const QList<QUrl> &urls)
{
    if (urls.isEmpty())
        return;
    // A std::function tests true only when it holds a target.
    if (installedRevealer())
        installedRevealer()(urls);
    else
        revealInSystemFileManager(urls);
}

void setFileManagerRevealer(FileManagerRevealer revealer)
{
    installedRevealer() = std::move(revealer);
}

} // namespace qv
