/*
 * Stores and reads cover image files. Each operation is a static function that works on the
 * calling thread and reports a failure as an outcome carrying a ServiceMessage instead of
 * throwing. The coroutine entry points send those functions to the cache's executor and turn a
 * failed outcome into ArtworkStoreError or ArtworkReadError. storeBlocking does the same
 * conversion without leaving the caller's thread.
 */
#include "Core/Services/ArtworkCache.h"

#include "Core/Services/ArtworkImageCheck.h"
#include "Platform/Async.h"
#include "Platform/Bookmark.h"
#include "Platform/FileIdentity.h"
#include "Platform/FileReplace.h"
#include "Platform/FileUrl.h"
#include "Platform/Paths.h"
#include "Platform/WorkFiles.h"

#include <QFile>

#include <cerrno>
#include <fcntl.h>
#include <unistd.h>

namespace qv {

namespace {

using Sentence = qv::ServiceMessage::Sentence;

qv::ServiceMessage failure(Sentence sentence, const QString &item, int error = 0)
{
    // The error defaults to 0 for failures with no errno behind them, such as notARegularFile or
    // artworkTooLarge.
    return {.sentence = sentence, .item = item, .systemError = error};
}

ArtworkCache::StoreOutcome storeFailure(const qv::ServiceMessage &message)
{
    // The failed outcome keeps an empty value, the message's English text and the message itself
    // in `failure`, which is the field callers test.
    return {{}, message.english(), message};
}

ArtworkCache::LoadOutcome loadFailure(const qv::ServiceMessage &message)
{
    return {{}, message.english(), message};
}

// mkdir -p that keeps the failing errno.
int makeFoldersError(const QByteArray &path)
{
    // Returns 0 on success or the FileOperationError's code, so storeNow can attach the errno
    // without a try block of its own.
    try {
        qv::makeFolders(path);
    } catch (const qv::FileOperationError &e) {
        return e.code();
    }
    return 0;
}

} // namespace

ArtworkCache::ArtworkCache(std::optional<QString> directory)
    : m_directory(directory ? qv::standardizedPath(*directory) : qv::artworkFolder())
    , m_executor(std::make_unique<qv::SerialExecutor>())
{
}

ArtworkCache::~ArtworkCache()
{
    // Blocks until work already sent to the executor has finished, so no queued store or load is
    // still running once the cache is destroyed.
    m_executor->waitForDone();
}

QString ArtworkCache::fileExtension(const QByteArray &data)
{
    // Only the first eight bytes are inspected; data shorter than a signature, empty data
    // included, falls through to "img".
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
    // A non-zero result is the errno from creating the folder, and it is reported against the
    // directory, not the file.
    if (const int error = makeFoldersError(folder))
        return storeFailure(failure(Sentence::couldNotCreateFolder, directory, error));

    // Each id gives one fixed name (upper-case UUID without braces, a dot, the extension), so
    // storing the same id again replaces that file.
    const QString name = id.toString(QUuid::WithoutBraces).toUpper() + u'.' + fileExtension(data);
    const QString target = directory + u'/' + name;
    // Written beside the target and renamed over it: readers see the old image or the new
    // one, never a part. No fsync: a lost cover after a power cut is read again from the
    // audio file, and an import of thousands of covers must not wait on the disk for each.
    try {
        qv::replaceFileContents(target, data, {.flush = false});
    } catch (const qv::FileOperationError &e) {
        return storeFailure(failure(Sentence::couldNotWrite, target, e.code()));
    }
    return {QUrl::fromLocalFile(target), {}};
}

QUrl ArtworkCache::storeBlocking(const QByteArray &data, const QUuid &id) const
{
    StoreOutcome outcome = storeNow(m_directory, data, id);
    if (outcome.failure)
        throw ArtworkStoreError(*outcome.failure);
    return outcome.url;
}

QCoro::Task<QUrl> ArtworkCache::store(QByteArray data, QUuid id)
{
    // The folder is copied into a local so the work captures only values and never touches `this`
    // from the executor's thread.
    const QString directory = m_directory;
    auto writing = qv::runOn(*m_executor, [directory, data, id] { return storeNow(directory, data, id); });
    StoreOutcome outcome = co_await std::move(writing);
    if (outcome.failure)
        throw ArtworkStoreError(*outcome.failure);
    co_return outcome.url;
}

ArtworkCache::LoadOutcome ArtworkCache::loadNow(const QUrl &url)
{
    // A URL that is not a local file is reported as a missing file (ENOENT) under its display
    // string.
    if (!url.isLocalFile())
        return loadFailure(failure(Sentence::couldNotRead, url.toDisplayString(), ENOENT));
    const QByteArray pathBytes = qv::localPathBytes(url);
    const QString path = QFile::decodeName(pathBytes);
    // Access is stopped below only when this call reports that it started it, and on every path
    // that returns an outcome.
    const bool scoped = qv::startAccessingSecurityScopedResource(path);
    // Cheap checks run before the read, and each yields its own sentence. In order: the stat
    // (following links), a folder (EISDIR), any other non-regular kind, a size over
    // maxArtworkBytes, then an open to learn whether the file can be read.
    const auto readFailure = [&]() -> std::optional<qv::ServiceMessage> {
        int error = 0;
        const std::optional<qv::FileIdentity> info = qv::fileIdentity(pathBytes, qv::SymbolicLinks::follow, error);
        if (!info)
            return failure(Sentence::couldNotRead, path, error);
        if (info->kind == qv::FileKind::folder)
            return failure(Sentence::couldNotRead, path, EISDIR);
        if (info->kind != qv::FileKind::regularFile)
            return failure(Sentence::notARegularFile, path);
        if (info->size > qv::maxArtworkBytes)
            return failure(Sentence::artworkTooLarge, path);
        // The descriptor exists only to capture errno, such as a permission error, and is closed
        // at once; the real read happens in readAcceptableArtworkFile.
        const int fd = ::open(pathBytes.constData(), O_RDONLY | O_CLOEXEC);
        if (fd < 0)
            return failure(Sentence::couldNotRead, path, errno);
        ::close(fd);
        return std::nullopt;
    };
    LoadOutcome outcome;
    std::optional<qv::ServiceMessage> failed = readFailure();
    if (!failed) {
        outcome.bytes = qv::readAcceptableArtworkFile(path);
        // Empty bytes here are reported as not an image, whatever made the read return nothing
        // after the checks passed.
        if (outcome.bytes.isEmpty())
            failed = failure(Sentence::artworkNotAnImage, path);
    }
    if (scoped)
        qv::stopAccessingSecurityScopedResource(path);
    if (failed)
        return loadFailure(*failed);
    return outcome;
}

QCoro::Task<QByteArray> ArtworkCache::loadImageData(QUrl url)
{
    // loadNow runs on the executor; a failed outcome becomes ArtworkReadError on the awaiting
    // side.
    auto reading = qv::runOn(*m_executor, [url] { return loadNow(url); });
    LoadOutcome outcome = co_await std::move(reading);
    if (outcome.failure)
        throw ArtworkReadError(*outcome.failure);
    co_return outcome.bytes;
}

} // namespace qv
