#pragma once

#include "Core/Models/AudioFile.h"
#include "Core/Models/TagFields.h"
#include "Platform/TagItems.h"

#include <QList>
#include <QSet>
#include <QString>
#include <QUuid>

#include <qcoro/qcorotask.h>

#include <array>
#include <memory>
#include <optional>
#include <vector>

namespace qv {

class ArtworkCache;

// One track's tag reading; no metadata when the file's tags could not be loaded.
struct AudioMetadataReadResult {
    QUuid audioFileID;
    std::optional<AudioMetadata> metadata;

    friend bool operator==(const AudioMetadataReadResult &, const AudioMetadataReadResult &) = default;
};

namespace AudioMetadataValueParser {
// The first four numeric characters as a year from 1000 to 9999 (ASCII digits only).
std::optional<qint64> year(const QString &text);
// The first run of numeric characters as a positive number ("3/12" → 3, "side A 2" → 2).
std::optional<qint64> trackNumber(const QString &text);
} // namespace AudioMetadataValueParser

// Which item identifiers feed each field. The order inside a set does not matter: the order
// of the items does.
struct AudioMetadataIdentifiers {
    // One set per field of qv::tagFields(), in its order.
    std::array<QSet<QString>, qv::kTagFieldCount> fields;
    QSet<QString> artwork;

    const QSet<QString> &of(const qv::TagField &field) const;

    static const AudioMetadataIdentifiers &shared();
    // The names other taggers use for some fields, read only when a file has no item under
    // any of the field's own names (the first match then runs over these).
    static const AudioMetadataIdentifiers &alternatives();
};

// Reads tags and the embedded cover of audio files; covers go to the artwork cache.
// A plain value: copies share the cache.
class AudioMetadataExtractor {
public:
    explicit AudioMetadataExtractor(std::shared_ptr<ArtworkCache> artworkCache);

    // One result per file, in order, read on the shared thread pool (several files at once;
    // each file's covers are written by its own worker). Never fails.
    QCoro::Task<QList<AudioMetadataReadResult>> read(QList<AudioFile> files) const;
    QCoro::Task<AudioMetadataReadResult> read(AudioFile file) const;

    // The tags that an ordered item list gives (common items first), and the cover's bytes
    // when the first artwork item carries any. artworkLocation is left absent.
    struct Extraction {
        AudioMetadata metadata;
        std::optional<QByteArray> artwork;
    };
    static Extraction extract(const std::vector<qv::MetadataItem> &items);

    // The first item whose identifier is in the set: its text (string, else number), trimmed;
    // no value when that item gives none or only blanks, whatever later items hold.
    static std::optional<QString> stringValue(const std::vector<qv::MetadataItem> &items,
                                              const QSet<QString> &identifiers);

private:
    static AudioMetadataReadResult readNow(const std::shared_ptr<ArtworkCache> &cache, const AudioFile &file);

    std::shared_ptr<ArtworkCache> m_artworkCache;
};

} // namespace qv
