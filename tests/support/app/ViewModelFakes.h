#pragma once

#include "App/AppViewModel.h"

#include <QByteArray>
#include <QHash>
#include <QList>
#include <QSet>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>
#include <QUrl>

#include <atomic>
#include <coroutine>
#include <functional>
#include <memory>
#include <optional>

namespace qv {
class UserDefaults;
}

namespace qvtest {

// One gate for every fake service: a call whose name is held waits here until the test
// releases that name. An already finished result never suspends, so without it no test could
// act between the steps of an operation.
class Gate {
public:
    void hold(const QString &name) { m_held.insert(name); }
    // Lets the held calls of that name go on (on the next turn) and stops holding it.
    void release(const QString &name);
    void releaseAll();
    // How many calls wait under that name now.
    int waiting(const QString &name) const;

    struct Awaiter {
        Gate *gate;
        QString name;
        // A call that arrives after a release but before the released calls went on waits
        // behind them, so calls of one name always go on in the order they were made, as the
        // real services' serial queues keep them.
        bool await_ready() const noexcept
        {
            return !gate->m_held.contains(name) && !gate->m_releasing.contains(name);
        }
        void await_suspend(std::coroutine_handle<> handle) { gate->m_waiting.append({name, handle}); }
        void await_resume() const noexcept {}
    };
    Awaiter pass(const QString &name) { return Awaiter{this, name}; }

private:
    struct Waiter {
        QString name;
        std::coroutine_handle<> handle;
    };
    QSet<QString> m_held;
    // Per name being released: how many calls waited at the release.
    QHash<QString, int> m_releasing;
    QList<Waiter> m_waiting;
    // Lets a pending resumption find out that the gate is gone.
    std::shared_ptr<int> m_alive = std::make_shared<int>(0);
    void resumeReleased(const QString &name);
};

// What the fake services answer and what they were asked, shared by the test and the fakes.
struct FakeWorld {
    Gate gate;

    // Store: the saved snapshot (none: nothing saved yet), a load error, failing saves, and the
    // paths whose files the restore does not find.
    std::optional<qv::LibraryPersistenceSnapshot> stored;
    std::optional<QString> loadError;
    bool saveFails = false;
    QSet<QString> missingPaths;
    int saveCalls = 0;

    // Scanner: by default every input is a supported file; skipped adds to the count.
    std::function<qv::AudioLibraryScanResult(const QList<QUrl> &)> scan;
    int scanCalls = 0;
    // Paths whose technical reading / tag reading fails.
    QSet<QString> technicalFailures;
    QSet<QString> tagFailures;
    // When set, these replace fakeAnalysis / fakeTags.
    std::function<std::optional<qv::AudioAnalysis>(const QUrl &)> analysisFor;
    std::function<qv::AudioMetadata(const QUrl &)> tagsFor;

    // Trash and rename: when set, they fail with this description.
    std::optional<QString> trashError;
    std::optional<qv::ServiceMessage> trashErrorMessage; // trashError as data, when set
    QList<QByteArray> trashed;

    // Folder chooser: the folder it answers with (none: the user cancels) and the confirm
    // titles it was shown with, one per question.
    std::optional<QUrl> chosenFolder;
    QStringList chooserTitles;
    // The user-defaults domain of the view model. When not set, the services get one of this
    // world's own in a temporary folder: the standard domain is shared by every test process
    // running at the same time, so one test's stored auto-import folder would re-arm in another.
    // The folder is declared first: the domain writes out its last changes when it goes.
    std::shared_ptr<QTemporaryDir> defaultsFolder;
    std::shared_ptr<qv::UserDefaults> userDefaults;
    // The duplicate search the view model gets (the real one when not set).
    std::shared_ptr<const qv::DuplicateSearching> duplicateSearch;
    // How often the view model gave its freed memory back (counted on its worker).
    std::atomic<int> memoryReturns{0};
};

// The analysis and tags the fakes give a file (deterministic from its path).
qv::AudioAnalysis fakeAnalysis(const QUrl &url);
qv::AudioMetadata fakeTags(const QUrl &url);
QString pathOf(const QUrl &url);

// The services over a fake world; trash and rename stay real unless `fakeTrash` is set.
qv::AppViewModelServices makeFakeServices(const std::shared_ptr<FakeWorld> &world, bool fakeTrash = false);

// A saved track at a path, with the fake tags.
qv::PersistedLibraryTrack savedTrack(const QString &path, std::optional<QByteArray> bookmark = std::nullopt);

// A view model over fakes, with every status line it showed recorded.
struct Harness {
    explicit Harness(std::shared_ptr<FakeWorld> world = std::make_shared<FakeWorld>(), bool fakeTrash = false);
    ~Harness();

    // Waits (bounded) until the restore has ended.
    bool waitRestored();
    // Imports through the file importer and waits (bounded) for the run's end.
    bool importAndWait(const QList<QUrl> &urls);
    int finishedRuns() const { return m_finished; }
    QStringList messages() const;
    // Paths of the library's tracks, in order.
    QStringList libraryPaths() const;

    std::shared_ptr<FakeWorld> world;
    std::unique_ptr<qv::AppViewModel> model;
    QList<std::optional<qv::AppViewModel::LibraryStatus>> statuses;

private:
    int m_finished = 0;
};

QUrl fileURL(const QString &path);

} // namespace qvtest
