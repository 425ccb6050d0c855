#include "Core/Services/AudioLibraryScanner.h"

#include "Core/Audio/SupportedAudioFormat.h"
#include "Platform/FileUrl.h"
#include "Platform/Text.h"

#include <QSet>
#include <QThreadPool>
#include <QtConcurrent/QtConcurrentRun>

#include <qcoro/qcorofuture.h>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstring>
#include <vector>

namespace {

// "." and ".." resolved and repeated slashes dropped, on the path's bytes (file names need
// not be UTF-8). Symbolic links are not resolved.
QByteArray standardizedPathBytes(const QByteArray &path)
{
    QList<QByteArray> parts;
    for (const QByteArray &part : path.split('/')) {
        if (part.isEmpty() || part == ".")
            continue;
        if (part == "..") {
            if (!parts.isEmpty())
                parts.removeLast();
            continue;
        }
        parts.push_back(part);
    }
    QByteArray out;
    for (const QByteArray &part : parts) {
        out += '/';
        out += part;
    }
    return out.isEmpty() ? QByteArrayLiteral("/") : out;
}

bool isSupportedName(const char *name)
{
    const char *dot = std::strrchr(name, '.');
    if (!dot)
        return false;
    // Only the extension matters, and supported ones are ASCII.
    return SupportedAudioFormat::isSupportedPath(QString::fromUtf8(dot));
}

struct DirectoryScan {
    std::vector<QByteArray> paths;
    qint64 skipped = 0;
};

// Walks the folder depth-first without following links. Hidden entries are passed over
// and not counted; an unreadable subfolder is passed over too; only the top folder failing
// to open counts.
DirectoryScan scanDirectory(const QByteArray &root)
{
    DirectoryScan out;
    std::vector<QByteArray> pending{root};
    bool top = true;
    while (!pending.empty()) {
        const QByteArray folder = std::move(pending.back());
        pending.pop_back();
        DIR *dir = ::opendir(folder.constData());
        if (!dir) {
            if (top)
                out.skipped += 1;
            top = false;
            continue;
        }
        top = false;
        const QByteArray prefix = folder == "/" ? folder : folder + '/';
        while (const dirent *entry = ::readdir(dir)) {
            const char *name = entry->d_name;
            if (name[0] == '.')
                continue; // hidden, and "." / ".."
            unsigned char type = entry->d_type;
            if (type == DT_UNKNOWN) {
                struct stat info {};
                if (::fstatat(::dirfd(dir), name, &info, AT_SYMLINK_NOFOLLOW) != 0) {
                    out.skipped += 1;
                    continue;
                }
                type = S_ISDIR(info.st_mode) ? DT_DIR : S_ISREG(info.st_mode) ? DT_REG : DT_LNK;
            }
            if (type == DT_DIR) {
                pending.push_back(prefix + name);
            } else if (type == DT_REG) {
                if (isSupportedName(name))
                    out.paths.push_back(prefix + name);
                else
                    out.skipped += 1;
            }
        }
        ::closedir(dir);
    }
    return out;
}

} // namespace

AudioLibraryScanner::AudioLibraryScanner()
    : m_executor(std::make_unique<QThreadPool>())
{
    m_executor->setMaxThreadCount(1);
    m_executor->setExpiryTimeout(-1);
}

AudioLibraryScanner::~AudioLibraryScanner()
{
    m_executor->waitForDone();
}

AudioLibraryScanResult AudioLibraryScanner::scanNow(const QList<QUrl> &urls)
{
    QSet<QByteArray> found;
    qint64 skipped = 0;
    for (const QUrl &url : urls) {
        const QByteArray raw = qv::localPathBytes(url);
        if (!raw.startsWith('/')) {
            skipped += 1;
            continue;
        }
        const QByteArray path = standardizedPathBytes(raw);
        struct stat info {};
        if (::lstat(path.constData(), &info) != 0) {
            skipped += 1;
        } else if (S_ISDIR(info.st_mode)) {
            DirectoryScan folder = scanDirectory(path);
            for (QByteArray &p : folder.paths)
                found.insert(std::move(p));
            skipped += folder.skipped;
        } else if (S_ISREG(info.st_mode) && isSupportedName(path.constData() + path.lastIndexOf('/') + 1)) {
            found.insert(path);
        } else {
            skipped += 1;
        }
    }

    // Sort keys once per path rather than a collation per comparison: same order, and a
    // scan of 100,000 files stays well under a second.
    struct Entry {
        QByteArray bytes;
        QString text;
        QCollatorSortKey key;
    };
    std::vector<Entry> entries;
    entries.reserve(size_t(found.size()));
    for (const QByteArray &p : found) {
        QString text = QString::fromUtf8(p);
        QCollatorSortKey key = qv::localizedStandardSortKey(text);
        entries.push_back({p, std::move(text), std::move(key)});
    }
    std::stable_sort(entries.begin(), entries.end(), [](const Entry &a, const Entry &b) {
        int c = a.key.compare(b.key);
        if (c == 0)
            c = a.text.compare(b.text);
        return c != 0 ? c < 0 : a.bytes < b.bytes;
    });

    AudioLibraryScanResult result;
    result.skippedCount = skipped;
    result.urls.reserve(qsizetype(entries.size()));
    for (const Entry &e : entries)
        result.urls.push_back(qv::fileUrlFromPathBytes(e.bytes));
    return result;
}

QCoro::Task<AudioLibraryScanResult> AudioLibraryScanner::scan(QList<QUrl> urls)
{
    // A named future: GCC 12 destroys a temporary of a co_await expression twice.
    QFuture<AudioLibraryScanResult> scanning = QtConcurrent::run(m_executor.get(), [urls] { return scanNow(urls); });
    AudioLibraryScanResult result = co_await scanning;
    co_return result;
}
