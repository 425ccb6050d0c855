#pragma once

#include "Platform/Errors.h"

#include <QByteArray>
#include <QString>
#include <QUrl>
#include <QUuid>

#include <qcoro/qcorotask.h>

#include <memory>
#include <optional>
#include <stdexcept>

namespace qv {
class SerialExecutor;

// A store that failed; what() is the file system's reason, with the path.
class ArtworkStoreError : public qv::ServiceError {
public:
    explicit ArtworkStoreError(const qv::ServiceMessage &message) : qv::ServiceError(qv::ErrorKind::fileSystem, message) {}
};

// A chosen image that cannot be taken; what() says why, with the path.
class ArtworkReadError : public qv::ServiceError {
public:
    explicit ArtworkReadError(const qv::ServiceMessage &message) : qv::ServiceError(qv::ErrorKind::fileSystem, message) {}
};

// Cover images, one file per track, named by the track's identifier. Calls run one at a time
// on the cache's own thread. Several caches may share a folder: every write replaces its
// file atomically, so the last finished write wins and no reader sees half an image.
class ArtworkCache {
public:
    // Without a folder, the "Artwork" folder beside the library store. Nothing is created here.
    explicit ArtworkCache(std::optional<QString> directory = std::nullopt);
    ~ArtworkCache();
    ArtworkCache(const ArtworkCache &) = delete;
    ArtworkCache &operator=(const ArtworkCache &) = delete;

    QString directoryPath() const { return m_directory; }

    // Writes the bytes (any bytes, image or not) as <UUID>.<ext> and gives the file's URL.
    // Throws ArtworkStoreError when the folder cannot be made or the file cannot be written;
    // the earlier file of that name is then unchanged.
    QCoro::Task<QUrl> store(QByteArray data, QUuid id);

    // The same store on the calling thread, for work already off the main thread (the tag
    // reader's workers). Safe from any thread: it touches only the file named by the id, and
    // the rename makes concurrent writes of one name end with one whole file.
    // Throws ArtworkStoreError like store().
    QUrl storeBlocking(const QByteArray &data, const QUuid &id) const;

    // The whole content of a chosen image file, read on the cache's thread. Only a local
    // regular file that decodes as an image of at most 50 MB is taken: anything else would be
    // copied into every selected track as a picture that no player shows. Throws
    // ArtworkReadError otherwise.
    QCoro::Task<QByteArray> loadImageData(QUrl url);

    struct LoadOutcome {
        QByteArray bytes;
        QString error; // the failure's English text; empty on success
        std::optional<qv::ServiceMessage> failure = std::nullopt;
    };
    // The read itself, on the calling thread.
    static LoadOutcome loadNow(const QUrl &url);

    // "png", "jpg", "gif" by the first bytes, else "img".
    static QString fileExtension(const QByteArray &data);

    struct StoreOutcome {
        QUrl url;
        QString error; // the failure's English text; empty on success
        std::optional<qv::ServiceMessage> failure = std::nullopt;
    };
    // The store itself, on the calling thread.
    static StoreOutcome storeNow(const QString &directory, const QByteArray &data, const QUuid &id);

private:
    QString m_directory;
    std::unique_ptr<qv::SerialExecutor> m_executor;
};

} // namespace qv
