#pragma once

#include <QList>
#include <QUrl>

#include <functional>

namespace qv {

// Asks the desktop's file manager to show the given files, each selected in its folder. The
// screens hold one of these, so tests put a recording fake in place of the desktop.
using RevealInFileManager = std::function<void(const QList<QUrl> &urls)>;

// The freedesktop file-manager interface (`org.freedesktop.FileManager1.ShowItems`) with every
// URL in one call. The call does not wait for an answer; when the session has no such file
// manager (or the call fails), each distinct parent folder is opened with the desktop's default
// handler instead. Nothing is checked on disk: the file manager shows what it can.
void revealInSystemFileManager(const QList<QUrl> &urls);

// The folders the fallback opens: the parent folder of each URL, without repeats, in order.
QList<QUrl> revealFallbackFolders(const QList<QUrl> &urls);

// The reveal the screens call: the desktop's, or the one a test installed. Main thread only.
void revealInFileManager(const QList<QUrl> &urls);

// Replaces the reveal of revealInFileManager (tests); an empty function restores the desktop's.
using FileManagerRevealer = RevealInFileManager;
void setFileManagerRevealer(FileManagerRevealer revealer);

} // namespace qv
