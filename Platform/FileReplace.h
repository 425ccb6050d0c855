#pragma once

#include <QByteArray>
#include <QString>

#include <stdexcept>

namespace qv {

// A failed file operation. what() is the localized system text with the path involved (UTF-8).
class FileOperationError : public std::runtime_error {
public:
    FileOperationError(const QString &description, int code)
        : std::runtime_error(description.toStdString()), m_code(code)
    {
    }
    QString errorDescription() const { return QString::fromUtf8(what()); }
    int code() const { return m_code; }

private:
    int m_code;
};

// Files are never rewritten in place. Both operations below write a hidden temporary file in
// the target's own folder (so the final rename stays on one file system), flush it to disk,
// give it the permissions of the file it replaces and rename it over the target. On any failure
// the temporary file is removed, the target is left byte for byte as it was and
// FileOperationError is thrown. A target that is a symbolic link is followed: the file it
// names is replaced and the link stays.

// Replaces (or creates) targetPath with the given bytes.
void replaceFileContents(const QString &targetPath, const QByteArray &data);

// Moves sourcePath to targetPath, replacing a file that stands there. Within one file system
// this is a rename; across file systems the source is copied beside the target, renamed into
// place and then removed. On failure the source is left where it was.
void moveFileReplacing(const QString &sourcePath, const QString &targetPath);

// The name given to temporary files beside a target: hidden and with an extension no scanner
// takes for audio.
QString temporarySiblingPath(const QString &targetPath);

// Removes a file, ignoring every error.
void removeFileQuietly(const QString &path);

} // namespace qv
