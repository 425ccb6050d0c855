#pragma once

#include "Platform/Async.h"
#include "Platform/TrackUrl.h"

#include <QByteArray>
#include <QHash>
#include <QImage>
#include <QObject>
#include <QPointer>
#include <QSet>
#include <QSize>
#include <QThreadPool>
#include <QUrl>

#include <functional>
#include <optional>
#include <utility>

namespace qv {

// Where a cover's picture comes from: an image file, or bytes held in memory (artwork that is
// not written yet). A cover is decoded as its view always showed it: turned upright by its
// orientation tag or as stored, and, with a limit, not at all from a larger file.
struct CoverSource {
    QUrl file;
    QByteArray data;
    bool upright = true;
    qint64 byteLimit = 0; // 0: any size

    static CoverSource ofFile(QUrl file, bool upright = true, qint64 byteLimit = 0)
    {
        CoverSource source;
        source.file = std::move(file);
        source.upright = upright;
        source.byteLimit = byteLimit;
        return source;
    }
    static CoverSource ofData(QByteArray data, bool upright)
    {
        CoverSource source;
        source.data = std::move(data);
        source.upright = upright;
        return source;
    }
};

} // namespace qv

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
// A cover at the smallest size that still fills `fill` (never enlarged; no size: as stored), or a
// null image when it cannot be read or decoded. Any thread may run it.
QImage readCover(const CoverSource &source, QSize fill);

} // namespace qv::RowContentCache

namespace qv {

// The one place pictures and sizes are read for the screens: the row thumbnails and sizes, and the
// covers of the player bar, the inspector and the artwork well. Nothing here touches the file
// system on the main thread. A row lookup answers from the caches; what is missing is read on a
// worker thread (once, however often it is asked for meanwhile), kept in the caches on the main
// thread, and announced by its key (urlText) so that only the rows showing it are painted again.
// A cover is decoded on a worker for the view that asks and handed to it on the main thread.
// A picture file that cannot be decoded is remembered for failureMemoryMs: asking again within
// that time reads nothing (a file that was repaired is read once the time is up, or after clear()).
class RowContentService : public QObject {
    Q_OBJECT
public:
    struct Readers {
        std::function<QImage(const QUrl &)> thumbnail;
        std::function<qint64(const QUrl &)> fileSize;
    };
    using CoverReader = std::function<QImage(const CoverSource &, QSize)>;
    // Milliseconds on a clock that never goes back.
    using Clock = std::function<qint64()>;
    static constexpr qint64 failureMemoryMs = 60'000;

    static RowContentService &shared();
    ~RowContentService() override;

    // The cached thumbnail, or a null image while it is read (or when it cannot be).
    QImage thumbnail(const QUrl &artwork);
    // The cached size, or nothing while it is read.
    std::optional<qint64> fileSize(const TrackUrl &file);

    // Decodes the cover on a worker, scaled as readCover does, and calls `deliver` with it on the
    // main thread (a null image: it could not be decoded) unless `receiver` is gone by then.
    // False, and nothing is read or delivered, for a file that failed within failureMemoryMs.
    bool requestCover(const CoverSource &source, QSize fill, QObject *receiver,
                      std::function<void(const QImage &)> deliver);

    // Runs `work` on a worker and hands its value to `deliver` on the main thread, unless
    // `receiver` is gone by then: the road every read of this service takes back. Main thread
    // only, like every member here.
    template <typename Value>
    void runThenDeliver(std::function<Value()> work, QObject *receiver, std::function<void(const Value &)> deliver)
    {
        ++m_inFlight;
        // The service outlives its workers (its destructor waits for them), and a value handed
        // in after it is gone is dropped with its event.
        qv::startOn(m_workers, [this, work = std::move(work), guard = QPointer<QObject>(receiver),
                                deliver = std::move(deliver)] {
            Value value = work();
            QMetaObject::invokeMethod(
                this,
                [this, guard, deliver, value = std::move(value)] {
                    --m_inFlight;
                    if (guard)
                        deliver(value);
                },
                Qt::QueuedConnection);
        });
    }

    // What the workers run: the file readers of RowContentCache unless a test puts in others.
    void setReaders(Readers readers);
    static Readers fileReaders();
    void setCoverReader(CoverReader reader);
    // The clock that times the memory of failed decodes; a test puts in its own.
    void setClock(Clock clock);
    static Clock steadyClock();

    // No read is queued, running or waiting to be handed in.
    bool isIdle() const { return m_pendingThumbnails.isEmpty() && m_pendingSizes.isEmpty() && m_inFlight == 0; }

    // Forgets the reads in flight (their results are dropped) and the failed decodes; called by
    // RowContentCache::clear().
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
    // Whether the picture at the key failed within failureMemoryMs; an older failure is forgotten.
    bool failedRecently(const QString &key);
    void noteDecode(quint64 generation, const QString &key, bool decoded);

    Readers m_readers;
    CoverReader m_coverReader;
    Clock m_clock;
    QSet<QString> m_pendingThumbnails;
    QSet<QString> m_pendingSizes;
    // When each picture that could not be decoded failed, on m_clock.
    QHash<QString, qint64> m_failedAt;
    int m_inFlight = 0;
    quint64 m_generation = 0;
    qv::WorkerPool m_workers;
};

// The cover one view shows: it asks the shared service, and a decode that arrives after the view
// asked for another cover (or for none) is not handed in. A member of the receiving view.
class LatestCover {
public:
    // As RowContentService::requestCover.
    bool request(const CoverSource &source, QSize fill, QObject *receiver, std::function<void(const QImage &)> show)
    {
        const quint64 request = ++m_request;
        return RowContentService::shared().requestCover(
            source, fill, receiver, [this, request, show = std::move(show)](const QImage &image) {
                if (request == m_request)
                    show(image);
            });
    }
    // Whatever is still being decoded is not handed in.
    void drop() { ++m_request; }

private:
    quint64 m_request = 0;
};

} // namespace qv
