#pragma once

#include "Core/Models/AudioFile.h"

#include <QHash>
#include <QString>

#include <utility>

namespace qv {

// Copies of records whose every block is allocated by the calling thread. The allocator keeps
// a heap for each group of threads that allocate at the same time, and a block holds its page of
// that heap in memory as long as it lives: records made by a pool's threads (decoded, read)
// would keep pages of each pool thread's heap, among the blocks of everything else those threads
// did, which a trim cannot give back. Copied once on the thread that keeps the library, they lie
// together, and the pool's heaps empty when the work ends. A text that several records share
// (an album's artist, say) is copied once and stays shared.
class RecordCopies {
public:
    AudioFile copy(const AudioFile &track);
    AudioMetadata copy(const AudioMetadata &metadata);
    static QByteArray copy(const QByteArray &bytes);

private:
    QString copyText(const QString &text);

    // The copies of shared texts by the block of the original, which each holds (so that block
    // stays while the originals are let go of one by one), beside its copy.
    QHash<const void *, std::pair<QString, QString>> m_sharedTexts;
};

} // namespace qv
