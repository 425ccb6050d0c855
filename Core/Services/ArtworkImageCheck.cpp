#include "Core/Services/ArtworkImageCheck.h"

#include <QBuffer>
#include <QFile>
#include <QFileInfo>
#include <QImageReader>

namespace qv {

bool isAcceptableArtworkData(const QByteArray &bytes)
{
    if (bytes.isEmpty() || bytes.size() > maxArtworkBytes)
        return false;
    QBuffer buffer;
    buffer.setData(bytes);
    if (!buffer.open(QIODevice::ReadOnly))
        return false;
    QImageReader reader(&buffer);
    // Decoding the whole image is the only reliable test: a valid header in front of garbage
    // passes canRead().
    return !reader.read().isNull();
}

QByteArray readAcceptableArtworkFile(const QString &path)
{
    const QFileInfo info(path);
    if (!info.isFile() || info.size() > maxArtworkBytes)
        return {};
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    QByteArray bytes = file.read(maxArtworkBytes + 1);
    return isAcceptableArtworkData(bytes) ? bytes : QByteArray();
}

} // namespace qv
