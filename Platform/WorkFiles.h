#pragma once

#include <QByteArray>
#include <QString>

namespace qv {

// Files that the ffmpeg runs read and write in the user's temporary folder. Every one is named
// "quorvel-<UUID>…" so that it is recognisably ours, and is held under an flock(2) for as long
// as the object that owns it lives: a file whose lock nobody holds was left by a process that
// ended (killed, crashed) and can be removed (removeStaleWorkFiles).

// A file "quorvel-<UUID>.<extension>" in the temporary folder, created empty (mode 0600) and
// locked before it becomes visible under that name. Removed on destruction unless it was moved
// away first. A child may truncate and rewrite it through its path: the lock is on the inode.
class WorkFile {
public:
    WorkFile() = default;
    // Throws FileOperationError when the file cannot be created.
    explicit WorkFile(const QString &extension);
    ~WorkFile();
    WorkFile(WorkFile &&other) noexcept;
    WorkFile &operator=(WorkFile &&other) noexcept;
    WorkFile(const WorkFile &) = delete;
    WorkFile &operator=(const WorkFile &) = delete;

    const QString &path() const { return m_path; }
    bool isNull() const { return m_path.isEmpty(); }

    // Replaces the file's content through the held descriptor (the name keeps its inode and
    // its lock) and flushes it. Throws FileOperationError.
    void replaceContent(const QByteArray &data);
    // Appends through the held descriptor. Throws FileOperationError.
    void append(const char *data, long long size);
    // Flushes what was appended. Throws FileOperationError.
    void flush();

private:
    void reset();
    QString m_path;
    int m_fd = -1;
};

// A private folder "quorvel-<UUID>" (mode 0700) in the temporary folder, locked while this
// object lives and removed with its entries on destruction. It gives a child process a name for
// a file whose path is not valid UTF-8: QProcess passes arguments as text, which cannot carry
// such bytes, so the child is handed a symbolic link with a text name that points at the real
// bytes. The link sits where nobody else may replace it.
class WorkFolder {
public:
    WorkFolder() = default;
    ~WorkFolder();
    WorkFolder(const WorkFolder &) = delete;
    WorkFolder &operator=(const WorkFolder &) = delete;

    // A text path that names the file at `pathBytes` (made absolute): the path itself when its
    // bytes survive the way to text and back, else a link in this folder (created on first
    // use) named "input-<n>.<extension>". Throws FileOperationError.
    QString textPathFor(const QByteArray &pathBytes, const QString &extension);

private:
    void create();
    QByteArray m_folder;
    int m_fd = -1;
    int m_links = 0;
};

// The form in which a path is given to ffmpeg: absolute and clean, so that it can be read
// neither as an option ("-…") nor as a protocol ("name:…").
QString childArgumentPath(const QString &path);

// True when the bytes come back unchanged from QFile::decodeName/encodeName.
bool pathSurvivesText(const QByteArray &pathBytes);

// Moves a finished work file to targetBytes, replacing the file there (the replaced file's
// owner, group and permissions are kept, a link is followed; a new file gets 0666 less the
// umask, as any file a program creates). Throws FileOperationError; on failure the target is
// as it was.
void moveWorkFileToTarget(const QString &workPath, const QByteArray &targetBytes);

// True when both paths name one file: the same device and inode when both exist, else the
// same clean absolute path.
bool isSameFile(const QByteArray &a, const QByteArray &b);

// Creates a folder and its missing parents, by the exact bytes of its path. Throws
// FileOperationError.
void makeFolders(const QByteArray &folder);

// Removes, from the temporary folder, every "quorvel-" file or folder of this user that no
// living process holds. The application calls it at start. Returns how many were removed.
int removeStaleWorkFiles();

} // namespace qv
