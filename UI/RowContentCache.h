#pragma once

#include "Platform/Async.h"
#include "Platform/TrackUrl.h"

#include <QImage>
#include <QObject>
#include <QSet>
#include <QThreadPool>
#include <QUrl>

#include <functional>
#include <optional>

namespace qv::RowContentCache {

// Process-wide caches of the track rows, main thread only. Keys are the URLs' text forms
// (urlText), so two spellings of one path are two entries.

// The size in bytes of the file at a file URL; 0 when it cannot be read. Every answer, 0
// included, is kept until clear(). Reads the file system on a miss: painting asks
// RowContentService instead.
qint64 fileSize(const QUrl &url);

// A thumbnail of the artwork image at a file URL: decoded from the full image with its
// orientation applied, the longer side at most 96 pixels. Up to 512 are kept; a file that
// cannot be read or decoded gives a null image and is tried again next time. Decodes on a
// miss: painting asks RowContentService instead.
QImage thumbnail(const QUrl &url);

// Forgets every thumbnail and every size; reads still running for the old entries are
// dropped when they end.
void clear();

// The uncached readers behind both caches; they touch only the file system, so any thread
// may run them.
QImage readThumbnail(const QUrl &url);
qint64 readFileSize(const QUrl &url);

} // namespace qv::RowContentCache

namespace qv {

// The painting side of the row caches. A lookup answers from the caches and never touches the
// file system; what is missing is read on a worker thread (once, however often it is asked
// for meanwhile), kept in the caches on the main thread, and announced by its key (urlText) so
// that only the rows showing it are painted again. A thumbnail that cannot be decoded is not
// announced and not kept: the next paint of its row asks again.
class RowContentService : public QObject {
    Q_OBJECT
public:
    struct Readers {
        std::function<QImage(const QUrl &)> thumbnail;
        std::function<qint64(const QUrl &)> fileSize;
    };

    static RowContentService &shared();
    ~RowContentService() override;

    // The cached thumbnail, or a null image while it is read (or when it cannot be).
    QImage thumbnail(const QUrl &artwork);
    // The cached size, or nothing while it is read.
    std::optional<qint64> fileSize(const TrackUrl &file);

    // What the workers run: the file readers of RowContentCache unless a test puts in others.
    void setReaders(Readers readers);
    static Readers fileReaders();

    // No read is queued, running or waiting to be handed in.
    bool isIdle() const { return m_pendingThumbnails.isEmpty() && m_pendingSizes.isEmpty(); }

    // Forgets the reads in flight (their results are dropped); called by RowContentCache::clear().
    void forgetPending();

signals:
    void thumbnailReady(const QString &artworkKey);
    void fileSizeReady(const QString &fileKey);

private:
    RowContentService();
    // Reads on a worker what no read is pending for yet, and hands the value in on this thread.
    template <typename Value>
    void startRead(QSet<QString> &pending, const std::function<Value(const QUrl &)> &read, const QUrl &url,
                   const QString &key, void (RowContentService::*deliver)(quint64, const QString &, const Value &));
    void deliverThumbnail(quint64 generation, const QString &key, const QImage &image);
    void deliverFileSize(quint64 generation, const QString &key, const qint64 &size);

    Readers m_readers;
    QSet<QString> m_pendingThumbnails;
    QSet<QString> m_pendingSizes;
    quint64 m_generation = 0;
    qv::WorkerPool m_workers;
};

} // namespace qv
