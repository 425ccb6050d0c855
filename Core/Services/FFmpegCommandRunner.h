#pragma once

#include "Platform/Async.h"
#include "Platform/Errors.h"

#include <QObject>
#include <QPointer>
#include <QProcess>
#include <QString>
#include <QStringList>

#include <qcoro/qcorotask.h>

#include <chrono>
#include <memory>
#include <set>
#include <stdexcept>
#include <vector>

namespace qv {

// The failure of an ffmpeg run. what() carries the user-facing text (UTF-8).
class FFmpegError : public qv::ServiceError {
public:
    enum class Kind { executionFailed, binaryNotFound };

    // The description is the fixed heading and the lines of the output that name the cause
    // (causeLines); errorOutput() keeps the whole output.
    static FFmpegError executionFailed(qint64 exitCode, const QString &errorOutput);
    static FFmpegError binaryNotFound();

    // The lines of ffmpeg's output that name why it failed ("in.flac: No such file or
    // directory", "…: No space left on device"), in order, without the banner, the stream
    // listings, the progress, warnings or the closing "Conversion failed!". With level tags
    // ("-loglevel level+…") those of the error, fatal and panic levels; without, every line
    // that is not one of ffmpeg's informational ones. The "[name @ 0x…]" prefixes go. When
    // nothing is left, the whole output (trimmed): the cause is never lost.
    static QStringList causeLines(const QString &output);

    Kind kind() const { return m_kind; }
    qint64 exitCode() const { return m_exitCode; }
    const QString &errorOutput() const { return m_errorOutput; }

private:
    FFmpegError(Kind kind, qint64 exitCode, QString output, const qv::ServiceMessage &description);
    Kind m_kind;
    qint64 m_exitCode = 0;
    QString m_errorOutput;
};

// The platform's failure to start a child process or to read its output.
class ProcessError : public qv::ServiceError {
public:
    explicit ProcessError(const QString &description) : qv::ServiceError(qv::ErrorKind::externalProgram, description) {}
};

// Finds the ffmpeg program and runs it as a child process with an argument list (no shell).
// Several runs may be in flight at once, each with its own child. Runs happen on the thread
// that owns the runner (its event loop delivers the child's output and exit).
class FFmpegCommandRunner {
public:
    // One place to look for the program. A candidate that must be executable is skipped when it
    // is not; one that need not be is taken as soon as it exists and fails at start if it cannot run.
    struct Candidate {
        QString path;
        bool requireExecutable = true;
    };

    // The standard places: "ffmpeg" beside the application executable (taken as is),
    // then /usr/bin/ffmpeg and /usr/local/bin/ffmpeg when executable.
    FFmpegCommandRunner();
    explicit FFmpegCommandRunner(std::vector<Candidate> candidates);
    ~FFmpegCommandRunner();

    FFmpegCommandRunner(const FFmpegCommandRunner &) = delete;
    FFmpegCommandRunner &operator=(const FFmpegCommandRunner &) = delete;

    static std::vector<Candidate> defaultCandidates();

    // Time between the terminate request of a cancelled run and the kill.
    void setTerminateGrace(std::chrono::milliseconds grace) { m_grace = grace; }

    // Runs the program and returns its combined output (invalid UTF-8 replaced) on exit
    // status 0. Throws FFmpegError (non-zero status, a death by signal, no program), ProcessError
    // (cannot start), or qv::CancelledError when the token is stopped at any point of the run,
    // whatever the child's status.
    QCoro::Task<QString> run(QStringList arguments, qv::CancellationToken token = {});

    // The arguments every run starts with: no version banner, and each line tagged with its
    // level, so that a failure's error keeps only the lines that name its cause
    // (FFmpegError::causeLines) and warnings never come before it.
    static QStringList diagnosticArguments();

    // The child's output as text: UTF-8, each ill-formed sequence (its maximal subpart)
    // replaced by one U+FFFD.
    static QString decodeOutput(const QByteArray &bytes);

    // The lines of a run's output in which ffmpeg says it could not write its result: a full
    // disk, a quota, an I/O error. ffmpeg ends with status 0 over such a result, and these
    // lines name the cause better than whatever a later step that reads the result finds.
    static QStringList writeFailures(const QString &output);

    // Kills every child still running (also done on destruction and when the application quits).
    void killAll();

private:
    QString ffmpegPath() const;

    std::vector<Candidate> m_candidates;
    std::chrono::milliseconds m_grace{2000};
    // Children in flight; shared with the runs so that a run never touches a destroyed runner.
    std::shared_ptr<std::set<QProcess *>> m_running = std::make_shared<std::set<QProcess *>>();
    QMetaObject::Connection m_quitConnection;
};

} // namespace qv
