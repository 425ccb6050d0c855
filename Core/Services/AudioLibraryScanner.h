#pragma once

#include <QList>
#include <QUrl>

#include <qcoro/qcorotask.h>

#include <memory>

namespace qv {
class SerialExecutor;

// What a scan found: supported files, each once, in path order, and how many items it passed over.
struct AudioLibraryScanResult {
    QList<QUrl> urls;
    qint64 skippedCount = 0;

    friend bool operator==(const AudioLibraryScanResult &, const AudioLibraryScanResult &) = default;
};

// Expands the files and folders of an import into the supported audio files below them.
// Reads item properties only, never file contents. Symbolic links are items of their own
// (never followed); hidden entries below a folder are neither entered nor counted.
// Calls run one at a time on the scanner's own thread.
class AudioLibraryScanner {
public:
    AudioLibraryScanner();
    ~AudioLibraryScanner();
    AudioLibraryScanner(const AudioLibraryScanner &) = delete;
    AudioLibraryScanner &operator=(const AudioLibraryScanner &) = delete;

    // Never fails: what cannot be used is counted in skippedCount.
    QCoro::Task<AudioLibraryScanResult> scan(QList<QUrl> urls);

    // The scan itself, on the calling thread.
    static AudioLibraryScanResult scanNow(const QList<QUrl> &urls);

private:
    std::unique_ptr<qv::SerialExecutor> m_executor;
};

} // namespace qv
