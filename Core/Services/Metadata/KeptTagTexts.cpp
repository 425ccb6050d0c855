#include "Core/Services/Metadata/KeptTagTexts.h"

#include "Core/Services/AudioMetadataExtractor.h"

#include <algorithm>

namespace qv {

namespace {

// The text of the item the tag reader takes the field from, as the file holds it (untrimmed).
std::optional<QString> fileText(const std::vector<MetadataItem> &items, const TagField &field)
{
    const QSet<QString> &own = AudioMetadataIdentifiers::shared().of(field);
    const bool present = std::any_of(items.begin(), items.end(),
                                     [&own](const MetadataItem &item) { return own.contains(item.identifier); });
    const QSet<QString> &names = present ? own : AudioMetadataIdentifiers::alternatives().of(field);
    for (const MetadataItem &item : items) {
        if (!names.contains(item.identifier))
            continue;
        if (item.stringValue)
            return *item.stringValue;
        // Numbers (an MP4 "tmpo") read as the reader spells them.
        return AudioMetadataExtractor::stringValue({item}, names);
    }
    return std::nullopt;
}

// The value the reader makes of a file's text, in the form tagFieldText gives.
QString readValue(const TagField &field, const QString &text)
{
    const QString trimmed = text.trimmed();
    std::optional<qint64> number;
    switch (field.kind) {
    case TagValueKind::text:
        return trimmed;
    case TagValueKind::year:
        number = AudioMetadataValueParser::year(trimmed);
        break;
    case TagValueKind::count:
        number = AudioMetadataValueParser::trackNumber(trimmed);
        break;
    }
    return number ? QString::number(*number) : QString();
}

} // namespace

KeptTagTexts::KeptTagTexts(const AudioMetadata &metadata)
{
    for (const TagField &field : tagFields())
        m_texts[index(field)] = tagFieldText(field, metadata);
}

KeptTagTexts::KeptTagTexts(const AudioMetadata &metadata, const std::vector<MetadataItem> &oldItems) : KeptTagTexts(metadata)
{
    for (const TagField &field : tagFields()) {
        const size_t i = index(field);
        const std::optional<QString> old = fileText(oldItems, field);
        const QString oldValue = old ? readValue(field, *old) : QString();
        if (m_texts[i] == oldValue) {
            m_unchanged[i] = true;
            m_texts[i] = oldValue.isEmpty() ? QString() : *old;
            continue;
        }
        // A new number keeps the total that the old "n/total" text gave.
        if (field.kind == TagValueKind::count && old && !m_texts[i].isEmpty()) {
            const qsizetype slash = old->indexOf(u'/');
            const QString total = slash < 0 ? QString() : old->mid(slash + 1).trimmed();
            if (!total.isEmpty())
                m_texts[i] += u'/' + total;
        }
    }
}

} // namespace qv
