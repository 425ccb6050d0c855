#pragma once

#include <QImage>
#include <QUrl>

namespace qv::RowContentCache {

// Process-wide caches of the track rows, main thread only. Keys are the URLs' text forms
// (urlText), so two spellings of one path are two entries.

// The size in bytes of the file at a file URL; 0 when it cannot be read. Every answer, 0
// included, is kept until clear().
qint64 fileSize(const QUrl &url);

// A thumbnail of the artwork image at a file URL: decoded from the full image with its
// orientation applied, the longer side at most 96 pixels. Up to 512 are kept; a file that
// cannot be read or decoded gives a null image and is tried again next time.
QImage thumbnail(const QUrl &url);

// Forgets every thumbnail and every size.
void clear();

} // namespace qv::RowContentCache
