#include "Command.h"

#include "Core/Services/LibraryPersistenceStore.h"

#include <qcoro/qcorotask.h>

using namespace qv;

namespace {

// Waiting on a task that throws never returns, so the error is caught inside.
QCoro::Task<std::optional<QString>> loadInto(LibraryPersistenceStore &store,
                                             std::optional<LibraryPersistenceSnapshot> &snapshot)
{
    try {
        auto load = store.load();
        snapshot = co_await std::move(load);
    } catch (const LibraryStoreError &error) {
        co_return error.message();
    } catch (const std::exception &error) {
        co_return QString::fromUtf8(error.what());
    }
    co_return std::nullopt;
}

// Prints the saved library of the user's data folder, one stored track record per line, in
// library order.
int library(const qvtool::Arguments &arguments)
{
    if (!arguments.isEmpty()) {
        qvtool::printError(QStringLiteral("usage: qvtool library"));
        return 2;
    }
    LibraryPersistenceStore store;
    std::optional<LibraryPersistenceSnapshot> snapshot;
    auto load = loadInto(store, snapshot);
    if (const std::optional<QString> error = QCoro::waitFor(std::move(load))) {
        qvtool::printError(*error);
        return 1;
    }
    if (!snapshot)
        return 0;
    for (const PersistedLibraryTrack &track : snapshot->tracks) {
        const std::optional<QByteArray> json = track.audioFile.encodeJson();
        qvtool::printLine(json ? QString::fromUtf8(*json) : QStringLiteral("null"));
    }
    return 0;
}

const qvtool::Registration registration({
    QStringLiteral("library"),
    QStringLiteral("library   the saved library, one JSON line per track, in library order"),
    library,
});

} // namespace
