#include "UI/RowContentCache.h"

#include "Platform/FileUrl.h"

#include <QBuffer>
#include <QCache>
#include <QHash>
#include <QImageReader>

#include <sys/stat.h>

#include <cmath>
#include <cstdio>

namespace qv::RowContentCache {

namespace {

constexpr int kThumbnailLimit = 512;
constexpr int kMaxPixelSize = 96;

QCache<QString, QImage> &artworkCache()
{
    static QCache<QString, QImage> cache(kThumbnailLimit);
    return cache;
}

QHash<QString, qint64> &fileSizes()
{
    static QHash<QString, qint64> sizes;
    return sizes;
}

// Reads the bytes at the URL's exact path (file names need not be UTF-8).
QByteArray readFile(const QUrl &url)
{
    const QByteArray path = localPathBytes(url);
    if (path.isEmpty())
        return {};
    FILE *stream = std::fopen(path.constData(), "rb");
    if (!stream)
        return {};
    QByteArray bytes;
    char chunk[65536];
    size_t n = 0;
    while ((n = std::fread(chunk, 1, sizeof chunk, stream)) > 0)
        bytes.append(chunk, qsizetype(n));
    const bool failed = std::ferror(stream) != 0;
    std::fclose(stream);
    return failed ? QByteArray() : bytes;
}

QImage downsampledImage(const QUrl &url, int maxPixelSize)
{
    QByteArray bytes = readFile(url);
    if (bytes.isEmpty())
        return {};
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::ReadOnly);
    QImageReader reader(&buffer);
    reader.setAutoTransform(true);
    const QSize raw = reader.size();
    if (raw.isValid() && !raw.isEmpty()) {
        const int longer = std::max(raw.width(), raw.height());
        if (longer > maxPixelSize) {
            const double f = double(maxPixelSize) / double(longer);
            reader.setScaledSize(QSize(std::max(1, int(std::lround(raw.width() * f))),
                                       std::max(1, int(std::lround(raw.height() * f)))));
        }
    }
    QImage image = reader.read();
    if (image.isNull())
        return {};
    // A reader that cannot scale while decoding (or one that reported no size) is scaled here.
    if (std::max(image.width(), image.height()) > maxPixelSize)
        image = image.scaled(maxPixelSize, maxPixelSize, Qt::KeepAspectRatio, Qt::SmoothTransformation);
    return image;
}

} // namespace

qint64 fileSize(const QUrl &url)
{
    const QString key = urlText(url);
    auto &sizes = fileSizes();
    if (const auto it = sizes.constFind(key); it != sizes.constEnd())
        return *it;
    qint64 size = 0;
    const QByteArray path = localPathBytes(url);
    struct stat st {};
    if (!path.isEmpty() && ::stat(path.constData(), &st) == 0)
        size = qint64(st.st_size);
    sizes.insert(key, size);
    return size;
}

QImage thumbnail(const QUrl &url)
{
    const QString key = urlText(url);
    if (const QImage *hit = artworkCache().object(key))
        return *hit;
    QImage image = downsampledImage(url, kMaxPixelSize);
    if (image.isNull())
        return {};
    artworkCache().insert(key, new QImage(image));
    return image;
}

void clear()
{
    artworkCache().clear();
    fileSizes() = {};
}

} // namespace qv::RowContentCache
