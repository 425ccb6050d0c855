/*
 * Reveals files through a replaceable function kept in a function-local static. Tests install one
 * with setFileManagerRevealer; when none is set, revealOnDesktop asks the session bus's
 * FileManager1 ShowItems to show all the files at once. If the bus is not connected, or the
 * asynchronous call ends in an error, it opens the first file's parent folder through
 * QDesktopServices.
 */
#include "Features/Library/FileManagerReveal.h"

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QDesktopServices>
#include <QFileInfo>
#include <QStringList>

namespace qv {

namespace {

FileManagerRevealer &installedRevealer()
{
    // Created on first use and shared by both public functions.
    static FileManagerRevealer revealer;
    return revealer;
}

void openFolderOf(const QUrl &file)
{
    QDesktopServices::openUrl(QUrl::fromLocalFile(QFileInfo(file.toLocalFile()).absolutePath()));
}

void revealOnDesktop(const QList<QUrl> &files)
{
    QStringList uris;
    for (const QUrl &url : files)
        uris.append(url.toString(QUrl::FullyEncoded));
    QDBusMessage call = QDBusMessage::createMethodCall(
        QStringLiteral("org.freedesktop.FileManager1"), QStringLiteral("/org/freedesktop/FileManager1"),
        QStringLiteral("org.freedesktop.FileManager1"), QStringLiteral("ShowItems"));
    // ShowItems takes the URI list and a startup id, which is sent empty here.
    call << uris << QString();
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected()) {
        openFolderOf(files.first());
        return;
    }
    // Parented to the application so it outlives this function; the finished handler deletes it
    // once the reply is in.
    auto *watcher = new QDBusPendingCallWatcher(bus.asyncCall(call), QCoreApplication::instance());
    // The first URL is copied for the handler, which runs after the files list has gone out of
    // scope.
    const QUrl first = files.first();
    QObject::connect(watcher, &QDBusPendingCallWatcher::finished, watcher, [first](QDBusPendingCallWatcher *w) {
        if (QDBusPendingReply<> reply = *w; reply.isError())
            openFolderOf(first);
        w->deleteLater();
    });
}

} // namespace

void revealInFileManager(const QList<QUrl> &files)
{
    // An empty list does nothing, which also keeps files.first() in revealOnDesktop from running
    // on an empty list.
    if (files.isEmpty())
        return;
    if (installedRevealer())
        installedRevealer()(files);
    else
        revealOnDesktop(files);
}

void setFileManagerRevealer(FileManagerRevealer revealer)
{
    installedRevealer() = std::move(revealer);
}

} // namespace qv
