#pragma once

#include "Platform/Errors.h"

#include <QByteArray>
#include <QString>

#include <memory>
#include <stdexcept>

namespace qv {

// A failed file operation. what() is the localized system text with the path involved (UTF-8).
class FileOperationError : public qv::ServiceError {
public:
    FileOperationError(const QString &description, int code)
        : qv::ServiceError(qv::ErrorKind::fileSystem, description), m_code(code)
    {
    }
    // The message kept as data; what() is its English text.
    FileOperationError(const ServiceMessage &message, int code)
        : qv::ServiceError(qv::ErrorKind::fileSystem, message), m_code(code)
    {
    }
    int code() const { return m_code; }

private:
    int m_code;
};

// Files are never rewritten while their new content is unfinished. The operations below write a
// hidden temporary file in the target's own folder (so the final rename stays on one file
// system), flush it to disk, give it the permissions, owner, group and extended attributes
// (user.* and the ACLs among them) of the file it replaces (a new file gets 0666 less the
// umask) and rename it over the target. A target with several hard links is the exception:
// a rename would move only one of its names to the new content, so the finished, flushed file
// is written through the target's own inode instead (every name, the owner, the mode and the
// attributes stay) and flushed, after its space has been reserved where the file system
// allows. Where the owner or group cannot be kept (only a
// privileged user may give a file away), that is a failure too ("Operation not permitted"):
// a replacement never takes another user's file over. On any failure the temporary file is
// removed, the target is left byte for byte as it was and FileOperationError is thrown. A target that is a symbolic link is
// followed: the file it names is replaced and the link stays.
//
// An existing target is replaced only when it could also be opened for writing in place
// (see requireWritableInPlace): a rename would otherwise let anyone who may write the folder
// replace a read-only file or another user's file.
//
// Each replacement is the application's own write for a folder watch (see OwnWrites.h): it is
// registered before its temporary file appears and ended once its file is in place.
//
// Temporary files are named ".<UUID>.qvtmp" and hold an exclusive flock() for as long as
// their writer runs. Before a new one is made, every such file in the folder that no running
// writer holds (left by a killed process) is removed. Anything else that makes a file of that
// name must hold the lock the same way (use ReplacementFile).
//
// Every path may be given as text or as the file's exact bytes. A Linux file name need not be
// UTF-8, and only the bytes reach such a file: the text forms are encoded with QFile::encodeName
// and serve names that are known to be text. Messages show the name as text either way.

struct ReplaceOptions {
    // fsync the new contents and the folder before and after the rename. Without it the
    // replacement is still atomic for readers, but a power cut may lose it.
    bool flush = true;
};

// Replaces (or creates) targetPath with the given bytes.
void replaceFileContents(const QString &targetPath, const QByteArray &data, ReplaceOptions options = {});
void replaceFileContents(const QByteArray &targetPath, const QByteArray &data, ReplaceOptions options = {});

// A replacement written piece by piece: bytes from memory and ranges copied from another file,
// in bounded memory. commit() puts it in place; destroying it uncommitted removes it.
class ReplacementFile {
public:
    explicit ReplacementFile(const QString &targetPath, ReplaceOptions options = {});
    explicit ReplacementFile(const QByteArray &targetPath, ReplaceOptions options = {});
    ~ReplacementFile();
    ReplacementFile(const ReplacementFile &) = delete;
    ReplacementFile &operator=(const ReplacementFile &) = delete;

    void write(const QByteArray &data);
    // Copies length bytes from offset of the open file fd (named sourcePath in errors). Fails
    // when the source ends early.
    void copyRange(int fd, qint64 offset, qint64 length, const QString &sourcePath);
    void copyRange(int fd, qint64 offset, qint64 length, const QByteArray &sourcePath);
    void commit();

    // The temporary file's path (for tests and messages).
    QString temporaryPath() const;

private:
    struct Impl;
    std::unique_ptr<Impl> m_impl;
};

// Moves sourcePath to targetPath, replacing a file that stands there. Within one file system
// this is a rename; across file systems the source is copied beside the target, renamed into
// place and then removed. Either way the file that lands keeps the owner, group, mode and
// extended attributes of the file it replaces (a new one gets 0666 less the umask); a target
// with several hard links gets the source's content through its own inode, and the source is
// removed. Where the owner or group cannot
// be kept (only a privileged user may give a file away), nothing is replaced and the system's
// "Operation not permitted" is thrown. On failure the source is left where it was.
void moveFileReplacing(const QString &sourcePath, const QString &targetPath);
void moveFileReplacing(const QByteArray &sourcePath, const QByteArray &targetPath);

// Throws FileOperationError with EACCES ("Permission denied") unless the existing file could be
// opened for writing in place by this process: the kernel's access rules for the effective
// user, and for a privileged user that ignores them, at least one write bit in the file's
// mode. A missing file passes (there is nothing to protect).
void requireWritableInPlace(const QString &path);
void requireWritableInPlace(const QByteArray &path);

// The name given to temporary files beside a target: hidden and with an extension no scanner
// takes for audio.
QString temporarySiblingPath(const QString &targetPath);
QByteArray temporarySiblingPath(const QByteArray &targetPath);

// True for a name of the form temporarySiblingPath() gives (".<UUID>.qvtmp").
bool isTemporarySiblingName(const QString &fileName);

// True when the sweep named by key (a folder, with what is swept there when a folder has
// several kinds of abandoned files) has not run within the last few seconds, and notes it as
// run now: a writer that makes thousands of files in one folder sweeps it now and then
// instead of before each. Files abandoned meanwhile go at the next sweep.
bool sweepDue(const QByteArray &key);

// Removes the temporary files in the folder that no running writer holds. Errors are ignored.
void removeStaleTemporaryFiles(const QString &folder);
void removeStaleTemporaryFiles(const QByteArray &folder);

// Removes a file, ignoring every error.
void removeFileQuietly(const QString &path);
void removeFileQuietly(const QByteArray &path);

// A file opened for reading that is known to be a regular file: opening never blocks (a FIFO
// or a device is refused at once with the given reason) and reads are positioned.
class RegularFile {
public:
    // Throws FileOperationError: the open's own error, or EINVAL "is not a regular file".
    explicit RegularFile(const QString &path);
    explicit RegularFile(const QByteArray &path);
    ~RegularFile();
    RegularFile(const RegularFile &) = delete;
    RegularFile &operator=(const RegularFile &) = delete;

    int fd() const { return m_fd; }
    qint64 size() const { return m_size; }
    // The path as text for messages; pathBytes() is the file's exact name.
    QString path() const;
    const QByteArray &pathBytes() const { return m_path; }
    // Up to length bytes at offset (fewer only at the end of the file). Throws on read errors.
    QByteArray read(qint64 offset, qint64 length) const;

private:
    QByteArray m_path;
    int m_fd = -1;
    qint64 m_size = 0;
};

// The whole of a regular file of at most maxBytes. Throws FileOperationError: not a regular
// file (EINVAL), larger than maxBytes (EFBIG), or the system's error.
QByteArray readRegularFile(const QString &path, qint64 maxBytes);
QByteArray readRegularFile(const QByteArray &path, qint64 maxBytes);

} // namespace qv
