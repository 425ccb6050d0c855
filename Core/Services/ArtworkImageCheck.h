#pragma once

#include <QByteArray>
#include <QString>

namespace qv {

// The largest artwork the application takes from a drop or the artwork importer. Every selected
// file gets a copy, so a huge file would be multiplied across the whole selection.
inline constexpr qint64 maxArtworkBytes = 50LL * 1024 * 1024;

// True when the bytes are an image that Qt can decode and not larger than maxArtworkBytes.
// Anything else would be written into the audio files as a picture that no player can show.
bool isAcceptableArtworkData(const QByteArray &bytes);

// The same check for a local file, reading it only when its size is within the limit.
// The bytes are returned on success, an empty array otherwise.
QByteArray readAcceptableArtworkFile(const QString &path);

} // namespace qv
