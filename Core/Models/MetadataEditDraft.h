#pragma once

#include "Core/Models/AudioFile.h"
#include "Core/Models/LibraryRows.h"
#include "Platform/Errors.h"

#include <QByteArray>
#include <QList>
#include <QString>

#include <array>
#include <exception>
#include <optional>

namespace qv {

// One field of the tag form: whether it is to be written, and the text shown and edited.
struct MetadataEditField {
    bool isEnabled = false;
    QString value;

    // Texts compare as canonical equivalents.
    friend bool operator==(const MetadataEditField &, const MetadataEditField &);
};

// What the form does with the tracks' cover art. The raw values are only compared.
enum class ArtworkEditMode { unchanged, replace, remove };
QString rawValue(ArtworkEditMode mode);
const std::array<ArtworkEditMode, 3> &allArtworkEditModes();

// A numeric field of the form that does not hold a usable value. The description (also the
// user message and what()) is the English text shown to the user in every interface language.
class MetadataEditValidationError : public qv::ServiceError {
public:
    enum class Kind { invalidYear, invalidTrackNumber, missingArtwork, invalidDiscNumber, invalidBpm };

    explicit MetadataEditValidationError(Kind kind);
    Kind kind() const noexcept { return m_kind; }
    QString description() const { return userMessage(); }

private:
    Kind m_kind;
};

// The form behind multi-track tag editing: sixteen tag fields and an artwork choice.
struct MetadataEditDraft {
    MetadataEditField title;
    MetadataEditField artist;
    MetadataEditField album;
    MetadataEditField albumArtist;
    MetadataEditField genre;
    MetadataEditField year;
    MetadataEditField trackNumber;
    MetadataEditField discNumber;
    MetadataEditField composer;
    MetadataEditField grouping;
    MetadataEditField publisher;
    MetadataEditField comments;
    MetadataEditField bpmTag;
    MetadataEditField initialKey;
    MetadataEditField isrc;
    MetadataEditField copyright;
    ArtworkEditMode artworkMode = ArtworkEditMode::unchanged;
    std::optional<QByteArray> artworkData;

    MetadataEditDraft() = default;
    // The form for a selection: each field shows the tag only where every track has the same
    // one (texts as canonical equivalents, numbers in decimal); all fields start disabled.
    explicit MetadataEditDraft(const LibraryRows &files);

    // Some field is enabled, or the artwork is to be replaced or removed.
    bool hasChanges() const;

    // The tags of one track after the edit: only enabled fields are written, an emptied one
    // removes its tag. Throws MetadataEditValidationError, and gives nothing, when a numeric
    // field is wrong or replacement artwork is missing. The draft is not changed.
    AudioMetadata applying(const AudioMetadata &metadata) const;

    friend bool operator==(const MetadataEditDraft &, const MetadataEditDraft &);
};

} // namespace qv
