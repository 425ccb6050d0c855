/*
 * Registers the "scan" subcommand. It turns each path argument into a file URL, runs
 * AudioLibraryScanner over them until the scan finishes, and prints the found URLs with the
 * skipped count as one compact JSON line on standard output. A summary of counts and timing goes
 * to standard error.
 */
#include "Command.h"

#include "Core/Services/AudioLibraryScanner.h"

#include <QElapsedTimer>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <qcoro/qcorotask.h>

using namespace qv;

namespace {

int scan(const qvtool::Arguments &arguments)
{
    if (arguments.isEmpty()) {
        qvtool::printError(QStringLiteral("usage: qvtool scan PATH…"));
        return 2;
    }
    QList<QUrl> inputs;
    for (const QByteArray &path : arguments)
        inputs << qvtool::fileUrl(path);
    AudioLibraryScanner scanner;
    QElapsedTimer timer;
    timer.start();
    // QCoro::waitFor blocks until the coroutine completes, so the timer spans the whole scan.
    const AudioLibraryScanResult result = QCoro::waitFor(scanner.scan(inputs));
    const qint64 elapsed = timer.elapsed();
    QJsonArray urls;
    for (const QUrl &url : result.urls)
        urls.append(url.toString(QUrl::FullyEncoded));
    const QJsonObject out{{QStringLiteral("urls"), urls},
                          {QStringLiteral("skippedCount"), QJsonValue(result.skippedCount)}};
    qvtool::printLine(QString::fromUtf8(QJsonDocument(out).toJson(QJsonDocument::Compact)));
    qvtool::printError(QStringLiteral("%1 files, %2 skipped, %3 ms")
                           .arg(result.urls.size()).arg(result.skippedCount).arg(elapsed));
    return 0;
}

const qvtool::Registration registration({
    QStringLiteral("scan"),
    QStringLiteral("scan PATH…   the supported audio files below the paths, in order, and the "
                   "number of items passed over, as one JSON line"),
    scan,
});

} // namespace
