#pragma once

#include <QString>
#include <QStringList>
#include <QUrl>

// The file extensions the library accepts.
namespace qv::SupportedAudioFormat {

// Uniform type identifiers offered by the file importer, in order: audio, then folders.
const QStringList &importableContentTypes();
// True when the URL's path extension, lower-cased, is one of the nine supported ones.
bool isSupported(const QUrl &url);
// The same test on a file name or path.
bool isSupportedPath(const QString &path);

} // namespace qv::SupportedAudioFormat
