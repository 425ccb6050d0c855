/*
 * Turns a selection of tracks into a tag form and applies that form to one track's tags. The
 * constructor fills each field from the tags all tracks share, walking the field table from
 * tagFields() through member pointers. applying() walks the same table, writes only enabled fields
 * and validates numeric ones, throwing MetadataEditValidationError with an English message on the
 * first bad value.
 */
#include "Core/Models/MetadataEditDraft.h"

#include "Core/Models/TagFields.h"
#include "Platform/Text.h"

#include <limits>

namespace qv {

namespace {

using Kind = MetadataEditValidationError::Kind;

// The trimmed text; no value when nothing is left.
std::optional<QString> valueOrNil(const MetadataEditField &field)
{
    // Whitespace-only input counts as empty, so it removes the tag rather than storing blanks.
    QString text = field.value.trimmed();
    if (text.isEmpty())
        return std::nullopt;
    return text;
}

// An optional sign, then ASCII digits only, fitting 64 bits.
std::optional<qint64> parseDecimal(const QString &text)
{
    qsizetype i = 0;
    bool negative = false;
    if (i < text.size() && (text[i] == u'+' || text[i] == u'-')) {
        negative = text[i] == u'-';
        ++i;
    }
    // A lone sign, like an empty text, is not a number.
    if (i == text.size())
        return std::nullopt;
    // Accumulate as a negative number so that the lowest value fits too.
    qint64 value = 0;
    constexpr qint64 lowest = std::numeric_limits<qint64>::min();
    for (; i < text.size(); ++i) {
        const char16_t c = text[i].unicode();
        if (c < u'0' || c > u'9')
            return std::nullopt;
        const int digit = c - u'0';
        // Overflow test before value * 10 - digit: "-9223372036854775808" fits exactly, while
        // "9223372036854775808" reaches the lowest value and is refused below because its positive
        // form does not fit.
        if (value < (lowest + digit) / 10)
            return std::nullopt;
        value = value * 10 - digit;
    }
    if (!negative) {
        if (value == lowest)
            return std::nullopt;
        value = -value;
    }
    return value;
}

// No value for an empty field; a value greater than 0, or the error.
std::optional<qint64> positiveInt(const MetadataEditField &field, Kind error)
{
    const auto text = valueOrNil(field);
    if (!text)
        return std::nullopt;
    const auto number = parseDecimal(*text);
    // Zero, negatives, other characters and values beyond 64 bits all give the field's error.
    if (!number || *number <= 0)
        throw MetadataEditValidationError(error);
    return number;
}

std::optional<qint64> year(const MetadataEditField &field)
{
    const auto text = valueOrNil(field);
    if (!text)
        return std::nullopt;
    // Exactly four ASCII digits with no sign; leading zeros are accepted, so "0042" gives 42.
    if (text->size() != 4)
        throw MetadataEditValidationError(Kind::invalidYear);
    qint64 value = 0;
    for (const QChar c : *text) {
        if (c.unicode() < u'0' || c.unicode() > u'9')
            throw MetadataEditValidationError(Kind::invalidYear);
        value = value * 10 + (c.unicode() - u'0');
    }
    return value;
}

// The text every track shares, or empty.
template <typename Get>
QString commonText(const LibraryRows &files, Get get)
{
    if (files.isEmpty())
        return {};
    // The first track's spelling is what the form shows when all others are equivalent to it.
    const std::optional<QString> &first = get(files.first().metadata);
    if (!first)
        return {};
    for (const AudioFile &f : files) {
        const std::optional<QString> &v = get(f.metadata);
        // A track without the tag ends the search just like a differing value.
        if (!v || !qv::canonicallyEqual(*v, *first))
            return {};
    }
    return *first;
}

template <typename Get>
QString commonNumber(const LibraryRows &files, Get get)
{
    if (files.isEmpty())
        return {};
    const std::optional<qint64> &first = get(files.first().metadata);
    if (!first)
        return {};
    for (const AudioFile &f : files) {
        // Optional comparison: a track that lacks the number differs from one that has it.
        if (get(f.metadata) != first)
            return {};
    }
    return QString::number(*first);
}

} // namespace

bool operator==(const MetadataEditField &a, const MetadataEditField &b)
{
    // Enabled state counts too: the same text disabled and enabled is not equal.
    return a.isEnabled == b.isEnabled && qv::canonicallyEqual(a.value, b.value);
}

QString rawValue(ArtworkEditMode mode)
{
    switch (mode) {
    case ArtworkEditMode::unchanged: return QStringLiteral("Keep existing");
    case ArtworkEditMode::replace: return QStringLiteral("Replace artwork");
    case ArtworkEditMode::remove: return QStringLiteral("Remove artwork");
    }
    return {};
}

const std::array<ArtworkEditMode, 3> &allArtworkEditModes()
{
    static const std::array<ArtworkEditMode, 3> modes = {ArtworkEditMode::unchanged, ArtworkEditMode::replace,
                                                         ArtworkEditMode::remove};
    return modes;
}

namespace {

const char *validationMessage(Kind kind)
{
    switch (kind) {
    case Kind::invalidYear: return "Year must be a four-digit number.";
    case Kind::invalidTrackNumber: return "Track number must be a positive whole number.";
    case Kind::missingArtwork: return "Choose an image before replacing artwork.";
    case Kind::invalidDiscNumber: return "Disc number must be a positive whole number.";
    case Kind::invalidBpm: return "BPM must be a positive whole number.";
    }
    return "Invalid metadata.";
}

} // namespace

// Carries ErrorKind::invalidRequest with the kind's English message.
MetadataEditValidationError::MetadataEditValidationError(Kind kind)
    : qv::ServiceError(qv::ErrorKind::invalidRequest, std::string(validationMessage(kind))), m_kind(kind)
{
}

MetadataEditDraft::MetadataEditDraft(const LibraryRows &files)
{
    for (const qv::TagField &field : qv::tagFields()) {
        QString &value = (this->*field.draft).value;
        // Fields with a text member read text tags; the rest read numbers, shown in decimal.
        if (field.text)
            value = commonText(files, [&field](const AudioMetadata &m) -> const auto & { return m.*field.text; });
        else
            value = commonNumber(files, [&field](const AudioMetadata &m) -> const auto & { return m.*field.number; });
    }
}

bool MetadataEditDraft::hasChanges() const
{
    for (const qv::TagField &field : qv::tagFields()) {
        if ((this->*field.draft).isEnabled)
            return true;
    }
    // An enabled field counts even when its text equals the shared tag.
    return artworkMode != ArtworkEditMode::unchanged;
}

AudioMetadata MetadataEditDraft::applying(const AudioMetadata &metadata) const
{
    // Checked before any field, so a missing image throws before any tag is validated.
    if (artworkMode == ArtworkEditMode::replace && !artworkData)
        throw MetadataEditValidationError(Kind::missingArtwork);

    AudioMetadata m = metadata;
    for (const qv::TagField &field : qv::tagFields()) {
        const MetadataEditField &edit = this->*field.draft;
        // A disabled field leaves the track's tag as it was, whatever its text holds.
        if (!edit.isEnabled)
            continue;
        switch (field.kind) {
        case qv::TagValueKind::text:
            m.*field.text = valueOrNil(edit);
            break;
        case qv::TagValueKind::year:
            m.*field.number = qv::year(edit);
            break;
        case qv::TagValueKind::count:
            // Each counted field carries its own error kind, so track number, disc number and BPM
            // report separately.
            m.*field.number = positiveInt(edit, *field.invalidNumber);
            break;
        }
    }
    // Replacement artwork is stored, and the tracks pointed at it, by the caller.
    if (artworkMode == ArtworkEditMode::remove)
        m.artworkLocation.reset();
    // A throw above leaves nothing behind: m is a local copy and metadata is never changed.
    return m;
}

bool operator==(const MetadataEditDraft &a, const MetadataEditDraft &b)
{
    for (const qv::TagField &field : qv::tagFields()) {
        if (!(a.*field.draft == b.*field.draft))
            return false;
    }
    // Artwork bytes compare too, so drafts with different chosen images differ.
    return a.artworkMode == b.artworkMode && a.artworkData == b.artworkData;
}

} // namespace qv
