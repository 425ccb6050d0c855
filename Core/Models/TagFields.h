#pragma once

#include "Core/Models/AudioFile.h"
#include "Core/Models/MetadataEditDraft.h"

#include <QString>

#include <array>
#include <bitset>
#include <cstddef>
#include <optional>
#include <vector>

namespace qv {

// How a field's value is kept and read from text.
enum class TagValueKind {
    text,
    // A number read from a date: the first four digits.
    year,
    // A positive whole number (track, disc, BPM).
    count,
};

// One field of the tag set and every name it goes by. The places that handle all fields the
// same way loop over tagFields(); a field with its own rules in one place keeps them there.
struct TagField {
    // The member's name, which is also the key of the stored JSON form.
    const char *name = nullptr;
    TagValueKind kind = TagValueKind::text;
    // Exactly one of the two is set, after the kind.
    std::optional<QString> AudioMetadata::*text = nullptr;
    std::optional<qint64> AudioMetadata::*number = nullptr;
    MetadataEditField MetadataEditDraft::*draft = nullptr;
    // What an unusable number in the tag form reports (numbers only).
    std::optional<MetadataEditValidationError::Kind> invalidNumber;
    // The position among the fields in what a tag write produces (ID3 frames, ffmpeg
    // arguments, Xiph comments); the table itself is in the order of the stored form.
    int writeOrder = 0;
    // The ID3v2 text frame; nullptr when the field needs a frame of another kind.
    const char *id3Frame = nullptr;
    // The -metadata key of an ffmpeg tag write, and the one for FLAC output.
    const char *ffmpegKey = nullptr;
    const char *ffmpegFlacKey = nullptr;
    // The Xiph comment key a FLAC write sets, and the other keys it clears with it.
    const char *xiphKey = nullptr;
    std::vector<const char *> xiphAliases;
    // The RIFF INFO entry of a WAV write; nullptr when WAV readers know none.
    const char *riffInfo = nullptr;
    // The tag reader's item identifiers of the field, and those of other taggers that are read
    // only when none of the first is present.
    std::vector<const char *> readerIds;
    std::vector<const char *> alternativeReaderIds;

    bool isText() const { return kind == TagValueKind::text; }
};

inline constexpr std::size_t kTagFieldCount = 16;

// Every field of AudioMetadata except the artwork location, in the order of the stored form.
const std::array<TagField, kTagFieldCount> &tagFields();
// The same fields in writeOrder.
const std::array<const TagField *, kTagFieldCount> &tagFieldsInWriteOrder();

// The field's value as a tag write spells it: the text, or the number in decimal; empty when
// there is none.
QString tagFieldText(const TagField &field, const AudioMetadata &metadata);

// A set of fields of tagFields(): those an edit sets, say.
class TagFieldSet {
public:
    TagFieldSet() = default;
    static TagFieldSet all();

    bool contains(const TagField &field) const { return m_fields.test(index(field)); }
    void insert(const TagField &field) { m_fields.set(index(field)); }
    bool isEmpty() const { return m_fields.none(); }

    friend bool operator==(const TagFieldSet &, const TagFieldSet &) = default;

private:
    static std::size_t index(const TagField &field) { return std::size_t(&field - tagFields().data()); }

    std::bitset<kTagFieldCount> m_fields;
};

// The fields a draft sets on every track it is applied to: those the user edited. A field
// left untouched (also one that shows nothing because the tracks differ) is not among them.
TagFieldSet editedFields(const MetadataEditDraft &draft);

// metadata with every field outside `kept` taken from `from`.
AudioMetadata withFieldsOf(const AudioMetadata &metadata, const TagFieldSet &kept, const AudioMetadata &from);

} // namespace qv
