#pragma once

#include "Platform/FileIdentity.h"

#include <QByteArray>
#include <QtGlobal>

#include <optional>

struct __dirstream;

namespace qv {

// Lists the entries of one folder, without "." and "..", and closes the folder when it goes
// away. The folder's path and the entries' names are bytes (they need not be UTF-8).
class DirectoryReader {
public:
    // One entry; valid until the next call of next() or the reader's end.
    class Entry {
    public:
        // The entry's name, without the folder.
        const char *name() const { return m_name; }
        QByteArray nameBytes() const { return QByteArray(m_name); }
        // Hidden: the name starts with a dot.
        bool isHidden() const { return m_name[0] == '.'; }
        // The kind, as the listing gives it when the file system reports it, else examined
        // (symbolic links not followed). None when it had to be examined and that failed.
        std::optional<FileKind> kind() const;
        // The entry itself examined, symbolic links not followed. None when that fails.
        std::optional<FileIdentity> identity() const;
        // When the entry itself (symbolic links not followed) was last modified, in
        // milliseconds since the epoch. None when it cannot be examined.
        std::optional<qint64> modifiedMsecsSinceEpoch() const;
        // Removes the entry, which is not a folder, from the open folder. False when that fails.
        bool removeFile() const;

    private:
        friend class DirectoryReader;
        Entry(int folder, const char *name, unsigned char type) : m_folder(folder), m_name(name), m_type(type) {}
        int m_folder;
        const char *m_name;
        unsigned char m_type;
    };

    explicit DirectoryReader(const QByteArray &folder);
    ~DirectoryReader();
    DirectoryReader(const DirectoryReader &) = delete;
    DirectoryReader &operator=(const DirectoryReader &) = delete;

    // False when the folder could not be opened (it lists nothing then).
    bool isOpen() const { return m_dir != nullptr; }
    // The next entry; none at the end.
    std::optional<Entry> next();

private:
    __dirstream *m_dir = nullptr;
};

} // namespace qv
