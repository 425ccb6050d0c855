#include "Core/Services/AudioLibraryScanner.h"

#include "Core/Audio/SupportedAudioFormat.h"
#include "Platform/Async.h"
#include "Platform/DirectoryReader.h"
#include "Platform/FileIdentity.h"
#include "Platform/FileUrl.h"
#include "Platform/Paths.h"
#include "Platform/Text.h"

#include <algorithm>
#include <optional>
#include <utility>
#include <cstring>
#include <vector>

namespace qv {

namespace {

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
        qv::DirectoryReader dir(folder);
        if (!dir.isOpen()) {
            if (top)
                out.skipped += 1;
            top = false;
            continue;
        }
        top = false;
        const QByteArray prefix = folder == "/" ? folder : folder + '/';
        while (const std::optional<qv::DirectoryReader::Entry> entry = dir.next()) {
            if (entry->isHidden())
                continue;
            const std::optional<qv::FileKind> kind = entry->kind();
            if (!kind) {
                out.skipped += 1;
                continue;
            }
            if (*kind == qv::FileKind::folder) {
                pending.push_back(prefix + entry->name());
            } else if (*kind == qv::FileKind::regularFile) {
                if (isSupportedName(entry->name()))
                    out.paths.push_back(prefix + entry->name());
                else
                    out.skipped += 1;
            }
        }
    }
    return out;
}

} // namespace

AudioLibraryScanner::AudioLibraryScanner()
    : m_executor(std::make_unique<qv::SerialExecutor>())
{
}

AudioLibraryScanner::~AudioLibraryScanner()
{
    m_executor->waitForDone();
}

AudioLibraryScanResult AudioLibraryScanner::scanNow(const QList<QUrl> &urls)
{
    // Every path found, repeats included; they are dropped after sorting, where equal paths
    // end up side by side.
    std::vector<QByteArray> found;
    qint64 skipped = 0;
    for (const QUrl &url : urls) {
        const QByteArray raw = qv::localPathBytes(url);
        if (!raw.startsWith('/')) {
            skipped += 1;
            continue;
        }
        const QByteArray path = qv::standardizedPathBytes(raw);
        const std::optional<qv::FileIdentity> item = qv::fileIdentity(path, qv::SymbolicLinks::doNotFollow);
        if (!item) {
            skipped += 1;
        } else if (item->kind == qv::FileKind::folder) {
            DirectoryScan folder = scanDirectory(path);
            for (QByteArray &p : folder.paths)
                found.push_back(std::move(p));
            skipped += folder.skipped;
        } else if (item->kind == qv::FileKind::regularFile && isSupportedName(path.constData() + path.lastIndexOf('/') + 1)) {
            found.push_back(path);
        } else {
            skipped += 1;
        }
    }

    // A collation key and the URL per path, made in parallel chunks (collators are per
    // thread, keys are plain bytes once made), then one sort on the keys: the same order as
    // comparing the paths one pair at a time, at a fraction of the cost.
    struct Entry {
        QByteArray bytes;
        std::optional<QCollatorSortKey> key;
        QUrl url;
    };
    std::vector<Entry> entries;
    entries.reserve(found.size());
    for (QByteArray &p : found)
        entries.push_back({std::move(p), std::nullopt, {}});
    constexpr qsizetype chunk = 2048; // a small scan needs no other thread
    qv::forEachInParallel(qv::cpuPool(), qsizetype(entries.size()), chunk, [&entries](qsizetype i) {
        Entry &e = entries[size_t(i)];
        e.key.emplace(qv::localizedStandardSortKey(QString::fromUtf8(e.bytes)));
        e.url = qv::fileUrlFromPathBytes(e.bytes);
    });

    std::sort(entries.begin(), entries.end(), [](const Entry &a, const Entry &b) {
        int c = a.key->compare(*b.key);
        if (c == 0)
            c = QString::fromUtf8(a.bytes).compare(QString::fromUtf8(b.bytes));
        return c != 0 ? c < 0 : a.bytes < b.bytes;
    });

    AudioLibraryScanResult result;
    result.skippedCount = skipped;
    result.urls.reserve(qsizetype(entries.size()));
    for (size_t i = 0; i < entries.size(); ++i)
        if (i == 0 || entries[i].bytes != entries[i - 1].bytes)
            result.urls.push_back(std::move(entries[i].url));
    return result;
}

QCoro::Task<AudioLibraryScanResult> AudioLibraryScanner::scan(QList<QUrl> urls)
{
    auto scanning = qv::runOn(*m_executor, [urls] { return scanNow(urls); });
    AudioLibraryScanResult result = co_await std::move(scanning);
    co_return result;
}

} // namespace qv
