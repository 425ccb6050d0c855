/*
 * Runs a private pulseaudio child process for tests and points this process's PULSE_SERVER at it.
 * start() makes a temporary folder holding runtime, home and log, launches the server there, polls
 * its socket until a connection succeeds, then saves and replaces PULSE_SERVER. stop(), also run
 * by the destructor and by a failed start, ends the process, puts the variable back and deletes
 * the folder.
 */
#include "PulseNullSink.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QThread>

#include <cstdlib>
#include <cstring>

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

namespace qvtest {

namespace {
bool acceptsConnections(const QString &socketPath)
{
    const QByteArray path = QFile::encodeName(socketPath);
    sockaddr_un address {};
    // sun_path must also hold the terminating NUL that the zero-initialised address supplies, so a
    // path that fills it is refused.
    if (path.size() >= static_cast<int>(sizeof address.sun_path))
        return false;
    address.sun_family = AF_UNIX;
    std::memcpy(address.sun_path, path.constData(), path.size());
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return false;
    // A successful connect means the server is listening; the probe socket is closed at once.
    const bool ok = ::connect(fd, reinterpret_cast<const sockaddr *>(&address), sizeof address) == 0;
    ::close(fd);
    return ok;
}
} // namespace

PulseNullSink::PulseNullSink() = default;

PulseNullSink::~PulseNullSink()
{
    stop();
}

QString PulseNullSink::serverAddress() const
{
    return m_dir ? QStringLiteral("unix:") + m_dir->filePath(QStringLiteral("run/pulse/native")) : QString();
}

bool PulseNullSink::isRunning() const
{
    return m_running;
}

bool PulseNullSink::start(QString *error)
{
    // Failure paths run stop(), so a half-started process and its folder are cleaned up before
    // start returns false.
    auto fail = [&](const QString &why) {
        if (error)
            *error = why;
        stop();
        return false;
    };
    if (m_running)
        return true;
    m_dir = std::make_unique<QTemporaryDir>();
    if (!m_dir->isValid())
        return fail(QStringLiteral("no temporary folder"));
    const QString run = m_dir->filePath(QStringLiteral("run"));
    const QString home = m_dir->filePath(QStringLiteral("home"));
    QDir().mkpath(run);
    QDir().mkpath(home);
    QFile::setPermissions(run, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);

    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("HOME"), home);
    env.insert(QStringLiteral("XDG_RUNTIME_DIR"), run);
    env.insert(QStringLiteral("XDG_CONFIG_HOME"), home + QStringLiteral("/.config"));
    env.insert(QStringLiteral("XDG_CACHE_HOME"), home + QStringLiteral("/.cache"));
    env.insert(QStringLiteral("XDG_STATE_HOME"), home + QStringLiteral("/.local/state"));
    // The child inherits no PULSE_SERVER and no session bus address from this process.
    env.remove(QStringLiteral("PULSE_SERVER"));
    env.remove(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"));
    m_process.setProcessEnvironment(env);
    m_process.setProcessChannelMode(QProcess::MergedChannels);
    m_process.setStandardInputFile(QProcess::nullDevice());
    m_process.setStandardOutputFile(m_dir->filePath(QStringLiteral("pulseaudio.log")));
    // --daemonize=no keeps it a child that QProcess can track and stop, --exit-idle-time=-1 keeps
    // it from exiting while idle, and -n skips the default configuration so only the listed
    // modules load.
    m_process.start(QStringLiteral("pulseaudio"),
                    {QStringLiteral("--daemonize=no"), QStringLiteral("--exit-idle-time=-1"),
                     QStringLiteral("-n"), QStringLiteral("--load=module-null-sink sink_name=nullsink"),
                     QStringLiteral("--load=module-native-protocol-unix")});
    if (!m_process.waitForStarted(5000))
        return fail(QStringLiteral("pulseaudio did not start: ") + m_process.errorString());
    m_running = true;

    const QString socket = run + QStringLiteral("/pulse/native");
    QDeadlineTimer deadline(10000);
    bool ready = false;
    // Polls every 20 ms for up to 10 seconds, and gives up early once the process has exited.
    while (!deadline.hasExpired() && m_process.state() == QProcess::Running) {
        if (acceptsConnections(socket)) {
            ready = true;
            break;
        }
        QThread::msleep(20);
    }
    if (!ready) {
        QFile log(m_dir->filePath(QStringLiteral("pulseaudio.log")));
        log.open(QIODevice::ReadOnly);
        // The error carries the server's log, which holds its standard output and error merged.
        return fail(QStringLiteral("pulseaudio is not accepting clients: ") + QString::fromUtf8(log.readAll()));
    }

    // The previous value is remembered so stop() can put it back.
    if (const char *previous = std::getenv("PULSE_SERVER")) {
        m_hadPreviousServer = true;
        m_previousServer = previous;
    }
    qputenv("PULSE_SERVER", serverAddress().toUtf8());
    return true;
}

void PulseNullSink::stop()
{
    if (m_process.state() != QProcess::NotRunning) {
        // Terminate first, then kill if the process has not exited within 5 seconds.
        m_process.terminate();
        if (!m_process.waitForFinished(5000)) {
            m_process.kill();
            m_process.waitForFinished(5000);
        }
    }
    if (m_running) {
        if (m_hadPreviousServer)
            qputenv("PULSE_SERVER", m_previousServer);
        else
            qunsetenv("PULSE_SERVER");
    }
    m_running = false;
    m_hadPreviousServer = false;
    // Deleting the folder removes the socket and the log; serverAddress() is empty from here on.
    m_dir.reset();
}

} // namespace qvtest
