/*
 * Holds one pool for the store's helper work, created and sized once on the first call.
 */
#include "Core/Services/LibraryStoreParallel.h"

#include <QThread>

namespace qv::store {

QThreadPool &helperPool()
{
    static QThreadPool pool;
    static const bool configured = [] {
        // Clamped to 2–8 threads: an ideal count of 1 gives 2, and 16 gives 8.
        pool.setMaxThreadCount(std::max(2, std::min(8, QThread::idealThreadCount())));
        return true;
    }();
    Q_UNUSED(configured);
    return pool;
}

} // namespace qv::store
