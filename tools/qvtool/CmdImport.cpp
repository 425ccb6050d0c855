/*
 * Registers the import command, which drives an AppViewModel from one local event loop. A first
 * run of the loop waits out the library restore and a second waits for importFinished, while a
 * status handler prints each message as it appears. The command fails when the import did not
 * report finishing or ended on an error status.
 */
#include "Command.h"

#include "App/AppViewModel.h"

#include <QCoreApplication>
#include <QEventLoop>

using namespace qv;

namespace {

using Severity = AppViewModel::LibraryStatus::Severity;

// Runs the library's import on the user's data folder, as the screens would: the restore
// first, then one import of all paths. Every status line is printed as it appears.
int import(const qvtool::Arguments &arguments)
{
    if (arguments.isEmpty()) {
        qvtool::printError(QStringLiteral("usage: qvtool import PATH…"));
        return 2;
    }
    QList<QUrl> inputs;
    for (const QByteArray &path : arguments)
        inputs << qvtool::fileUrl(path);

    AppViewModel model;
    // A status change that leaves no status prints nothing.
    QObject::connect(&model, &AppViewModel::libraryStatusChanged, &model, [&model] {
        if (const auto status = model.libraryStatus())
            qvtool::printLine(status->message);
    });

    QEventLoop loop;
    // The wait is skipped when no restore is running, since busyChanged might then never end the
    // loop. The connection is dropped afterwards so later busy changes cannot quit the import
    // wait.
    if (model.isRestoringLibrary()) {
        const auto connection = QObject::connect(&model, &AppViewModel::busyChanged, &loop, [&] {
            if (!model.isRestoringLibrary())
                loop.quit();
        });
        loop.exec();
        QObject::disconnect(connection);
    }

    bool finished = false;
    QObject::connect(&model, &AppViewModel::importFinished, &loop, [&] {
        finished = true;
        loop.quit();
    });
    model.handleFileImport({inputs, std::nullopt});
    loop.exec();
    // finished stays false only when the loop was quit by something other than importFinished, and
    // that counts as a failure.
    if (!finished)
        return 1;
    qvtool::printLine(QStringLiteral("tracks: %1").arg(model.library().size()));
    const auto status = model.libraryStatus();
    // The track count is printed either way. Success needs a final status that is absent or is not
    // an error.
    return status && status->severity == Severity::error ? 1 : 0;
}

const qvtool::Registration registration({
    QStringLiteral("import"),
    QStringLiteral("import PATH…   imports files and folders into the user's library as the "
                   "library screen does, printing each status line and the final track count"),
    import,
});

} // namespace
