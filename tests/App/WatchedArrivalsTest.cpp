#include "support/app/ViewModelFakes.h"

#include "support/AsyncTest.h"
#include "support/Fixtures.h"
#include "support/TagWriterFixtures.h"
#include "support/TmpfsMount.h"

#include "Core/Services/AudioConversionEngine.h"
#include "Core/Services/AudioLibraryScanner.h"
#include "Core/Services/FolderWatcher.h"
#include "Platform/FileUrl.h"
#include "Platform/UserDefaults.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QMetaObject>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <cstdio>
#include <functional>
#include <memory>

#include <fcntl.h>
#include <unistd.h>

using namespace qv;

using namespace qvtest;
using namespace std::chrono_literals;

namespace {

// Where the temporary folder (TMPDIR, where work files are written) and the folders that files
// come from lie: on the watched folder's own file system, or on another one (a tmpfs).
enum class Layout { sameFileSystem, otherFileSystem };

const char *layoutName(Layout layout)
{
    return layout == Layout::sameFileSystem ? "OneFileSystem" : "TemporaryFolderElsewhere";
}

// Points TMPDIR at `folder` while it lives.
class TemporaryFolderAt {
public:
    explicit TemporaryFolderAt(const QString &folder) : m_old(qgetenv("TMPDIR"))
    {
        qputenv("TMPDIR", QFile::encodeName(folder));
    }
    ~TemporaryFolderAt()
    {
        if (m_old.isNull())
            qunsetenv("TMPDIR");
        else
            qputenv("TMPDIR", m_old);
    }

private:
    QByteArray m_old;
};

// Runs the event loop until everything posted before this call (and what that posts in turn,
// `depth` steps deep) has run.
bool drainPosted(int depth)
{
    bool done = false;
    std::function<void(int)> post = [&](int left) {
        QMetaObject::invokeMethod(
            qApp, [&, left] { left > 1 ? post(left - 1) : void(done = true); }, Qt::QueuedConnection);
    };
    post(depth);
    return waitUntil([&] { return done; });
}

// Auto-import over the real folder watcher and scanner on a temporary folder (the reading
// services and the store are the fakes), with the temporary folder laid out as asked.
class WatchedFolder : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(m_dir.isValid());
        world->scan = [](const QList<QUrl> &urls) { return AudioLibraryScanner::scanNow(urls); };
        world->userDefaults = std::make_shared<qv::UserDefaults>(m_dir.path() + QStringLiteral("/defaults.conf"));
    }

    // Sets the layout up: the folder files come from, and TMPDIR there too. False (after a
    // skip) when another file system cannot be mounted here.
    bool lay(Layout layout)
    {
        if (layout == Layout::otherFileSystem) {
            m_mount = std::make_unique<TmpfsMount>();
            if (!m_mount->isMounted())
                return false;
            m_elsewhere = m_mount->path();
        } else {
            m_elsewhere = folder(QStringLiteral("elsewhere"));
        }
        m_temporary = std::make_unique<TemporaryFolderAt>(m_elsewhere);
        return true;
    }

    QString folder(const QString &name)
    {
        const QString path = m_dir.path() + QLatin1Char('/') + name;
        QDir().mkpath(path);
        return path;
    }
    std::unique_ptr<Harness> startWatching(const QString &watched)
    {
        world->chosenFolder = fileURL(watched);
        auto h = std::make_unique<Harness>(world);
        h->model->folderWatcher().setLatency(50ms);
        if (!h->waitRestored()) {
            ADD_FAILURE() << "the restore did not end";
            return nullptr;
        }
        h->model->setAutoImport(true);
        if (!waitUntil([&] { return h->finishedRuns() == 1; })) {
            ADD_FAILURE() << "the first scan of the watched folder did not finish";
            return nullptr;
        }
        return h;
    }
    // Waits until the watcher has read every event made before this call (an empty folder made
    // now is no change but gets a watch, after the events queued before it), then lets a
    // moment pass for a late report to show.
    bool caughtUp(Harness &h, const QString &watched)
    {
        const int before = h.model->folderWatcher().watchedFolderCount();
        if (!QDir().mkdir(watched + QStringLiteral("/barrier") + QString::number(++m_barriers)))
            return false;
        if (!waitUntil([&] { return h.model->folderWatcher().watchedFolderCount() == before + 1; }, 30s))
            return false;
        waitUntil([] { return false; }, 600ms);
        return drainPosted(4);
    }
    static bool holds(const Harness &h, const QString &path) { return h.libraryPaths().contains(path); }

    QTemporaryDir m_dir;
    std::shared_ptr<FakeWorld> world = std::make_shared<FakeWorld>();
    std::unique_ptr<TmpfsMount> m_mount;
    std::unique_ptr<TemporaryFolderAt> m_temporary;
    QString m_elsewhere;
    int m_barriers = 0;
};

// ---- Arrivals: however a file comes in, it is reported once, when complete, and imported.

const QByteArray kAudio(4096, 'a');

bool run(const QString &program, const QStringList &arguments)
{
    return runProgram(program, arguments);
}

bool linkUnnamed(const QString &path)
{
    // Written whole without a name, then given one: no close ever follows under that name.
    const QByteArray folder = QFile::encodeName(QFileInfo(path).absolutePath());
    const int fd = ::open(folder.constData(), O_TMPFILE | O_WRONLY, 0644);
    if (fd < 0)
        return false;
    bool ok = ::write(fd, kAudio.constData(), size_t(kAudio.size())) == kAudio.size();
    const QByteArray proc = "/proc/self/fd/" + QByteArray::number(fd);
    ok = ok && ::linkat(AT_FDCWD, proc.constData(), AT_FDCWD, QFile::encodeName(path).constData(), AT_SYMLINK_FOLLOW) == 0;
    ::close(fd);
    return ok;
}

struct Arrival {
    const char *name;
    // Brings "arrived.wav" (or a folder holding it) into `watched`, using `elsewhere` for what
    // it stages; returns the path of the file that arrived.
    std::function<QString(const QString &watched, const QString &elsewhere)> bring;
};

QString staged(const QString &elsewhere)
{
    const QString source = elsewhere + QStringLiteral("/source.wav");
    EXPECT_TRUE(writeFile(source, kAudio));
    return source;
}

const Arrival kArrivals[] = {
    {"Cp",
     [](const QString &w, const QString &e) {
         EXPECT_TRUE(run(QStringLiteral("cp"), {staged(e), w + QStringLiteral("/arrived.wav")}));
         return w + QStringLiteral("/arrived.wav");
     }},
    {"Mv",
     [](const QString &w, const QString &e) {
         EXPECT_TRUE(run(QStringLiteral("mv"), {staged(e), w + QStringLiteral("/arrived.wav")}));
         return w + QStringLiteral("/arrived.wav");
     }},
    {"HiddenTemporaryThenRename",
     [](const QString &w, const QString &e) {
         // As rsync does: the whole file under a hidden name beside the target, then a rename.
         const QString hidden = w + QStringLiteral("/.arrived.wav.Xk3aQz");
         EXPECT_TRUE(run(QStringLiteral("cp"), {staged(e), hidden}));
         EXPECT_EQ(std::rename(QFile::encodeName(hidden).constData(),
                               QFile::encodeName(w + QStringLiteral("/arrived.wav")).constData()),
                   0);
         return w + QStringLiteral("/arrived.wav");
     }},
    {"TarExtract",
     [](const QString &w, const QString &e) {
         const QString pack = e + QStringLiteral("/pack");
         QDir().mkpath(pack);
         EXPECT_TRUE(writeFile(pack + QStringLiteral("/arrived.wav"), kAudio));
         const QString archive = e + QStringLiteral("/pack.tar");
         EXPECT_TRUE(run(QStringLiteral("tar"), {QStringLiteral("-cf"), archive, QStringLiteral("-C"), pack,
                                                 QStringLiteral("arrived.wav")}));
         EXPECT_TRUE(run(QStringLiteral("tar"), {QStringLiteral("-xf"), archive, QStringLiteral("-C"), w}));
         return w + QStringLiteral("/arrived.wav");
     }},
    {"QFileCopy",
     [](const QString &w, const QString &e) {
         EXPECT_TRUE(QFile::copy(staged(e), w + QStringLiteral("/arrived.wav")));
         return w + QStringLiteral("/arrived.wav");
     }},
    {"UnnamedThenLinked",
     [](const QString &w, const QString &) {
         EXPECT_TRUE(linkUnnamed(w + QStringLiteral("/arrived.wav")));
         return w + QStringLiteral("/arrived.wav");
     }},
    {"DownloadWrittenInPlace",
     [](const QString &w, const QString &) {
         // Written in pieces with pauses, then closed: reported once, when closed.
         const QString path = w + QStringLiteral("/arrived.wav");
         QFile file(path);
         EXPECT_TRUE(file.open(QIODevice::WriteOnly));
         for (int piece = 0; piece < 3; ++piece) {
             file.write(kAudio);
             file.flush();
             waitUntil([] { return false; }, 300ms);
         }
         file.close();
         return path;
     }},
    {"FolderMovedIn",
     [](const QString &w, const QString &e) {
         const QString album = e + QStringLiteral("/Album");
         QDir().mkpath(album);
         EXPECT_TRUE(writeFile(album + QStringLiteral("/arrived.wav"), kAudio));
         EXPECT_TRUE(run(QStringLiteral("mv"), {album, w + QStringLiteral("/Album")}));
         return w + QStringLiteral("/Album/arrived.wav");
     }},
};

class Arrivals : public WatchedFolder, public ::testing::WithParamInterface<std::tuple<int, Layout>> {};

TEST_P(Arrivals, AreReportedOnceAndImported)
{
    const Arrival &arrival = kArrivals[std::get<0>(GetParam())];
    if (!lay(std::get<1>(GetParam())))
        GTEST_SKIP() << "mounting a tmpfs is not permitted here";
    const QString w = folder(QStringLiteral("Watched"));
    ASSERT_TRUE(writeFile(w + QStringLiteral("/known.wav"), kAudio));
    auto h = startWatching(w);
    ASSERT_TRUE(h);
    ASSERT_EQ(h->model->library().size(), 1);
    const int scans = world->scanCalls;

    const QString path = arrival.bring(w, m_elsewhere);
    ASSERT_FALSE(HasFailure());
    EXPECT_TRUE(waitUntil([&] { return holds(*h, path); }, 30s)) << h->libraryPaths().join(u'|').toStdString();
    ASSERT_TRUE(caughtUp(*h, w));
    EXPECT_EQ(world->scanCalls, scans + 1);
    EXPECT_EQ(h->model->library().size(), 2) << h->libraryPaths().join(u'|').toStdString();
}

INSTANTIATE_TEST_SUITE_P(Modes, Arrivals,
                         ::testing::Combine(::testing::Range(0, int(std::size(kArrivals))),
                                            ::testing::Values(Layout::sameFileSystem, Layout::otherFileSystem)),
                         [](const auto &info) {
                             return std::string(kArrivals[std::get<0>(info.param)].name) + "_"
                                 + layoutName(std::get<1>(info.param));
                         });

// A folder copied in file by file: the watcher may find it only once its first file is being
// written. That file is no arrival until it is closed; then it is imported, with one scan.
TEST_F(WatchedFolder, AFolderFoundWhileItsFileIsWrittenIsReportedWhenTheFileIsClosed)
{
    const QString w = folder(QStringLiteral("Watched"));
    auto h = startWatching(w);
    ASSERT_TRUE(h);
    const int scans = world->scanCalls;

    // Made before the event loop runs again, so the watcher meets the file open for writing.
    ASSERT_TRUE(QDir().mkdir(w + QStringLiteral("/Album")));
    const QString path = w + QStringLiteral("/Album/copying.wav");
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(kAudio);
    file.flush();
    ASSERT_TRUE(waitUntil([&] { return h->model->folderWatcher().watchedFolderCount() == 2; }, 30s));
    ASSERT_TRUE(caughtUp(*h, w));
    EXPECT_EQ(world->scanCalls, scans) << "a file still being written was reported";
    file.write(kAudio);
    file.close();
    EXPECT_TRUE(waitUntil([&] { return holds(*h, path); }, 30s));
    ASSERT_TRUE(caughtUp(*h, w));
    EXPECT_EQ(world->scanCalls, scans + 1);
}

// ---- The application's own writes: a tag save is no change, a conversion one arrival.

class OwnWrites : public WatchedFolder, public ::testing::WithParamInterface<std::tuple<const char *, Layout>> {};

// A tag save in the watched folder (the real writer) is the application's own write in every
// container: no rescan, so the status line keeps the save's outcome and a track removed just
// before stays removed.
TEST_P(OwnWrites, TagSavesAreNoChange)
{
    const QString container = QString::fromLatin1(std::get<0>(GetParam()));
    if (!lay(std::get<1>(GetParam())))
        GTEST_SKIP() << "mounting a tmpfs is not permitted here";
    const QString w = folder(QStringLiteral("Watched"));
    // The ALAC tone is made under its own extension and given the usual one.
    const QString extension = container == QLatin1String("alac") ? QStringLiteral("m4a") : container;
    const QString edited = w + QStringLiteral("/a.") + extension;
    const QString removed = w + QStringLiteral("/b.") + extension;
    for (const QString &path : {edited, removed}) {
        const QString made = m_dir.path() + QStringLiteral("/tone.") + container;
        ASSERT_TRUE(makeToneFile(made)) << path.toStdString();
        ASSERT_TRUE(QFile::rename(made, path));
    }
    auto h = startWatching(w);
    ASSERT_TRUE(h);
    ASSERT_EQ(h->libraryPaths(), (QStringList{edited, removed}));
    const int scans = world->scanCalls;

    h->model->setSelectedAudioFileIDs({h->model->library().at(1).id});
    h->model->removeSelectedTracks();
    h->model->setSelectedAudioFileIDs({h->model->library().at(0).id});
    MetadataEditDraft draft(h->model->selectedAudioFiles());
    draft.title = {true, QStringLiteral("Edited")};
    h->model->setMetadataEditDraft(draft);
    h->model->applyMetadataEditDraft();
    ASSERT_TRUE(waitUntil(
        [&] {
            return !h->model->isApplyingMetadataEdits()
                && h->model->library().at(0).metadata.title == QStringLiteral("Edited");
        },
        60s));
    const AppViewModel::LibraryStatus applied{QStringLiteral("Изменения метаданных применены (1), библиотека сохранена."),
                                              AppViewModel::LibraryStatus::Severity::information};
    ASSERT_EQ(h->model->libraryStatus(), applied) << h->messages().join(u'|').toStdString();

    ASSERT_TRUE(caughtUp(*h, w));
    EXPECT_EQ(world->scanCalls, scans);
    EXPECT_FALSE(h->model->autoImportRescanPending());
    EXPECT_EQ(h->model->libraryStatus(), applied);
    EXPECT_EQ(h->libraryPaths(), QStringList{edited});
}

INSTANTIATE_TEST_SUITE_P(Containers, OwnWrites,
                         ::testing::Combine(::testing::Values("mp3", "flac", "m4a", "alac", "wav", "aiff"),
                                            ::testing::Values(Layout::sameFileSystem, Layout::otherFileSystem)),
                         [](const auto &info) {
                             return std::string(std::get<0>(info.param)) + "_" + layoutName(std::get<1>(info.param));
                         });

class Conversions : public WatchedFolder, public ::testing::WithParamInterface<Layout> {};

// A conversion into the watched folder makes a new file there: it is imported, with one scan.
TEST_P(Conversions, IntoTheWatchedFolderAreImportedOnce)
{
    if (!lay(GetParam()))
        GTEST_SKIP() << "mounting a tmpfs is not permitted here";
    const QString w = folder(QStringLiteral("Watched"));
    const QString source = m_elsewhere + QStringLiteral("/source.wav");
    ASSERT_TRUE(makeToneFile(source));
    auto h = startWatching(w);
    ASSERT_TRUE(h);
    ASSERT_EQ(h->model->library().size(), 0);
    const int scans = world->scanCalls;

    ConversionJob job;
    job.sourceURL = fileURL(source);
    job.destinationURL = fileURL(w + QStringLiteral("/converted.mp3"));
    job.settings.outputFormat = ConversionSettings::OutputFormat::mp3;
    AudioConversionEngine engine;
    awaitTask(engine.convert(job), 120s);

    EXPECT_TRUE(waitUntil([&] { return holds(*h, w + QStringLiteral("/converted.mp3")); }, 30s));
    ASSERT_TRUE(caughtUp(*h, w));
    EXPECT_EQ(world->scanCalls, scans + 1);
    EXPECT_EQ(h->libraryPaths(), QStringList{w + QStringLiteral("/converted.mp3")});
}

INSTANTIATE_TEST_SUITE_P(Layouts, Conversions, ::testing::Values(Layout::sameFileSystem, Layout::otherFileSystem),
                         [](const auto &info) { return std::string(layoutName(info.param)); });

// ---- The watched folder's file system unmounted and mounted again while the window runs.

struct Remount {
    const char *name;
    // The watched folder is the mount point itself, or a folder on the mounted file system
    // (made again after the remount).
    bool isMountPoint;
};

class Remounts : public WatchedFolder, public ::testing::WithParamInterface<Remount> {};

TEST_P(Remounts, AFileCopiedInAfterwardsIsImported)
{
    TmpfsMount drive;
    if (!drive.isMounted())
        GTEST_SKIP() << "mounting a tmpfs is not permitted here";
    const QString w = GetParam().isMountPoint ? drive.path() : drive.path() + QStringLiteral("/Music");
    ASSERT_TRUE(QDir().mkpath(w));
    ASSERT_TRUE(writeFile(w + QStringLiteral("/known.wav"), kAudio));
    const QString source = folder(QStringLiteral("elsewhere")) + QStringLiteral("/source.wav");
    ASSERT_TRUE(writeFile(source, kAudio));
    auto h = startWatching(w);
    ASSERT_TRUE(h);
    ASSERT_EQ(h->model->library().size(), 1);

    const int scans = world->scanCalls;

    // The folder going away is a change (its scan finds nothing to add).
    ASSERT_TRUE(drive.unmount());
    ASSERT_TRUE(waitUntil([&] { return world->scanCalls > scans; }, 30s));
    ASSERT_TRUE(drive.mountAgain());
    ASSERT_TRUE(QDir().mkpath(w));
    // A file copied in while the window still runs: imported without a restart.
    const QString copied = w + QStringLiteral("/after the remount.wav");
    ASSERT_TRUE(run(QStringLiteral("cp"), {source, copied}));
    EXPECT_TRUE(waitUntil([&] { return holds(*h, copied); }, 30s)) << h->libraryPaths().join(u'|').toStdString();
    EXPECT_TRUE(h->model->autoImportEnabled());
}

INSTANTIATE_TEST_SUITE_P(Folders, Remounts,
                         ::testing::Values(Remount{"TheMountPoint", true}, Remount{"AFolderOnTheMount", false}),
                         [](const auto &info) { return std::string(info.param.name); });

// ---- The status line while a change-started import runs.

// A tag save that ends while an import started by a change in the watched folder runs: the
// save's own line stays until the import's summary; the import's progress does not erase it.
TEST_F(WatchedFolder, ATagSaveDuringAnAutoImportKeepsItsLine)
{
    const QString w = folder(QStringLiteral("Watched"));
    const QString edited = w + QStringLiteral("/a.mp3");
    ASSERT_TRUE(makeToneFile(edited));
    auto h = startWatching(w);
    ASSERT_TRUE(h);
    ASSERT_EQ(h->model->library().size(), 1);
    const QUuid editedId = h->model->library().at(0).id;

    world->gate.hold(QStringLiteral("technical"));
    const QString arrived = w + QStringLiteral("/new.wav");
    ASSERT_TRUE(writeFile(arrived, kAudio));
    ASSERT_TRUE(waitUntil([&] { return world->gate.waiting(QStringLiteral("technical")) == 1; }, 30s));

    h->model->setSelectedAudioFileIDs({editedId});
    MetadataEditDraft draft(h->model->selectedAudioFiles());
    draft.title = {true, QStringLiteral("Edited")};
    h->model->setMetadataEditDraft(draft);
    h->model->applyMetadataEditDraft();
    ASSERT_TRUE(waitUntil(
        [&] {
            return !h->model->isApplyingMetadataEdits() && h->model->library().at(0).metadata.title == QStringLiteral("Edited");
        },
        60s));
    const AppViewModel::LibraryStatus applied{QStringLiteral("Изменения метаданных применены (1), библиотека сохранена."),
                                              AppViewModel::LibraryStatus::Severity::information};
    ASSERT_EQ(h->model->libraryStatus(), applied) << h->messages().join(u'|').toStdString();
    const qsizetype shown = h->statuses.size();

    world->gate.release(QStringLiteral("technical"));
    ASSERT_TRUE(waitUntil([&] { return h->finishedRuns() == 2; }, 60s));
    EXPECT_TRUE(holds(*h, arrived));
    QStringList after;
    for (qsizetype i = shown; i < h->statuses.size(); ++i)
        after << (h->statuses.at(i) ? h->statuses.at(i)->message : QStringLiteral("(none)"));
    // Only the import's summary follows the save's line.
    ASSERT_EQ(after.size(), 1) << after.join(u'|').toStdString();
    EXPECT_TRUE(after.first().contains(QStringLiteral("Библиотека сохранена."))) << after.first().toStdString();
}

} // namespace
