#pragma once

#include <QByteArray>
#include <QString>

#include <optional>

namespace qv {

// Renames the item at from to to (both path bytes) without ever replacing anything at to: an
// existing file or folder there, even an empty folder, makes it fail with "File exists".
// No value on success; otherwise the system's text for the error (strerror) and nothing has
// changed. Neither path is cleaned or checked here: callers check the new name first.
std::optional<QString> renameWithoutReplacing(const QByteArray &from, const QByteArray &to);

// Renames folders on disk; the seam that tests replace.
class FolderRenamer {
public:
    virtual ~FolderRenamer() = default;
    // As renameWithoutReplacing.
    virtual std::optional<QString> rename(const QByteArray &from, const QByteArray &to) = 0;
};

class DiskFolderRenamer final : public FolderRenamer {
public:
    std::optional<QString> rename(const QByteArray &from, const QByteArray &to) override
    {
        return renameWithoutReplacing(from, to);
    }
};

} // namespace qv
