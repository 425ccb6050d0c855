#include "Core/Services/LibraryPersistenceStore.h"

#include "support/AsyncTest.h"
#include "support/LibraryStoreFixtures.h"
#include "support/TestMain.h"

#include <QCoreApplication>

#include <cstdlib>
#include <cstring>
#include <unistd.h>

using namespace qv;

namespace crashtest {

// The snapshot the child tries to save: the parent's tracks with changed titles, then many new
// tracks, so the transaction is large and well under way when the child stops.
LibraryPersistenceSnapshot childSnapshot(const LibraryPersistenceSnapshot &previous, int added, const QString &folder)
{
    LibraryPersistenceSnapshot s;
    s.sourceBookmarks = {QByteArray("child")};
    for (PersistedLibraryTrack t : previous.tracks) {
        t.audioFile.metadata.title = QStringLiteral("changed by the child");
        s.tracks.append(t);
    }
    for (int i = 0; i < added; ++i)
        s.tracks.append(PersistedLibraryTrack{qvtest::makeLibraryTrack(100000 + i, folder), QByteArray(64, 'b')});
    return s;
}

LibraryPersistenceSnapshot previousSnapshot(const QString &folder)
{
    LibraryPersistenceSnapshot s;
    s.sourceBookmarks = {QByteArray("parent")};
    for (int i = 0; i < 300; ++i)
        s.tracks.append(PersistedLibraryTrack{qvtest::makeLibraryTrack(i, folder), QByteArray::number(i)});
    return s;
}

// Child mode: save, announce the middle of the save on standard output, then hang there
// inside the transaction until the parent kills the process.
int runSaveChild(const QString &path, const QString &folder, int added)
{
    const qint64 announceAt = 300 + added / 2;
    LibraryPersistenceStore::Options options;
    options.saveProgress = [announceAt](qint64 written) {
        if (written != announceAt)
            return;
        const char line[] = "mid-save\n";
        [[maybe_unused]] auto n = ::write(STDOUT_FILENO, line, sizeof line - 1);
        for (;;)
            ::pause();
    };
    LibraryPersistenceStore store(path, options);
    qvtest::awaitTask(store.save(childSnapshot(previousSnapshot(folder), added, folder)), std::chrono::minutes(5));
    return 3; // reaching this means the save finished without being interrupted
}

} // namespace crashtest

int main(int argc, char **argv)
{
    if (!std::getenv("QT_QPA_PLATFORM"))
        setenv("QT_QPA_PLATFORM", "offscreen", 1);
    if (argc == 5 && std::strcmp(argv[1], "--save-child") == 0) {
        QCoreApplication app(argc, argv);
        return crashtest::runSaveChild(QString::fromLocal8Bit(argv[2]), QString::fromLocal8Bit(argv[3]), std::atoi(argv[4]));
    }
    return qvtest::runTestMain(argc, argv, {.temporaryProfile = true});
}
