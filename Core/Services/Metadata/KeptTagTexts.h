#pragma once

#include "Core/Models/AudioFile.h"
#include "Core/Models/TagFields.h"
#include "Platform/TagItems.h"

#include <QString>

#include <array>
#include <vector>

namespace qv {

// The text a tag write stores for each field. A field whose value is what the file already
// gives keeps the file's text exactly ("01/12", "2021-03-05", a genre as "(17)"), so an edit of
// one field changes no other. A changed track or disc number keeps the old total ("2/12"); a
// removed one takes its total with it.
class KeptTagTexts {
public:
    // Every field as the tag set spells it (a write over a file whose tags are unknown).
    explicit KeptTagTexts(const AudioMetadata &metadata);
    // Against the items the file holds now, in the tag reader's order (common items first).
    KeptTagTexts(const AudioMetadata &metadata, const std::vector<MetadataItem> &oldItems);

    // Empty: the field has no value.
    const QString &text(const TagField &field) const { return m_texts[index(field)]; }
    // The value is the one the file already gives.
    bool unchanged(const TagField &field) const { return m_unchanged[index(field)]; }

private:
    static size_t index(const TagField &field) { return size_t(&field - tagFields().data()); }

    std::array<QString, kTagFieldCount> m_texts;
    std::array<bool, kTagFieldCount> m_unchanged{};
};

} // namespace qv
