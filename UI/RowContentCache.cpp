#include "UI/RowContentCache.h"

#include "Platform/FileUrl.h"

#include <QBuffer>
#include <QCache>
#include <QHash>
#include <QImageReader>

#include <sys/stat.h>

#include <chrono>
#include <cmath>
#include <cstdio>

namespace qv::RowContentCache {

namespace {

constexpr int kThumbnailLimit = 512;
constexpr int kMaxPixelSize = 96;
// Past this many remembered failures, the ones whose time is up are let go.
constexpr qsizetype kFailureLimit = 4096;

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

// The size of the file at the URL's exact path, or -1 when it cannot be read.
qint64 statSize(const QUrl &url)
{
    const QByteArray path = localPathBytes(url);
    struct stat st {};
    if (!path.isEmpty() && ::stat(path.constData(), &st) == 0)
        return qint64(st.st_size);
    return -1;
}

// The size a picture of `raw` pixels is decoded at so that it still fills `fill`: scaled down,
// aspect kept, the shorter side as the frame's; never enlarged.
QSize fillingSize(QSize raw, QSize fill)
{
    if (!raw.isValid() || raw.isEmpty() || !fill.isValid() || fill.isEmpty())
        return raw;
    const double f = std::max(double(fill.width()) / raw.width(), double(fill.height()) / raw.height());
    if (f >= 1)
        return raw;
    return QSize(std::max(1, int(std::ceil(raw.width() * f))), std::max(1, int(std::ceil(raw.height() * f))));
}

} // namespace

QImage readCover(const CoverSource &source, QSize fill)
{
    QByteArray bytes = source.data;
    if (bytes.isEmpty()) {
        if (source.byteLimit > 0 && statSize(source.file) > source.byteLimit)
            return {};
        bytes = readFile(source.file);
    }
    if (bytes.isEmpty() || (source.byteLimit > 0 && bytes.size() > source.byteLimit))
        return {};
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::ReadOnly);
    QImageReader reader(&buffer);
    reader.setAutoTransform(source.upright);
    // The reader scales the picture as it is stored; a quarter turn swaps the frame's sides.
    const bool turned = source.upright && reader.transformation().testFlag(QImageIOHandler::TransformationRotate90);
    const QSize target = fillingSize(reader.size(), turned ? fill.transposed() : fill);
    if (target.isValid() && target != reader.size())
        reader.setScaledSize(target);
    return reader.read();
}

qint64 readFileSize(const QUrl &url)
{
    return std::max<qint64>(statSize(url), 0);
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

RowContentService::RowContentService()
    : m_readers(fileReaders()), m_coverReader(&RowContentCache::readCover), m_clock(steadyClock())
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

void RowContentService::setCoverReader(CoverReader reader)
{
    m_coverReader = reader ? std::move(reader) : CoverReader(&RowContentCache::readCover);
}

RowContentService::Clock RowContentService::steadyClock()
{
    return [] {
        return qint64(std::chrono::duration_cast<std::chrono::milliseconds>(
                          std::chrono::steady_clock::now().time_since_epoch())
                          .count());
    };
}

void RowContentService::setClock(Clock clock)
{
    m_clock = clock ? std::move(clock) : steadyClock();
}

void RowContentService::forgetPending()
{
    ++m_generation;
    m_pendingThumbnails.clear();
    m_pendingSizes.clear();
    m_failedAt.clear();
}

bool RowContentService::failedRecently(const QString &key)
{
    const auto it = m_failedAt.constFind(key);
    if (it == m_failedAt.constEnd())
        return false;
    if (m_clock() - *it < failureMemoryMs)
        return true;
    m_failedAt.erase(it);
    return false;
}

void RowContentService::noteDecode(quint64 generation, const QString &key, bool decoded)
{
    // A read started before clear() says nothing about the files as they are now.
    if (generation != m_generation)
        return;
    if (decoded) {
        m_failedAt.remove(key);
        return;
    }
    const qint64 now = m_clock();
    // A library with many broken pictures does not keep every one it ever met.
    if (m_failedAt.size() >= kFailureLimit)
        m_failedAt.removeIf([now](QHash<QString, qint64>::iterator failure) {
            return now - failure.value() >= RowContentService::failureMemoryMs;
        });
    m_failedAt.insert(key, now);
}

bool RowContentService::requestCover(const CoverSource &source, QSize fill, QObject *receiver,
                                     std::function<void(const QImage &)> deliver)
{
    // Bytes in memory cannot change, so only files are remembered.
    const QString key = source.data.isEmpty() ? urlText(source.file) : QString();
    if (!key.isEmpty() && failedRecently(key))
        return false;
    const quint64 generation = m_generation;
    runThenDeliver<QImage>([read = m_coverReader, source, fill] { return read(source, fill); }, receiver,
                           [this, key, generation, deliver = std::move(deliver)](const QImage &image) {
                               if (!key.isEmpty())
                                   noteDecode(generation, key, !image.isNull());
                               deliver(image);
                           });
    return true;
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
    runThenDeliver<Value>([read, url] { return read(url); }, this,
                          [this, key, generation, deliver](const Value &value) { (this->*deliver)(generation, key, value); });
}

QImage RowContentService::thumbnail(const QUrl &artwork)
{
    const QString key = urlText(artwork);
    if (const QImage *hit = artworkCache().object(key))
        return *hit;
    if (failedRecently(key))
        return {};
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
    noteDecode(generation, key, !image.isNull());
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
