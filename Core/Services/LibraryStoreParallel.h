#pragma once

#include <QThreadPool>
#include <QtConcurrent/QtConcurrentMap>

#include <algorithm>
#include <vector>

namespace qv::store {

// Work over many independent items (JSON decoding, file look-ups) is spread over a few threads
// of the store's own; the store's thread waits for it, so operations still run one at a time.
QThreadPool &helperPool();

template <typename F>
void forEachInParallel(qsizetype count, F &&work)
{
    constexpr qsizetype chunk = 1024;
    if (count <= chunk) {
        for (qsizetype i = 0; i < count; ++i)
            work(i);
        return;
    }
    std::vector<qsizetype> starts;
    for (qsizetype begin = 0; begin < count; begin += chunk)
        starts.push_back(begin);
    QtConcurrent::blockingMap(&helperPool(), starts, [&](qsizetype begin) {
        const qsizetype end = std::min(begin + chunk, count);
        for (qsizetype i = begin; i < end; ++i)
            work(i);
    });
}

} // namespace qv::store
