#pragma once

#include <QByteArray>
#include <QFile>
#include <QString>

#include <chrono>
#include <future>
#include <utility>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace qvtest {

// A named pipe, for proving that a reader refuses it instead of waiting for a writer that
// never comes. release() (also run on destruction) opens and closes the writing end once, so a
// reader that did block is let go and the test ends with a failure instead of hanging.
class ScopedFifo {
public:
    explicit ScopedFifo(const QString &path) : m_path(QFile::encodeName(path))
    {
        m_made = ::mkfifo(m_path.constData(), 0600) == 0;
    }
    ~ScopedFifo()
    {
        release();
        ::unlink(m_path.constData());
    }
    ScopedFifo(const ScopedFifo &) = delete;
    ScopedFifo &operator=(const ScopedFifo &) = delete;

    bool made() const { return m_made; }
    const QByteArray &path() const { return m_path; }
    void release() const
    {
        const int fd = ::open(m_path.constData(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
        if (fd >= 0)
            ::close(fd);
    }

private:
    QByteArray m_path;
    bool m_made = false;
};

// Runs `work` on another thread; true when it finished within the bound. When it did not,
// the FIFO is released so the thread can end, and the result is false.
template <typename Work>
bool finishesWithin(std::chrono::milliseconds bound, const ScopedFifo &fifo, Work &&work)
{
    auto done = std::async(std::launch::async, std::forward<Work>(work));
    if (done.wait_for(bound) == std::future_status::ready)
        return true;
    for (int i = 0; i < 100 && done.wait_for(std::chrono::milliseconds(50)) != std::future_status::ready; ++i)
        fifo.release();
    return false;
}

} // namespace qvtest
