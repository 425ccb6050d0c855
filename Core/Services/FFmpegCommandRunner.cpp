#include "Core/Services/FFmpegCommandRunner.h"

#include "Platform/SystemErrorText.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QRegularExpression>
#include <QTimer>

#include <cerrno>
#include <coroutine>
#include <cstring>
#include <csignal>
#include <sys/prctl.h>
#include <unistd.h>

namespace qv {

namespace {

// Suspends a run until its child leaves a state: starting (it runs, or failed to start) or
// running (it exited). The run resumes from the event loop, never inside one of the process's
// own signals, because what follows may destroy the process. The awaiter holds no state of
// its own (the connection lives in the slot), so a copy of it is harmless.
struct StateLeft {
    QProcess *process;
    QProcess::ProcessState state;

    bool await_ready() const noexcept { return process->state() != state; }
    void await_suspend(std::coroutine_handle<> handle) const
    {
        auto connection = std::make_shared<QMetaObject::Connection>();
        *connection = QObject::connect(process, &QProcess::stateChanged, process,
                                       [process = process, state = state, handle,
                                        connection](QProcess::ProcessState now) {
                                           if (now == state)
                                               return;
                                           QObject::disconnect(*connection);
                                           QMetaObject::invokeMethod(
                                               process, [handle] { handle.resume(); }, Qt::QueuedConnection);
                                       });
    }
    void await_resume() const noexcept {}
};

} // namespace

QStringList FFmpegCommandRunner::diagnosticArguments()
{
    return {QStringLiteral("-hide_banner"), QStringLiteral("-loglevel"), QStringLiteral("level+info")};
}

QString FFmpegCommandRunner::decodeOutput(const QByteArray &bytes)
{
    // UTF-8 with one U+FFFD for each maximal subpart of an ill-formed sequence (the Unicode
    // standard's recommended practice): a truncated three-byte sequence such as E2 82 gives
    // one replacement character, not two, and the byte that broke it is decoded afresh.
    QString out;
    out.reserve(bytes.size());
    const auto *p = reinterpret_cast<const unsigned char *>(bytes.constData());
    const qsizetype n = bytes.size();
    qsizetype i = 0;
    while (i < n) {
        const unsigned char b = p[i];
        if (b < 0x80) {
            out += QChar(b);
            ++i;
            continue;
        }
        int length = 0;
        char32_t code = 0;
        unsigned char low = 0x80, high = 0xBF; // allowed range of the second byte
        if (b >= 0xC2 && b <= 0xDF) {
            length = 2;
            code = b & 0x1F;
        } else if (b >= 0xE0 && b <= 0xEF) {
            length = 3;
            code = b & 0x0F;
            if (b == 0xE0)
                low = 0xA0; // no overlong forms
            else if (b == 0xED)
                high = 0x9F; // no surrogates
        } else if (b >= 0xF0 && b <= 0xF4) {
            length = 4;
            code = b & 0x07;
            if (b == 0xF0)
                low = 0x90;
            else if (b == 0xF4)
                high = 0x8F; // nothing above U+10FFFF
        } else {
            out += QChar(QChar::ReplacementCharacter);
            ++i;
            continue;
        }
        qsizetype j = i + 1;
        bool complete = true;
        for (int k = 1; k < length; ++k, ++j) {
            const unsigned char lo = k == 1 ? low : 0x80;
            const unsigned char hi = k == 1 ? high : 0xBF;
            if (j >= n || p[j] < lo || p[j] > hi) {
                complete = false;
                break;
            }
            code = (code << 6) | (p[j] & 0x3F);
        }
        if (!complete) {
            out += QChar(QChar::ReplacementCharacter);
            i = j;
            continue;
        }
        const char32_t one[1] = {code};
        out += QString::fromUcs4(one, 1);
        i = j;
    }
    return out;
}

FFmpegError::FFmpegError(Kind kind, qint64 exitCode, QString output, const qv::ServiceMessage &description)
    : qv::ServiceError(qv::ErrorKind::externalProgram, description), m_kind(kind), m_exitCode(exitCode),
      m_errorOutput(std::move(output))
{
}

FFmpegError FFmpegError::executionFailed(qint64 exitCode, const QString &errorOutput)
{
    // The cause lines are ffmpeg's own words: they are kept as it wrote them.
    return FFmpegError(Kind::executionFailed, exitCode, errorOutput,
                       {.sentence = qv::ServiceMessage::Sentence::ffmpegFailed,
                        .reason = causeLines(errorOutput).join(QLatin1Char('\n')),
                        .exitCode = exitCode});
}

namespace {

enum class Level { none, error, other };

// Takes the leading "[name @ 0x…] " and "[level] " tags off a line of ffmpeg's output.
QStringView untagged(QStringView line, Level &level)
{
    static const QStringList errorLevels{QStringLiteral("panic"), QStringLiteral("fatal"), QStringLiteral("error")};
    static const QStringList otherLevels{QStringLiteral("quiet"), QStringLiteral("warning"), QStringLiteral("info"),
                                         QStringLiteral("verbose"), QStringLiteral("debug"), QStringLiteral("trace")};
    level = Level::none;
    while (line.startsWith(u'[')) {
        const qsizetype close = line.indexOf(u']');
        if (close < 0 || close + 1 >= line.size() || line[close + 1] != u' ')
            break;
        const QStringView tag = line.mid(1, close - 1);
        if (errorLevels.contains(tag))
            level = Level::error;
        else if (otherLevels.contains(tag))
            level = Level::other;
        else if (!tag.contains(QLatin1String(" @ ")))
            break;
        line = line.mid(close + 2);
    }
    return line;
}

// The lines of the output: progress lines end with a carriage return only.
QList<QStringView> outputLines(const QString &output)
{
    static const QRegularExpression breaks(QStringLiteral("[\\r\\n]"));
    return QStringView(output).split(breaks);
}

// Lines ffmpeg prints on every run, whatever happened.
bool isInformational(QStringView line)
{
    static const char *const starts[] = {"ffmpeg version", "Input #", "Output #", "Stream mapping:", "Press [q]",
                                         "size=", "frame=", "video:", "Guessed Channel Layout", "Last message repeated"};
    if (line.isEmpty() || line.front().isSpace())
        return true;
    for (const char *start : starts) {
        if (line.startsWith(QLatin1String(start)))
            return true;
    }
    return false;
}

} // namespace

QStringList FFmpegCommandRunner::writeFailures(const QString &output)
{
    // ffmpeg sets no locale, so it names these errors in the C library's untranslated words
    // whatever the desktop's language; the process locale's words are tried as well.
    QStringList reasons;
    for (const int error : {ENOSPC, EDQUOT, EFBIG, EIO, EROFS})
        reasons << qv::untranslatedErrorText(error) << QString::fromLocal8Bit(std::strerror(error));
    reasons.removeDuplicates();
    QStringList failures;
    for (QStringView line : outputLines(output)) {
        Level level = Level::none;
        const QStringView text = untagged(line, level).trimmed();
        for (const QString &reason : std::as_const(reasons)) {
            if (text.endsWith(QStringLiteral(": ") + reason)) {
                failures << text.toString();
                break;
            }
        }
    }
    failures.removeDuplicates();
    return failures;
}

QStringList FFmpegError::causeLines(const QString &output)
{
    const QList<QStringView> lines = outputLines(output);
    bool tagged = false;
    for (QStringView line : lines) {
        Level level = Level::none;
        untagged(line, level);
        if (level != Level::none) {
            tagged = true;
            break;
        }
    }
    QStringList causes;
    Level current = Level::none;
    for (QStringView line : lines) {
        Level level = Level::none;
        const QStringView text = untagged(line, level);
        // An untagged line continues the message before it.
        if (level != Level::none)
            current = level;
        const bool keep = tagged ? current == Level::error && !text.trimmed().isEmpty() : !isInformational(text);
        if (!keep)
            continue;
        const QString cause = text.trimmed().toString();
        if (causes.isEmpty() || causes.last() != cause)
            causes << cause;
    }
    // The closing line names no cause when another line does.
    if (causes.size() > 1)
        causes.removeAll(QStringLiteral("Conversion failed!"));
    if (causes.isEmpty() && !output.trimmed().isEmpty())
        causes << output.trimmed();
    return causes;
}

FFmpegError FFmpegError::binaryNotFound()
{
    return FFmpegError(Kind::binaryNotFound, 0, {}, {.sentence = qv::ServiceMessage::Sentence::ffmpegMissing});
}

std::vector<FFmpegCommandRunner::Candidate> FFmpegCommandRunner::defaultCandidates()
{
    std::vector<Candidate> list;
    if (QCoreApplication::instance())
        list.push_back({QCoreApplication::applicationDirPath() + QStringLiteral("/ffmpeg"), false});
    list.push_back({QStringLiteral("/usr/bin/ffmpeg"), true});
    list.push_back({QStringLiteral("/usr/local/bin/ffmpeg"), true});
    return list;
}

FFmpegCommandRunner::FFmpegCommandRunner() : FFmpegCommandRunner(defaultCandidates()) {}

FFmpegCommandRunner::FFmpegCommandRunner(std::vector<Candidate> candidates)
    : m_candidates(std::move(candidates))
{
    // No child may outlive the application: kill what still runs when it quits.
    if (auto *app = QCoreApplication::instance()) {
        m_quitConnection = QObject::connect(app, &QCoreApplication::aboutToQuit, app,
                                            [running = m_running] {
                                                for (QProcess *p : *running)
                                                    p->kill();
                                            });
    }
}

FFmpegCommandRunner::~FFmpegCommandRunner()
{
    QObject::disconnect(m_quitConnection);
    killAll();
}

void FFmpegCommandRunner::killAll()
{
    for (QProcess *p : *m_running)
        p->kill();
}

QString FFmpegCommandRunner::ffmpegPath() const
{
    // Looked up on every run: the program may be installed or removed while the application runs.
    for (const Candidate &c : m_candidates) {
        const QFileInfo info(c.path);
        if (!info.exists())
            continue;
        if (!c.requireExecutable || (info.isFile() && info.isExecutable()))
            return info.absoluteFilePath();
    }
    return {};
}

QCoro::Task<QString> FFmpegCommandRunner::run(QStringList arguments, qv::CancellationToken token)
{
    const QString program = ffmpegPath();
    if (program.isEmpty())
        throw FFmpegError::binaryNotFound();

    QByteArray output; // declared first: it outlives the process whose signals append to it
    auto process = std::make_unique<QProcess>();
    process->setProgram(program);
    process->setArguments(arguments);
    process->setProcessChannelMode(QProcess::MergedChannels);
    // An inherited terminal would let a keystroke end ffmpeg early with status 0.
    process->setStandardInputFile(QProcess::nullDevice());
    const pid_t parent = ::getpid();
    process->setChildProcessModifier([parent] {
        // The child dies with us even when we crash; if we are already gone, give up at once.
        ::prctl(PR_SET_PDEATHSIG, SIGKILL);
        if (::getppid() != parent)
            ::_exit(127);
    });

    QProcess *raw = process.get();
    QObject::connect(raw, &QProcess::readyReadStandardOutput, raw,
                     [raw, &output] { output += raw->readAllStandardOutput(); });

    // Starting never blocks this thread: a failure found at once leaves the process not
    // running here, one found later (the program cannot be executed) arrives as
    // FailedToStart while the run waits for the start below.
    process->start();
    if (process->state() == QProcess::NotRunning)
        throw ProcessError(process->errorString());

    auto running = m_running;
    running->insert(raw);
    struct Untrack {
        std::shared_ptr<std::set<QProcess *>> set;
        QProcess *p;
        ~Untrack() { set->erase(p); }
    } untrack{running, raw};

    const auto grace = m_grace;
    // The callback may run on any thread: it only posts the terminate request to the child's
    // thread. Destroying the callback waits for a callback in progress, so raw outlives it.
    // A request that finds the child still starting ends it just the same.
    std::stop_callback onCancel(token, [raw, grace] {
        QMetaObject::invokeMethod(
            raw,
            [raw, grace] {
                if (raw->state() == QProcess::NotRunning)
                    return;
                raw->terminate();
                QTimer::singleShot(grace, raw, [raw] {
                    if (raw->state() != QProcess::NotRunning)
                        raw->kill();
                });
            },
            Qt::QueuedConnection);
    });

    StateLeft started{raw, QProcess::Starting};
    co_await started;
    if (raw->error() == QProcess::FailedToStart) {
        if (token.stop_requested())
            throw qv::CancelledError();
        throw ProcessError(raw->errorString());
    }
    StateLeft exited{raw, QProcess::Running};
    co_await exited;
    output += raw->readAllStandardOutput();

    if (token.stop_requested())
        throw qv::CancelledError();

    const QString text = decodeOutput(output);
    if (raw->exitStatus() == QProcess::CrashExit || raw->exitCode() != 0) {
        // A child killed by a signal counts as failed even though no status was set.
        const qint64 code = raw->exitCode() != 0 ? raw->exitCode() : -1;
        throw FFmpegError::executionFailed(code, text);
    }
    co_return text;
}

} // namespace qv
