#include "Platform/Trash.h"

#include "Platform/ServiceMessage.h"

#include <QDir>
#include <QFile>
#include <QStandardPaths>

#include <cerrno>
#include <cstdio>
#include <optional>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

namespace qv {
namespace {

bool existsAt(const QByteArray &path)
{
    struct stat st;
    return ::lstat(path.constData(), &st) == 0;
}

ServiceMessage systemText(int error)
{
    return {.sentence = ServiceMessage::Sentence::systemError, .systemError = error};
}

TrashOutcome failed(const QByteArray &path, const ServiceMessage &description)
{
    TrashOutcome outcome;
    outcome.moved = false;
    outcome.stillInPlace = existsAt(path);
    outcome.errorDescription = description.english();
    outcome.errorMessage = description;
    return outcome;
}

// A reason the platform gave only as text.
TrashOutcome failed(const QByteArray &path, const QString &description)
{
    TrashOutcome outcome;
    outcome.moved = false;
    outcome.stillInPlace = existsAt(path);
    outcome.errorDescription = description;
    return outcome;
}

bool isDirectory(const QByteArray &path)
{
    struct stat st;
    return ::stat(path.constData(), &st) == 0 && S_ISDIR(st.st_mode);
}

// The home Trash folder must be a folder before the move: when it cannot be made, the
// library falls back to the current directory.
std::optional<ServiceMessage> homeTrashProblem()
{
    const QString dataFolder = QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation);
    if (dataFolder.isEmpty() || !QDir::isAbsolutePath(dataFolder))
        return ServiceMessage{.sentence = ServiceMessage::Sentence::noDataFolderForTrash};
    QDir().mkpath(dataFolder);
    const QByteArray trash = QFile::encodeName(dataFolder + QStringLiteral("/Trash"));
    if (!isDirectory(trash) && ::mkdir(trash.constData(), 0700) != 0 && !isDirectory(trash)) {
        const int error = errno == EEXIST ? ENOTDIR : errno;
        return ServiceMessage{.sentence = ServiceMessage::Sentence::cannotUseTrashFolder,
                              .item = QFile::decodeName(trash),
                              .systemError = error};
    }
    return std::nullopt;
}

// Why an item cannot leave its folder, when the folder says so: a read-only file system, or a
// folder the user may not change. A failed move reports the last road it tried (a copy across
// devices, say), which hides this first and real cause.
std::optional<int> folderRefusesRemoval(const QByteArray &path)
{
    const qsizetype slash = path.lastIndexOf('/');
    const QByteArray folder = slash > 0 ? path.left(slash) : slash == 0 ? QByteArray("/") : QByteArray(".");
    struct statvfs fs;
    if (::statvfs(folder.constData(), &fs) == 0 && (fs.f_flag & ST_RDONLY))
        return EROFS;
    if (::access(folder.constData(), W_OK | X_OK) != 0 && (errno == EACCES || errno == EPERM || errno == EROFS))
        return errno;
    return std::nullopt;
}

} // namespace

TrashOutcome FreedesktopTrash::moveToTrash(const QByteArray &path)
{
    if (path.isEmpty() || path.contains('\0')) {
        // Not a path of any item: nothing is known to be gone.
        TrashOutcome outcome;
        outcome.errorMessage = systemText(EINVAL);
        outcome.errorDescription = outcome.errorMessage->english();
        return outcome;
    }
    if (!existsAt(path))
        return failed(path, systemText(errno));
    // QFile names files by text: bytes that do not survive the round trip would name another
    // file (or none).
    const QString name = QFile::decodeName(path);
    if (QFile::encodeName(name) != path)
        return failed(path, systemText(EILSEQ));
    if (const auto problem = homeTrashProblem())
        return failed(path, *problem);

    QFile file(name);
    if (!file.moveToTrash()) {
        if (const auto cause = folderRefusesRemoval(path))
            return failed(path, systemText(*cause));
        return failed(path, file.errorString());
    }
    const QString placed = file.fileName();
    if (!QDir::isAbsolutePath(placed)) {
        // Moved into the current directory instead of a Trash: put it back.
        const QByteArray placedBytes = QFile::encodeName(placed);
        ::renameat2(AT_FDCWD, placedBytes.constData(), AT_FDCWD, path.constData(), RENAME_NOREPLACE);
        return failed(path, ServiceMessage{.sentence = ServiceMessage::Sentence::trashNotFound});
    }
    if (existsAt(path))
        return failed(path, systemText(EEXIST));
    TrashOutcome outcome;
    outcome.moved = true;
    outcome.stillInPlace = false;
    return outcome;
}

} // namespace qv
