// The main thread of a real application start, watched from outside: a copy of a saved library
// is put into a fresh home folder, the program is started there, and every 2 ms its main
// thread's state and exact processor time are read (/proc/<pid>/task/<pid>/stat and
// schedstat). A busy stretch runs from the last sample that found the thread asleep (state S:
// waiting in the event loop's poll, or on a lock) to the next one that does (a wait for the
// disk, state D, counts as busy); each one over 20 ms of wall or processor time is listed, and
// the first one (from the start to the first wait) always. A thread that wakes and sleeps
// again between two samples is not seen: stretches closer than 2 ms count as one. The run ends
// once the whole process has been quiet for a while (the window is idle), or after three
// minutes; the program is then asked to end (SIGTERM).
//
// usage: bench_StartupSampler [--platform NAME] [--perf FILE] [--quiet-ms N] [--report-ms N]
//                             PROGRAM STORE
//   PROGRAM  the application's executable (e.g. build/bin/Quorvel)
//   STORE    a saved library, copied (never changed) into the temporary profile
//   --platform  the Qt platform (default offscreen; use xcb inside xvfb-run)
//   --perf FILE runs the program under perf record (dwarf call graphs, monotonic clock, so a
//               stretch's samples are found by its start and length)
//   --quiet-ms  how long the process must stay under 2 % of one core to count as idle (3000)
//   --report-ms stretches at or over this many ms (wall or processor time) are listed (20)

#include "ProgramEnvironment.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <optional>
#include <unistd.h>
#include <vector>

namespace {

qint64 nowNs()
{
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return qint64(ts.tv_sec) * 1000000000 + ts.tv_nsec;
}

// A small file of /proc read whole with one system call, without Qt's buffering.
std::optional<std::string> readSmall(const char *path)
{
    const int fd = ::open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return std::nullopt;
    char buffer[1024];
    const ssize_t n = ::read(fd, buffer, sizeof buffer - 1);
    ::close(fd);
    if (n <= 0)
        return std::nullopt;
    return std::string(buffer, std::size_t(n));
}

struct ThreadSample {
    qint64 runNs = 0;
    char state = '?';
};

std::optional<ThreadSample> sampleThread(int pid, int tid)
{
    char path[96];
    std::snprintf(path, sizeof path, "/proc/%d/task/%d/schedstat", pid, tid);
    const std::optional<std::string> sched = readSmall(path);
    std::snprintf(path, sizeof path, "/proc/%d/task/%d/stat", pid, tid);
    const std::optional<std::string> stat = readSmall(path);
    if (!sched || !stat)
        return std::nullopt;
    ThreadSample sample;
    sample.runNs = std::strtoll(sched->c_str(), nullptr, 10);
    // The state follows the command name, which is in parentheses and may hold anything.
    const std::size_t close = stat->rfind(')');
    if (close == std::string::npos || close + 2 >= stat->size())
        return std::nullopt;
    sample.state = (*stat)[close + 2];
    return sample;
}

// The processor time of every thread of the process.
qint64 processRunNs(int pid)
{
    const QString folder = QStringLiteral("/proc/%1/task").arg(pid);
    qint64 total = 0;
    for (const QString &tid : QDir(folder).entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        const QByteArray path = QFile::encodeName(folder + u'/' + tid + QStringLiteral("/schedstat"));
        if (const std::optional<std::string> sched = readSmall(path.constData()))
            total += std::strtoll(sched->c_str(), nullptr, 10);
    }
    return total;
}

struct Stretch {
    qint64 startNs;
    qint64 wallNs;
    qint64 cpuNs;
};

QProcessEnvironment programEnvironment(const QString &home, const QString &platform)
{
    QProcessEnvironment env = qvbench::ownHomeEnvironment(home, platform);
    env.insert(QStringLiteral("XDG_DATA_HOME"), home + QStringLiteral("/.local/share"));
    env.insert(QStringLiteral("XDG_CONFIG_HOME"), home + QStringLiteral("/.config"));
    env.insert(QStringLiteral("XDG_CACHE_HOME"), home + QStringLiteral("/.cache"));
    env.insert(QStringLiteral("XDG_STATE_HOME"), home + QStringLiteral("/.local/state"));
    env.insert(QStringLiteral("GST_REGISTRY"), home + QStringLiteral("/gstreamer-registry.bin"));
    return env;
}

double ms(qint64 ns)
{
    return double(ns) / 1e6;
}

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    QStringList args = app.arguments().mid(1);
    QString platform = QStringLiteral("offscreen");
    QString perfFile;
    qint64 quietNs = 3000LL * 1000000;
    qint64 reportNs = 20LL * 1000000;
    while (!args.isEmpty() && args.first().startsWith(QStringLiteral("--"))) {
        const QString option = args.takeFirst();
        const QString value = args.isEmpty() ? QString() : args.takeFirst();
        if (option == QStringLiteral("--platform"))
            platform = value;
        else if (option == QStringLiteral("--perf"))
            perfFile = value;
        else if (option == QStringLiteral("--quiet-ms"))
            quietNs = value.toLongLong() * 1000000;
        else if (option == QStringLiteral("--report-ms"))
            reportNs = value.toLongLong() * 1000000;
        else {
            std::fprintf(stderr, "unknown option %s\n", qPrintable(option));
            return 2;
        }
    }
    if (args.size() != 2) {
        std::fprintf(stderr, "usage: bench_StartupSampler [--platform NAME] [--perf FILE] [--quiet-ms N] "
                             "[--report-ms N] PROGRAM STORE\n");
        return 2;
    }
    const QString program = args[0];
    const QString store = args[1];

    QTemporaryDir home(QDir::tempPath() + QStringLiteral("/qv-startup-sampler-XXXXXX"));
    const QString dataFolder = home.path() + QStringLiteral("/.local/share/Quorvel");
    QDir().mkpath(dataFolder);
    for (const char *folder : {"/.config", "/.cache", "/.local/state", "/run"})
        QDir().mkpath(home.path() + QLatin1String(folder));
    QFile::setPermissions(home.path() + QStringLiteral("/run"), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    if (!QFile::copy(store, dataFolder + QStringLiteral("/library.sqlite"))) {
        std::fprintf(stderr, "cannot copy %s\n", qPrintable(store));
        return 1;
    }
    // The copy of a read-only fixture is read-only too; the program must be able to write it.
    QFile::setPermissions(dataFolder + QStringLiteral("/library.sqlite"), QFile::ReadOwner | QFile::WriteOwner);

    QProcess child;
    child.setProcessEnvironment(programEnvironment(home.path(), platform));
    child.setProcessChannelMode(QProcess::ForwardedChannels);
    child.setStandardInputFile(QProcess::nullDevice());
    const qint64 t0 = nowNs();
    if (perfFile.isEmpty()) {
        child.start(program, {});
    } else {
        // perf starts the program itself, so the start of the process is in the profile too.
        child.start(QStringLiteral("perf"),
                    {QStringLiteral("record"), QStringLiteral("-q"), QStringLiteral("-k"), QStringLiteral("CLOCK_MONOTONIC"),
                     QStringLiteral("-g"), QStringLiteral("--call-graph"), QStringLiteral("dwarf,16384"),
                     QStringLiteral("-F"), QStringLiteral("4000"), QStringLiteral("-o"), perfFile, QStringLiteral("--"),
                     program});
    }
    if (!child.waitForStarted(30000)) {
        std::fprintf(stderr, "cannot start %s\n", qPrintable(perfFile.isEmpty() ? program : QStringLiteral("perf")));
        return 1;
    }
    int pid = int(child.processId());
    if (!perfFile.isEmpty()) {
        // The program is perf's one child.
        const QString children = QStringLiteral("/proc/%1/task/%1/children").arg(pid);
        int found = 0;
        for (int tries = 0; tries < 30000 && !found; ++tries) {
            QFile list(children);
            if (list.open(QIODevice::ReadOnly))
                found = list.readAll().trimmed().split(' ').value(0).toInt();
            if (!found)
                usleep(100);
        }
        if (!found) {
            std::fprintf(stderr, "perf started no program\n");
            return 1;
        }
        pid = found;
    }

    std::vector<Stretch> stretches;
    qint64 lastIdleNs = t0;        // the last sample that found the thread asleep
    qint64 lastIdleRun = 0;        // its processor time then
    bool inStretch = false;
    qint64 mainRunNs = 0;
    qint64 quietSinceNs = t0;
    qint64 quietSinceRun = 0;
    qint64 nextProcessCheck = t0;
    qint64 idleAtNs = 0;
    qint64 processRunAtIdle = 0;
    timespec due{};
    clock_gettime(CLOCK_MONOTONIC, &due);
    const qint64 deadline = t0 + 180LL * 1000000000;
    for (;;) {
        due.tv_nsec += 2000000;
        if (due.tv_nsec >= 1000000000) {
            due.tv_nsec -= 1000000000;
            ++due.tv_sec;
        }
        while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &due, nullptr) == EINTR) {
        }
        const qint64 t = nowNs();
        const std::optional<ThreadSample> sample = sampleThread(pid, pid);
        if (!sample) {
            std::fprintf(stderr, "the program ended before its window was idle\n");
            break;
        }
        mainRunNs = sample->runNs;
        const bool asleep = sample->state == 'S';
        if (asleep) {
            if (inStretch)
                stretches.push_back({lastIdleNs - t0, t - lastIdleNs, sample->runNs - lastIdleRun});
            inStretch = false;
            lastIdleNs = t;
            lastIdleRun = sample->runNs;
        } else {
            inStretch = true;
        }
        if (t >= nextProcessCheck) {
            nextProcessCheck = t + 100000000;
            const qint64 run = processRunNs(pid);
            // Busy again: the quiet period starts anew from here.
            if (run - quietSinceRun > (t - quietSinceNs) / 50) {
                quietSinceNs = t;
                quietSinceRun = run;
            } else if (t - quietSinceNs >= quietNs && t - t0 > 2000000000LL) {
                idleAtNs = quietSinceNs - t0;
                processRunAtIdle = run;
                break;
            }
        }
        if (t > deadline) {
            std::fprintf(stderr, "not idle after three minutes\n");
            break;
        }
    }
    // With perf, the program is its child: perf ends after it.
    kill(pid, SIGTERM);
    if (!child.waitForFinished(60000)) {
        kill(pid, SIGKILL);
        child.kill();
        child.waitForFinished();
    }

    QFile loadavg(QStringLiteral("/proc/loadavg"));
    QByteArray load = loadavg.open(QIODevice::ReadOnly) ? loadavg.readLine().trimmed() : QByteArray();
    std::printf("start at %.6f s (monotonic clock)\n", double(t0) / 1e9);
    std::printf("busy stretches of the main thread at or over %.0f ms (start, wall, cpu in ms):\n", ms(reportNs));
    // The first stretch runs from the program's start to its first wait: the loading of the
    // program and its libraries and whatever main does before the event loop, with no window
    // to keep answering yet. Told apart from the stretches that leave the event loop's poll.
    qint64 worstCpu = 0;
    qint64 worstWall = 0;
    int over50 = 0;
    for (std::size_t i = 0; i < stretches.size(); ++i) {
        const Stretch &s = stretches[i];
        const bool first = i == 0 && s.startNs == 0;
        if (!first) {
            worstCpu = std::max(worstCpu, s.cpuNs);
            worstWall = std::max(worstWall, s.wallNs);
            over50 += s.cpuNs > 50000000 ? 1 : 0;
        }
        if (first || s.wallNs >= reportNs || s.cpuNs >= reportNs)
            std::printf("  %9.1f %8.1f %8.1f%s\n", ms(s.startNs), ms(s.wallNs), ms(s.cpuNs),
                        first ? "   (from the start to the first wait)" : "");
    }
    std::printf("worst stretch after the first wait: %.1f ms cpu, %.1f ms wall; %d over 50 ms cpu\n", ms(worstCpu),
                ms(worstWall), over50);
    std::printf("idle from %.1f ms; main thread cpu %.1f ms, process cpu %.1f ms; load %s\n", ms(idleAtNs),
                ms(mainRunNs), ms(processRunAtIdle), load.constData());
    return idleAtNs > 0 ? 0 : 1;
}
