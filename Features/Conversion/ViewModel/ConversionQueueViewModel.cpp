/*
 * Keeps the run's conversion queue on the main thread. enqueue turns tracks into queued jobs,
 * choosing each destination from the output folder and an optional shared source root, then
 * renaming it away from live jobs' destinations, held source files and library files. pumpQueue
 * starts queued jobs in list order while the active count is under the settings' limit. startJob
 * marks a job preparing, stores a stop source in m_tasks and launches a coroutine that calls the
 * engine; on a later turn that coroutine calls finishJob, which sets the outcome, drops the task
 * entry, frees the slot and pumps again. cancel, cancelAll and remove act through the stop sources
 * or directly on list entries, and changes to m_jobs are announced by jobsChanged.
 */
#include "Features/Conversion/ViewModel/ConversionQueueViewModel.h"

#include "App/AppSettings.h"
#include "Core/Library/LibraryFolderTree.h"
#include "Core/Services/AudioConversionEngine.h"
#include "Platform/FileUrl.h"
#include "Platform/Logging.h"
#include "Platform/Paths.h"
#include "Platform/WorkFiles.h"

#include <QFile>
#include <QPointer>

#include <algorithm>
#include <exception>

#include <climits>
#include <cstdlib>

#include <sys/stat.h>

namespace qv {

namespace {

using Status = ConversionJob::Status;

// Live means the job may still read its source or write its destination; enqueue reserves paths
// only for these jobs.
bool isLive(Status status)
{
    return status == Status::queued || status == Status::preparing || status == Status::converting;
}

// Both overloads reduce to the same standardized byte form, so a QUrl and a TrackUrl of one file
// give equal keys in the sets built by enqueue.
QByteArray cleanPath(const QUrl &url)
{
    return qv::standardizedPathBytes(qv::localPathBytes(url));
}

QByteArray cleanPath(const qv::TrackUrl &url)
{
    return qv::standardizedPathBytes(url.pathBytes());
}

// The components of a clean absolute path: "/" first, then each name.
QList<QByteArray> components(const QByteArray &cleanAbsolutePath)
{
    // For example, "/Music/A/x.flac" gives ["/", "Music", "A", "x.flac"]; empty pieces from
    // doubled or trailing slashes are dropped.
    QList<QByteArray> out{QByteArrayLiteral("/")};
    for (const QByteArray &part : cleanAbsolutePath.split('/'))
        if (!part.isEmpty())
            out.append(part);
    return out;
}

QList<QByteArray> folderComponents(const QUrl &file)
{
    // "/M/A/x.flac" gives ["/", "M", "A"]; a file directly under the root gives ["/"], and the "/"
    // entry is never removed.
    QList<QByteArray> parts = components(cleanPath(file));
    if (parts.size() > 1)
        parts.removeLast();
    return parts;
}

QByteArray joinComponents(const QList<QByteArray> &parts)
{
    // Index 0 is the "/" marker, so ["/", "M", "A"] joins to "/M/A" and ["/"] alone stays "/".
    QByteArray path = "/";
    for (qsizetype i = 1; i < parts.size(); ++i) {
        if (i > 1)
            path += '/';
        path += parts[i];
    }
    return path;
}

QByteArray relativeDirectoryBytes(const QUrl &file, const QUrl &root)
{
    const QList<QByteArray> folder = folderComponents(file);
    const QList<QByteArray> base = components(cleanPath(root));
    // The root must be a strict prefix of the file's folder. A root equal to the folder, deeper
    // than it, or on another branch yields empty; std::equal is only reached when base is the
    // shorter list.
    if (base.size() >= folder.size() || !std::equal(base.begin(), base.end(), folder.begin()))
        return {};
    QByteArray out;
    // File "/M/Artist/Album/t.flac" with root "/M" gives folder ["/", "M", "Artist", "Album"] and
    // base ["/", "M"], so the result is "Artist/Album".
    for (qsizetype i = base.size(); i < folder.size(); ++i) {
        if (!out.isEmpty())
            out += '/';
        out += folder[i];
    }
    return out;
}

QByteArray appendComponent(const QByteArray &folder, const QByteArray &name)
{
    // Keeps "/" plus "x" as "/x" rather than "//x".
    return folder.endsWith('/') ? folder + name : folder + '/' + name;
}

// The file name without its last extension; a leading dot does not start an extension.
QByteArray stemOf(const QByteArray &fileName)
{
    const qsizetype dot = fileName.lastIndexOf('.');
    // "a.b.flac" gives "a.b", ".hidden" stays whole because its dot is at 0, and a name without a
    // dot stays whole.
    return dot > 0 ? fileName.left(dot) : fileName;
}

// Identity of an existing file (device and inode); empty when there is none.
QByteArray fileIdentity(const QByteArray &path)
{
    struct stat st {};
    // stat follows links, so a link and its target give the same "device:inode" text; a missing
    // file or a failed stat gives empty.
    if (path.isEmpty() || ::stat(path.constData(), &st) != 0)
        return {};
    return QByteArray::number(qulonglong(st.st_dev)) + ':' + QByteArray::number(qulonglong(st.st_ino));
}

// Where a clean path leads once the links of its existing part are followed, so that two
// spellings of one place (an output folder that links to the source folder) compare equal
// even before the file exists.
QByteArray physicalPath(const QByteArray &clean)
{
    QByteArray head = clean;
    QByteArray tail;
    // Trims names off the end until realpath resolves an existing prefix, then reattaches the
    // trimmed tail. Example: with only "/out" existing as a link to "/src", "/out/new/x.mp3"
    // fails, "/out/new" fails, "/out" resolves to "/src", and the result is "/src/new/x.mp3".
    for (;;) {
        char resolved[PATH_MAX];
        if (::realpath(head.constData(), resolved))
            return tail.isEmpty() ? QByteArray(resolved) : appendComponent(QByteArray(resolved), tail);
        const qsizetype slash = head.lastIndexOf('/');
        // If not even the topmost prefix resolves, the clean path is returned unchanged.
        if (head == "/" || slash < 0)
            return clean;
        const QByteArray name = head.mid(slash + 1);
        tail = tail.isEmpty() ? name : name + '/' + tail;
        head = slash > 0 ? head.left(slash) : QByteArray("/");
    }
}

QString describe(const std::exception &e)
{
    return QString::fromUtf8(e.what());
}

} // namespace

// The outcome the job's coroutine hands to finishJob; error and message are filled only for a
// failed ending.
struct ConversionQueueViewModel::Ending {
    Status status;
    std::optional<QString> error;
    std::optional<ServiceMessage> message = std::nullopt;
};

ConversionQueueViewModel::ConversionQueueViewModel(QObject *parent)
    : ConversionQueueViewModel(AppSettings::shared(), std::make_shared<AudioConversionEngine>(), parent)
{
}

ConversionQueueViewModel::ConversionQueueViewModel(AppSettings &settings, std::shared_ptr<AudioConversionEngine> engine,
                                                   QObject *parent)
    : QObject(parent), m_selectedTargetFormat(settings.defaultOutputFormat()), m_settings(&settings),
      m_engine(std::move(engine))
{
    // Every mutating action asserts the main thread as well; job bookkeeping has no locking.
    qv::assertMainThread("ConversionQueueViewModel");
}

// Coroutines hold only a QPointer to the model, so once it is destroyed they find it null after
// their next await and return without calling finishJob.
ConversionQueueViewModel::~ConversionQueueViewModel()
{
    // The tasks hold the engine themselves; stopping them ends their children.
    for (const auto &source : std::as_const(m_tasks))
        source->request_stop();
}

void ConversionQueueViewModel::setSelectedTargetFormat(ConversionSettings::OutputFormat format)
{
    if (m_selectedTargetFormat == format)
        return;
    m_selectedTargetFormat = format;
    emit selectedTargetFormatChanged();
}

void ConversionQueueViewModel::setLastOutputFolder(std::optional<QUrl> folder)
{
    // Two absent folders count as the same, and two present ones are compared by their URL text,
    // so no signal is emitted for an equal value.
    const bool same = m_lastOutputFolder.has_value() == folder.has_value()
                      && (!folder || qv::urlText(*m_lastOutputFolder) == qv::urlText(*folder));
    if (same)
        return;
    m_lastOutputFolder = std::move(folder);
    emit lastOutputFolderChanged();
}

bool ConversionQueueViewModel::hasActiveJobs() const
{
    return std::any_of(m_jobs.begin(), m_jobs.end(), [](const ConversionJob &j) { return isLive(j.status); });
}

bool ConversionQueueViewModel::isProcessing() const
{
    return std::any_of(m_jobs.begin(), m_jobs.end(), [](const ConversionJob &j) {
        return j.status == Status::preparing || j.status == Status::converting;
    });
}

qint64 ConversionQueueViewModel::completedJobs() const
{
    return std::count_if(m_jobs.begin(), m_jobs.end(), [](const ConversionJob &j) { return j.status == Status::completed; });
}

double ConversionQueueViewModel::overallProgress() const
{
    // Completed jobs count as 1 whatever their stored progress; failed and cancelled ones count
    // with their last progress. Example: one completed, one at 0.5 and one queued give (1 + 0.5 +
    // 0) / 3 = 0.5.
    if (m_jobs.isEmpty())
        return 0;
    double sum = 0;
    for (const ConversionJob &j : m_jobs)
        sum += j.status == Status::completed ? 1.0 : j.progress;
    return sum / double(m_jobs.size());
}

ConversionJob *ConversionQueueViewModel::find(const QUuid &id)
{
    // The pointer is into m_jobs and is valid only until the list is next changed.
    for (ConversionJob &j : m_jobs)
        if (j.id == id)
            return &j;
    return nullptr;
}

void ConversionQueueViewModel::cancel(const ConversionJob &job)
{
    qv::assertMainThread("ConversionQueueViewModel::cancel");
    // A job with a task only has a stop requested here; its status changes later, when finishJob
    // handles the ending.
    if (const auto task = m_tasks.constFind(job.id); task != m_tasks.constEnd()) {
        (*task)->request_stop();
        return;
    }
    // The caller's copy may be older than the list: a job it still shows as queued may have
    // completed since, and must stay completed.
    ConversionJob *current = find(job.id);
    if (current && (current->status == Status::queued || current->status == Status::preparing)) {
        current->status = Status::cancelled;
        emit jobsChanged();
    }
}

// Started jobs are only asked to stop and end through finishJob; queued jobs become cancelled at
// once, so the pumpQueue run from those endings finds nothing to start.
void ConversionQueueViewModel::cancelAll()
{
    qv::assertMainThread("ConversionQueueViewModel::cancelAll");
    for (const auto &source : std::as_const(m_tasks))
        source->request_stop();
    bool changed = false;
    for (ConversionJob &j : m_jobs) {
        if (j.status == Status::queued) {
            j.status = Status::cancelled;
            changed = true;
        }
    }
    if (changed)
        emit jobsChanged();
}

void ConversionQueueViewModel::remove(const ConversionJob &job)
{
    qv::assertMainThread("ConversionQueueViewModel::remove");
    // The task keeps its slot until it has ended; only its entry goes here.
    if (const auto task = m_tasks.find(job.id); task != m_tasks.end()) {
        (*task)->request_stop();
        // finishJob still runs for this task later: updateStatus no longer finds the job,
        // m_tasks.remove is a no-op, and only then is the slot freed.
        m_tasks.erase(task);
    }
    const qsizetype removed = m_jobs.removeIf([&](const ConversionJob &j) { return j.id == job.id; });
    if (removed > 0)
        emit jobsChanged();
}

void ConversionQueueViewModel::clearCompleted()
{
    qv::assertMainThread("ConversionQueueViewModel::clearCompleted");
    // Only completed jobs go; failed and cancelled rows stay.
    const qsizetype removed = m_jobs.removeIf([](const ConversionJob &j) { return j.status == Status::completed; });
    if (removed > 0)
        emit jobsChanged();
}

std::optional<QUrl> ConversionQueueViewModel::commonAncestor(const QList<QUrl> &files)
{
    if (files.isEmpty())
        return std::nullopt;
    // Keeps the longest common prefix of folder components. Example: "/M/A/x.flac" and
    // "/M/B/y.flac" share ["/", "M"], giving "/M".
    QList<QByteArray> shared = folderComponents(files.first());
    for (qsizetype i = 1; i < files.size() && !shared.isEmpty(); ++i) {
        const QList<QByteArray> other = folderComponents(files[i]);
        qsizetype n = 0;
        while (n < shared.size() && n < other.size() && shared[n] == other[n])
            ++n;
        shared.resize(n);
    }
    if (shared.isEmpty())
        return std::nullopt;
    return qv::fileUrlFromPathBytes(joinComponents(shared));
}

QString ConversionQueueViewModel::relativeDirectory(const QUrl &file, const QUrl &root)
{
    // decodeName turns the local 8-bit path bytes into a QString.
    return QFile::decodeName(relativeDirectoryBytes(file, root));
}

QUrl ConversionQueueViewModel::destinationURL(const QUrl &file, const ConversionSettings &settings,
                                              const QUrl &outputFolder, const std::optional<QUrl> &sourceRoot)
{
    const QList<QByteArray> parts = components(cleanPath(file));
    // A path with no name after "/" gives an empty stem.
    const QByteArray stem = stemOf(parts.size() > 1 ? parts.last() : QByteArray());
    QByteArray folder = cleanPath(outputFolder);
    // Example: file "/M/Artist/Album/t.flac", output "/out", root "/M", format raw value "mp3"
    // gives "/out/Artist/Album/t.mp3". A file directly in the root adds no subfolder.
    if (settings.preserveFolderStructure && sourceRoot) {
        const QByteArray relative = relativeDirectoryBytes(file, *sourceRoot);
        if (!relative.isEmpty())
            folder = appendComponent(folder, relative);
    }
    return qv::fileUrlFromPathBytes(appendComponent(folder, stem + '.' + rawValue(settings.outputFormat).toUtf8()));
}

QUrl ConversionQueueViewModel::freeDestination(const QUrl &source, const QUrl &wanted,
                                               const QSet<QByteArray> &takenPaths,
                                               const QSet<QByteArray> &takenFiles,
                                               const QSet<QByteArray> &libraryPaths) const
{
    const QByteArray sourcePath = qv::localPathBytes(source);
    const QByteArray path = cleanPath(wanted);
    auto taken = [&](const QByteArray &candidate) {
        const QByteArray physical = physicalPath(candidate);
        // takenPaths holds physical paths, so the candidate is compared in that form; isSameFile
        // also guards against writing onto the track being read.
        if (takenPaths.contains(physical) || qv::isSameFile(sourcePath, candidate))
            return true;
        // Library paths are stored clean, so both the clean and the physical spelling are looked
        // up.
        if (libraryPaths.contains(candidate) || libraryPaths.contains(physical))
            return true;
        const QByteArray identity = fileIdentity(candidate);
        // Catches an existing file that is a held source under another name, such as a hard link.
        return !identity.isEmpty() && takenFiles.contains(identity);
    };
    if (!taken(path))
        return qv::fileUrlFromPathBytes(path);
    const qsizetype slash = path.lastIndexOf('/');
    const QByteArray folder = path.left(slash + 1);
    const QByteArray name = path.mid(slash + 1);
    const QByteArray stem = stemOf(name);
    // For "t.mp3" the stem is "t" and the extension ".mp3", dot included; folder keeps its
    // trailing slash.
    const QByteArray extension = name.mid(stem.size()); // ".mp3"
    // Tries "t 2.mp3", "t 3.mp3" and so on, and returns the first that is not taken.
    for (qint64 n = 2;; ++n) {
        const QByteArray candidate = folder + stem + ' ' + QByteArray::number(n) + extension;
        if (!taken(candidate))
            return qv::fileUrlFromPathBytes(candidate);
    }
}

void ConversionQueueViewModel::enqueue(const QList<AudioFile> &files, const ConversionSettings &settings,
                                       const QUrl &outputFolder, const QList<AudioFile> &libraryTracks)
{
    qv::assertMainThread("ConversionQueueViewModel::enqueue");
    QList<QUrl> urls;
    urls.reserve(files.size());
    for (const AudioFile &f : files)
        urls.append(f.url.toUrl());
    // Without preserveFolderStructure there is no root, and every destination lands directly in
    // the output folder.
    const std::optional<QUrl> sourceRoot = settings.preserveFolderStructure ? commonAncestor(urls) : std::nullopt;

    // What no new job may write to: every live job's destination, and every track that a live
    // or new job reads (a conversion into the source's own folder in its own format would
    // otherwise replace the original with a lossy copy, or one job's result would overwrite
    // another's).
    QSet<QByteArray> takenPaths;
    QSet<QByteArray> takenFiles;
    auto holdSource = [&](const QUrl &source) {
        const QByteArray path = cleanPath(source);
        takenPaths.insert(physicalPath(path));
        if (const QByteArray identity = fileIdentity(path); !identity.isEmpty())
            takenFiles.insert(identity);
    };
    // Only live jobs reserve paths, so finished jobs' outputs and sources are not protected from
    // new jobs.
    for (const ConversionJob &j : std::as_const(m_jobs)) {
        if (!isLive(j.status))
            continue;
        takenPaths.insert(physicalPath(cleanPath(j.destinationURL)));
        holdSource(j.sourceURL);
    }
    // All new sources are held before any destination is chosen, so an earlier track's output
    // cannot land on a later track's source.
    for (const QUrl &url : std::as_const(urls))
        holdSource(url);
    // Every library track's file by its clean path (no look at the disk per track: a library
    // holds tens of thousands).
    QSet<QByteArray> libraryPaths;
    libraryPaths.reserve(libraryTracks.size());
    for (const AudioFile &track : libraryTracks)
        libraryPaths.insert(cleanPath(track.url));

    QList<ConversionJob> added;
    added.reserve(files.size());
    for (const QUrl &source : std::as_const(urls)) {
        ConversionJob job;
        job.id = QUuid::createUuid();
        job.sourceURL = source;
        job.destinationURL = freeDestination(source, destinationURL(source, settings, outputFolder, sourceRoot),
                                             takenPaths, takenFiles, libraryPaths);
        // Reserving each new destination at once keeps later tracks of the same batch off it.
        // Example: "/a/t.flac" and "/b/t.wav" into "/out" as mp3 without a root give "/out/t.mp3"
        // and "/out/t 2.mp3".
        takenPaths.insert(physicalPath(cleanPath(job.destinationURL)));
        job.settings = settings;
        job.status = Status::queued;
        job.progress = 0;
        added.append(std::move(job));
    }
    if (!added.isEmpty()) {
        m_jobs.append(added);
        emit jobsChanged();
    }
    // Also without new jobs: a limit raised since the last start applies from here.
    pumpQueue();
}

void ConversionQueueViewModel::pumpQueue()
{
    for (;;) {
        // Read afresh on every pass: a changed limit applies from the next start.
        const qint64 limit = m_settings->maxParallelConversions();
        // A limit of zero or below is treated as 1. Example: with a limit of 2 and two active
        // conversions, nothing is started.
        if (limit <= 0 ? m_activeConversionCount >= 1 : m_activeConversionCount >= limit)
            return;
        const auto next = std::find_if(m_jobs.cbegin(), m_jobs.cend(),
                                       [](const ConversionJob &j) { return j.status == Status::queued; });
        if (next == m_jobs.cend())
            return;
        // startJob turns the job to preparing, so the next pass finds the following queued job;
        // the loop ends at the limit or when no job is queued.
        startJob(*next);
    }
}

void ConversionQueueViewModel::startJob(const ConversionJob &queued)
{
    const ConversionJob job = queued; // the list changes below
    updateStatus(job.id, Status::preparing, std::nullopt, std::nullopt);
    // The slot is counted before the coroutine exists, so the pumpQueue loop sees it at once.
    ++m_activeConversionCount;
    auto source = std::make_shared<qv::CancellationSource>();
    m_tasks.insert(job.id, source);

    // The lambda captures nothing and takes its arguments by value, so the coroutine frame owns
    // its copies after the temporary lambda is gone. The engine shared_ptr keeps the engine alive
    // even if the model is destroyed.
    auto body = [](QPointer<ConversionQueueViewModel> self, std::shared_ptr<AudioConversionEngine> engine,
                   ConversionJob job, qv::CancellationToken token) -> QCoro::Task<> {
        // Deferring to the next turn keeps preparing visible when enqueue returns.
        co_await qv::nextEventLoopTurn();
        if (!self)
            co_return;
        // The job may have been removed meanwhile; it becomes converting only if it is still
        // listed.
        if (self->find(job.id))
            self->updateStatus(job.id, Status::converting, std::nullopt, std::nullopt);
        Ending ending{Status::completed, std::nullopt};
        try {
            // Stopped before it began: no child is started at all.
            qv::throwIfCancelled(token);
            QCoro::Task<void> conversion = engine->convert(job, token);
            co_await std::move(conversion);
        } catch (const qv::CancelledError &) {
            ending = {Status::cancelled, std::nullopt};
        } catch (const std::exception &e) {
            // A stopped job whose child died of the stop is cancelled, not failed.
            const auto *service = dynamic_cast<const qv::ServiceError *>(&e);
            // When the engine error is a ServiceError, its service message is kept next to the
            // text.
            ending = token.stop_requested()
                         ? Ending{Status::cancelled, std::nullopt}
                         : Ending{Status::failed, describe(e), service ? service->serviceMessage() : std::nullopt};
        } catch (...) {
            qv::logCaught(qv::lcConversion(), "A conversion");
            const ServiceMessage failed{.sentence = ServiceMessage::Sentence::conversionFailed};
            ending = token.stop_requested() ? Ending{Status::cancelled, std::nullopt}
                                            : Ending{Status::failed, failed.english(), failed};
        }
        // The ending is handled on a turn of its own, never inside the call that stopped it.
        co_await qv::nextEventLoopTurn();
        if (!self)
            co_return;
        self->finishJob(job.id, ending);
    };
    // The coroutine gets the token of the stop source stored in m_tasks, which cancel, cancelAll,
    // remove and the destructor use to stop it.
    qv::fireAndForget(body(QPointer<ConversionQueueViewModel>(this), m_engine, job, source->get_token()));
}

void ConversionQueueViewModel::finishJob(const QUuid &id, const Ending &ending)
{
    switch (ending.status) {
    case Status::completed:
        // A completed job's progress is forced to 1.0.
        updateStatus(id, Status::completed, 1.0, std::nullopt);
        break;
    case Status::failed:
        updateStatus(id, Status::failed, std::nullopt, ending.error, ending.message);
        break;
    // Covers the cancelled endings; a removed job is not found, so no signal is emitted for it.
    default:
        if (find(id))
            updateStatus(id, Status::cancelled, std::nullopt, std::nullopt);
        break;
    }
    m_tasks.remove(id);
    // The count never goes below zero; freeing the slot before pumpQueue lets the next queued job
    // start.
    m_activeConversionCount = std::max<qint64>(0, m_activeConversionCount - 1);
    pumpQueue();
}

void ConversionQueueViewModel::updateStatus(const QUuid &id, ConversionJob::Status status,
                                            std::optional<double> progress, std::optional<QString> error,
                                            std::optional<ServiceMessage> errorMessage)
{
    ConversionJob *job = find(id);
    // An unknown id is ignored and emits nothing.
    if (!job)
        return;
    job->status = status;
    if (progress)
        job->progress = *progress;
    // Error text and message are replaced together, and only when an error is given; a plain
    // status change keeps earlier error fields.
    if (error) {
        job->errorDescription = std::move(error);
        job->errorMessage = std::move(errorMessage);
    }
    emit jobsChanged();
}

} // namespace qv
