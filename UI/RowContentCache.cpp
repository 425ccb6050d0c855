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

qint64 readFileSize(const QUrl &url)
{
    const QByteArray path = localPathBytes(url);
    struct stat st {};
    if (!path.isEmpty() && ::stat(path.constData(), &st) == 0)
        return qint64(st.st_size);
    return 0;
}

QImage readThumbnail(const QUrl &url)
{
    return downsampledImage(url, kMaxPixelSize);
}

qint64 fileSize(const QUrl &url)
{
    const QString key = urlText(url);
    auto &sizes = fileSizes();
    if (const auto it = sizes.constFind(key); it != sizes.constEnd())
        return *it;
    const qint64 size = readFileSize(url);
    sizes.insert(key, size);
    return size;
}

QImage thumbnail(const QUrl &url)
{
    const QString key = urlText(url);
    if (const QImage *hit = artworkCache().object(key))
        return *hit;
    QImage image = readThumbnail(url);
    if (image.isNull())
        return {};
    artworkCache().insert(key, new QImage(image));
    return image;
}

void clear()
{
    artworkCache().clear();
    fileSizes() = {};
    RowContentService::shared().forgetPending();
}

} // namespace qv::RowContentCache

namespace qv {

using namespace RowContentCache;

RowContentService &RowContentService::shared()
{
    static RowContentService service;
    return service;
}

RowContentService::RowContentService() : m_readers(fileReaders())
{
    // Two readers: a slow disk or a large cover holds one up, not every row.
    m_workers.setMaxThreadCount(2);
}

RowContentService::~RowContentService()
{
    // Reads still being handed over reach the pool first, so that clear() drops them too.
    qv::finishPoolHandovers();
    m_workers.clear();
    m_workers.waitForDone();
}

RowContentService::Readers RowContentService::fileReaders()
{
    return {&RowContentCache::readThumbnail, &RowContentCache::readFileSize};
}

void RowContentService::setReaders(Readers readers)
{
    m_readers = std::move(readers);
}

void RowContentService::forgetPending()
{
    ++m_generation;
    m_pendingThumbnails.clear();
    m_pendingSizes.clear();
}

template <typename Value>
void RowContentService::startRead(QSet<QString> &pending, const std::function<Value(const QUrl &)> &read,
                                  const QUrl &url, const QString &key,
                                  void (RowContentService::*deliver)(quint64, const QString &, const Value &))
{
    if (pending.contains(key))
        return;
    pending.insert(key);
    const quint64 generation = m_generation;
    // The service outlives its workers (its destructor waits for them), and a result handed
    // in after it is gone is dropped with its event.
    qv::startOn(m_workers, [this, read, url, key, generation, deliver] {
        const Value value = read(url);
        QMetaObject::invokeMethod(
            this, [this, key, generation, value, deliver] { (this->*deliver)(generation, key, value); },
            Qt::QueuedConnection);
    });
}

QImage RowContentService::thumbnail(const QUrl &artwork)
{
    const QString key = urlText(artwork);
    if (const QImage *hit = artworkCache().object(key))
        return *hit;
    startRead(m_pendingThumbnails, m_readers.thumbnail, artwork, key, &RowContentService::deliverThumbnail);
    return {};
}

std::optional<qint64> RowContentService::fileSize(const TrackUrl &file)
{
    // Asked for every shown row on every paint: the held URL's text, without a QUrl.
    const QString key = file.text();
    auto &sizes = fileSizes();
    if (const auto it = sizes.constFind(key); it != sizes.constEnd())
        return *it;
    if (!m_pendingSizes.contains(key))
        startRead(m_pendingSizes, m_readers.fileSize, file.toUrl(), key, &RowContentService::deliverFileSize);
    return std::nullopt;
}

void RowContentService::deliverThumbnail(quint64 generation, const QString &key, const QImage &image)
{
    if (generation != m_generation)
        return;
    m_pendingThumbnails.remove(key);
    if (image.isNull())
        return;
    artworkCache().insert(key, new QImage(image));
    emit thumbnailReady(key);
}

void RowContentService::deliverFileSize(quint64 generation, const QString &key, const qint64 &size)
{
    if (generation != m_generation)
        return;
    m_pendingSizes.remove(key);
    fileSizes().insert(key, size);
    emit fileSizeReady(key);
}

} // namespace qv
