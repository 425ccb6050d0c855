/*
 * Routes SIGTERM and SIGINT through a pipe: the handler writes a byte to the nonblocking write
 * end, and a notifier on the read end, owned by the application object, empties the pipe on the
 * event loop and then calls onQuit.
 */
#include "Platform/QuitSignals.h"

#include "Platform/Logging.h"

#include <QCoreApplication>
#include <QSocketNotifier>

#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <unistd.h>

namespace qv {

namespace {

// The write end of the pipe the handler signals through: writing one byte is all a signal
// handler may safely do.
int gWakeFd = -1;

void onSignal(int)
{
    const int saved = errno;
    const char byte = 1;
    // The write end is nonblocking, so a full pipe makes the write fail instead of blocking the
    // handler.
    [[maybe_unused]] const ssize_t n = ::write(gWakeFd, &byte, 1);
    errno = saved;
}

} // namespace

void installQuitSignalHandler(std::function<void()> onQuit)
{
    int fds[2];
    if (gWakeFd >= 0 || ::pipe2(fds, O_CLOEXEC | O_NONBLOCK) != 0) {
        qCWarning(qv::lcAsync) << "The quit signals stay at their default handling";
        return;
    }
    gWakeFd = fds[1];
    auto *notifier = new QSocketNotifier(fds[0], QSocketNotifier::Read, QCoreApplication::instance());
    QObject::connect(notifier, &QSocketNotifier::activated, notifier, [fd = fds[0], onQuit = std::move(onQuit)] {
        char buffer[64];
        // Reads until empty, so several signals queued together give one onQuit call.
        while (::read(fd, buffer, sizeof buffer) > 0) {
        }
        onQuit();
    });
    struct sigaction action {};
    action.sa_handler = onSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    ::sigaction(SIGTERM, &action, nullptr);
    ::sigaction(SIGINT, &action, nullptr);
}

} // namespace qv
