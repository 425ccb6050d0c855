#pragma once

#include <QList>
#include <QUrl>

#include <functional>

namespace qv {

// Shows files selected in the desktop's file manager: all of them in one request to the
// freedesktop FileManager1 service, or, when no file manager answers, the first file's folder
// opened by the desktop. Main thread only.
void revealInFileManager(const QList<QUrl> &files);

// Replaces the reveal (tests); an empty function restores the desktop's.
using FileManagerRevealer = std::function<void(const QList<QUrl> &)>;
void setFileManagerRevealer(FileManagerRevealer revealer);

} // namespace qv
