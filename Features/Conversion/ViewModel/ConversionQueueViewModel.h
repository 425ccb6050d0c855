#pragma once

#include "Core/Models/AudioFile.h"
#include "Core/Models/ConversionSettings.h"
#include "Platform/Async.h"

#include <QByteArray>
#include <QHash>
#include <QList>
#include <QObject>
#include <QSet>
#include <QString>
#include <QUrl>
#include <QUuid>

#include <memory>
#include <optional>

namespace qv {

class AppSettings;
class AudioConversionEngine;

// The one conversion queue of the run: a list of jobs started in list order while fewer than
// the configured number run at once, each driven through the conversion engine. Main thread
// only; nothing of it is stored.
//
// Each job runs as a task of its own. Its body begins on the turn after the job became
// `preparing` (so `preparing` is visible when enqueue() returns, `converting` one turn later),
// and its ending (status, slot, next start) is handled on a later turn than the one in which
// the engine came back, so a cancelAll() or remove() in progress always finishes before
// anything new starts.
class ConversionQueueViewModel : public QObject {
    Q_OBJECT
public:
    // The shared settings and a new engine with its own runner.
    explicit ConversionQueueViewModel(QObject *parent = nullptr);
    // The given settings and engine (tests, tools).
    ConversionQueueViewModel(AppSettings &settings, std::shared_ptr<AudioConversionEngine> engine,
                             QObject *parent = nullptr);
    // Stops every running conversion (their children are terminated); nothing is waited for.
    ~ConversionQueueViewModel() override;

    // --- observable fields ---
    const QList<ConversionJob> &jobs() const { return m_jobs; }
    ConversionSettings::OutputFormat selectedTargetFormat() const { return m_selectedTargetFormat; }
    void setSelectedTargetFormat(ConversionSettings::OutputFormat format);
    std::optional<QUrl> lastOutputFolder() const { return m_lastOutputFolder; }
    void setLastOutputFolder(std::optional<QUrl> folder);

    // --- computed ---
    // Some job is queued, preparing or converting.
    bool hasActiveJobs() const;
    // Some job is preparing or converting.
    bool isProcessing() const;
    qint64 completedJobs() const;
    // 0 without jobs; else the mean of 1 per completed job and the others' progress.
    double overallProgress() const;

    // The settings object whose limit and defaults the queue follows.
    AppSettings &settings() const { return *m_settings; }

    // --- actions (none of them starts a job itself) ---
    // A running job is stopped through its task (it ends as cancelled once its child has gone);
    // otherwise a job that is still queued or preparing in the list becomes cancelled. The
    // decision is made on the job as the list holds it, never on the caller's copy, which may
    // be stale (a finished job stays finished).
    void cancel(const ConversionJob &job);
    void cancelAll();
    // The row goes at once; a running job's slot frees only when its child has ended.
    void remove(const ConversionJob &job);
    void clearCompleted();

    // One queued job per track, in order, into outputFolder (see destinationURL), then as many
    // starts as the limit allows. The files of libraryTracks are never written over: a
    // destination that is one of them gets the next free name, as for colliding jobs.
    void enqueue(const QList<AudioFile> &files, const ConversionSettings &settings, const QUrl &outputFolder,
                 const QList<AudioFile> &libraryTracks = {});

    // --- the destination rule ---
    // The deepest folder shared by the tracks' folders, compared component by component as
    // exact text; the file-system root "/" counts as a shared folder. None for an empty list.
    static std::optional<QUrl> commonAncestor(const QList<QUrl> &files);
    // The file's folder below root ("Artist/Album"), or empty when the folder is root itself or
    // not below it.
    static QString relativeDirectory(const QUrl &file, const QUrl &root);
    // outputFolder[/relative directory]/<stem>.<format's raw value>, the stem being the file
    // name without its last extension.
    static QUrl destinationURL(const QUrl &file, const ConversionSettings &settings, const QUrl &outputFolder,
                               const std::optional<QUrl> &sourceRoot);

signals:
    void jobsChanged();
    void selectedTargetFormatChanged();
    void lastOutputFolderChanged();

private:
    struct Ending;

    void pumpQueue();
    void startJob(const ConversionJob &job);
    void finishJob(const QUuid &id, const Ending &ending);
    void updateStatus(const QUuid &id, ConversionJob::Status status, std::optional<double> progress,
                      std::optional<QString> error, std::optional<ServiceMessage> errorMessage = std::nullopt);
    ConversionJob *find(const QUuid &id);
    // A destination no live job writes to or reads from, that is not the track itself and not
    // the file of a library track (libraryPaths, clean paths): "<stem> 2.<ext>",
    // "<stem> 3.<ext>", … in place of a taken one.
    QUrl freeDestination(const QUrl &source, const QUrl &wanted, const QSet<QByteArray> &takenPaths,
                         const QSet<QByteArray> &takenFiles, const QSet<QByteArray> &libraryPaths) const;

    QList<ConversionJob> m_jobs;
    ConversionSettings::OutputFormat m_selectedTargetFormat;
    std::optional<QUrl> m_lastOutputFolder;
    AppSettings *m_settings;
    std::shared_ptr<AudioConversionEngine> m_engine;
    // The stop source of each started job whose task has not ended (or until it is removed).
    QHash<QUuid, std::shared_ptr<qv::CancellationSource>> m_tasks;
    qint64 m_activeConversionCount = 0;
};

} // namespace qv
