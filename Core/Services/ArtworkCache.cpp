#include "Core/Services/ArtworkCache.h"

#include "Core/Services/ArtworkImageCheck.h"
#include "Platform/Async.h"
#include "Platform/Bookmark.h"
#include "Platform/FileReplace.h"
#include "Platform/FileUrl.h"
#include "Platform/Paths.h"

#include <QFile>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace qv {

namespace {

QString reason(int error)
{
    return QString::fromLocal8Bit(std::strerror(error));
}

// mkdir -p that keeps the failing errno.
int makeFolders(const QByteArray &path)
{
    struct stat info {};
    if (::stat(path.constData(), &info) == 0)
        return S_ISDIR(info.st_mode) ? 0 : ENOTDIR;
    const qsizetype slash = path.lastIndexOf('/');
    if (slash > 0) {
        if (const int error = makeFolders(path.left(slash)))
            return error;
    }
    if (::mkdir(path.constData(), 0777) == 0 || errno == EEXIST) {
        if (::stat(path.constData(), &info) == 0 && S_ISDIR(info.st_mode))
            return 0;
        return ENOTDIR;
    }
    return errno;
}

} // namespace

ArtworkCache::ArtworkCache(std::optional<QString> directory)
    : m_directory(directory ? qv::standardizedPath(*directory) : qv::artworkFolder())
    , m_executor(std::make_unique<qv::SerialExecutor>())
{
}

ArtworkCache::~ArtworkCache()
{
    m_executor->waitForDone();
}

QString ArtworkCache::fileExtension(const QByteArray &data)
{
    const QByteArray head = data.left(8);
    if (head.startsWith("\x89PNG"))
        return QStringLiteral("png");
    if (head.startsWith("\xFF\xD8\xFF"))
        return QStringLiteral("jpg");
    if (head.startsWith("GIF8"))
        return QStringLiteral("gif");
    return QStringLiteral("img");
}

ArtworkCache::StoreOutcome ArtworkCache::storeNow(const QString &directory, const QByteArray &data,
                                                  const QUuid &id)
{
    const QByteArray folder = QFile::encodeName(directory);
    if (const int error = makeFolders(folder))
        return {{}, QStringLiteral("Could not create the folder “%1”: %2").arg(directory, reason(error))};

    const QString name = id.toString(QUuid::WithoutBraces).toUpper() + u'.' + fileExtension(data);
    const QString target = directory + u'/' + name;
    // Written beside the target and renamed over it: readers see the old image or the new
    // one, never a part. No fsync: a lost cover after a power cut is read again from the
    // audio file, and an import of thousands of covers must not wait on the disk for each.
    try {
        qv::replaceFileContents(target, data, {.flush = false});
    } catch (const qv::FileOperationError &e) {
        return {{}, QStringLiteral("Could not write “%1”: %2").arg(target, reason(e.code()))};
    }
    return {QUrl::fromLocalFile(target), {}};
}

QUrl ArtworkCache::storeBlocking(const QByteArray &data, const QUuid &id) const
{
    StoreOutcome outcome = storeNow(m_directory, data, id);
    if (!outcome.error.isEmpty())
        throw ArtworkStoreError(outcome.error.toStdString());
    return outcome.url;
}

QCoro::Task<QUrl> ArtworkCache::store(QByteArray data, QUuid id)
{
    const QString directory = m_directory;
    auto writing = qv::runOn(*m_executor, [directory, data, id] { return storeNow(directory, data, id); });
    StoreOutcome outcome = co_await std::move(writing);
    if (!outcome.error.isEmpty())
        throw ArtworkStoreError(outcome.error.toStdString());
    co_return outcome.url;
}

ArtworkCache::LoadOutcome ArtworkCache::loadNow(const QUrl &url)
{
    if (!url.isLocalFile())
        return {{}, QStringLiteral("Could not read “%1”: %2").arg(url.toDisplayString(), reason(ENOENT))};
    const QByteArray pathBytes = qv::localPathBytes(url);
    const QString path = QFile::decodeName(pathBytes);
    const bool scoped = qv::startAccessingSecurityScopedResource(path);
    const auto readFailure = [&]() -> QString {
        struct stat info {};
        if (::stat(pathBytes.constData(), &info) != 0)
            return QStringLiteral("Could not read “%1”: %2").arg(path, reason(errno));
        if (S_ISDIR(info.st_mode))
            return QStringLiteral("Could not read “%1”: %2").arg(path, reason(EISDIR));
        if (!S_ISREG(info.st_mode))
            return QStringLiteral("Could not read “%1”: it is not a regular file.").arg(path);
        if (info.st_size > qv::maxArtworkBytes)
            return QStringLiteral("Could not use “%1” as artwork: the file is larger than 50 MB.").arg(path);
        const int fd = ::open(pathBytes.constData(), O_RDONLY | O_CLOEXEC);
        if (fd < 0)
            return QStringLiteral("Could not read “%1”: %2").arg(path, reason(errno));
        ::close(fd);
        return {};
    };
    LoadOutcome outcome;
    QString failure = readFailure();
    if (failure.isEmpty()) {
        outcome.bytes = qv::readAcceptableArtworkFile(path);
        if (outcome.bytes.isEmpty())
            failure = QStringLiteral("Could not use “%1” as artwork: the file is not an image that can be shown.")
                          .arg(path);
    }
    if (scoped)
        qv::stopAccessingSecurityScopedResource(path);
    outcome.error = failure;
    if (!failure.isEmpty())
        outcome.bytes.clear();
    return outcome;
}

QCoro::Task<QByteArray> ArtworkCache::loadImageData(QUrl url)
{
    auto reading = qv::runOn(*m_executor, [url] { return loadNow(url); });
    LoadOutcome outcome = co_await std::move(reading);
    if (!outcome.error.isEmpty())
        throw ArtworkReadError(outcome.error.toStdString());
    co_return outcome.bytes;
}

} // namespace qv
