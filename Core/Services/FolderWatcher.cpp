#include "Core/Services/FolderWatcher.h"

#include "Platform/FileUrl.h"
#include "Platform/InotifyTree.h"

namespace qv {

FolderWatcher::FolderWatcher() : m_stream(std::make_unique<qv::platform::InotifyTree>())
{
    m_window.setSingleShot(true);
    m_window.setInterval(std::chrono::milliseconds(1000));
    QObject::connect(&m_window, &QTimer::timeout, [this] { windowEnded(); });
}

FolderWatcher::~FolderWatcher()
{
    stop();
    m_onChange = nullptr;
}

void FolderWatcher::start(const QUrl &url, std::function<void()> onChange)
{
    stop();
    m_onChange = std::move(onChange);
    // The stream object is reused rather than replaced: start() may be called from inside a
    // delivery, while the stream is still reading its events.
    m_watching = m_stream->start(qv::localPathBytes(url), [this] { rawChange(); });
}

void FolderWatcher::stop()
{
    if (!m_watching)
        return;
    m_stream->stop();
    m_watching = false;
    m_window.stop();
    m_pending = false;
    m_onChange = nullptr;
}

bool FolderWatcher::isWatching() const
{
    return m_watching;
}

int FolderWatcher::watchedFolderCount() const
{
    return m_watching ? m_stream->watchedFolderCount() : 0;
}

void FolderWatcher::setLatency(std::chrono::milliseconds latency)
{
    m_window.setInterval(latency);
}

void FolderWatcher::rawChange()
{
    if (!m_watching)
        return;
    if (m_window.isActive()) {
        m_pending = true;
        return;
    }
    m_window.start();
    deliver();
}

void FolderWatcher::windowEnded()
{
    if (!m_watching || !m_pending)
        return;
    m_pending = false;
    m_window.start();
    deliver();
}

void FolderWatcher::deliver()
{
    // The callback may stop or restart the watcher, which replaces m_onChange: call a copy.
    if (auto callback = m_onChange)
        callback();
}

} // namespace qv
