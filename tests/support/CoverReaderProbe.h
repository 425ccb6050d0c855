#pragma once

#include "UI/RowContentCache.h"

#include <QList>
#include <QThread>

#include <chrono>
#include <future>
#include <memory>
#include <mutex>

namespace qvtest {

// Puts a cover reader into the shared service that notes the thread of every decode and holds
// each one until open() (or a generous bound) before it decodes the real file. Destroying the
// probe opens the gate and gives the service its own reader back.
class CoverReaderProbe {
public:
    CoverReaderProbe()
    {
        qv::RowContentService::shared().setCoverReader(
            [state = m_state](const qv::CoverSource &source, QSize fill) {
                {
                    std::lock_guard guard(state->lock);
                    state->threads.append(QThread::currentThread());
                }
                state->opened.wait_for(std::chrono::seconds(60));
                return qv::RowContentCache::readCover(source, fill);
            });
    }
    ~CoverReaderProbe()
    {
        open();
        qv::RowContentService::shared().setCoverReader({});
    }
    CoverReaderProbe(const CoverReaderProbe &) = delete;
    CoverReaderProbe &operator=(const CoverReaderProbe &) = delete;

    void open()
    {
        std::call_once(m_state->once, [this] { m_state->gate.set_value(); });
    }
    // The threads the decodes ran on, in the order they started.
    QList<QThread *> threads() const
    {
        std::lock_guard guard(m_state->lock);
        return m_state->threads;
    }

private:
    struct State {
        std::mutex lock;
        QList<QThread *> threads;
        std::promise<void> gate;
        std::shared_future<void> opened = gate.get_future().share();
        std::once_flag once;
    };
    std::shared_ptr<State> m_state = std::make_shared<State>();
};

} // namespace qvtest
