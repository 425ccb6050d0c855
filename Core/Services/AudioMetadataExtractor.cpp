#include "Core/Services/AudioMetadataExtractor.h"

#include "Core/Services/ArtworkCache.h"
#include "Platform/Async.h"
#include "Platform/FileUrl.h"
#include "Platform/Logging.h"
#include "Platform/Text.h"

#include <algorithm>
#include <cmath>
#include <iterator>
#include <limits>

namespace qv {

namespace AudioMetadataValueParser {
namespace {

// A base-10 integer of ASCII digits that fits 64 bits (leading zeros allowed).
std::optional<qint64> parseAsciiDecimal(const std::u32string &digits)
{
    if (digits.empty())
        return std::nullopt;
    qint64 value = 0;
    for (const char32_t c : digits) {
        if (c < U'0' || c > U'9')
            return std::nullopt;
        const qint64 digit = qint64(c - U'0');
        if (value > (std::numeric_limits<qint64>::max() - digit) / 10)
            return std::nullopt;
        value = value * 10 + digit;
    }
    return value;
}

// Characters that have a numeric value although they are not in a number category: the Han
// numerals (Unicode's Han database gives their values as kPrimaryNumeric, kAccountingNumeric
// or kOtherNumeric). Sorted.
constexpr char32_t hanNumerals[] = {
    0x3405, 0x3483, 0x382A, 0x3B4D, 0x4E00, 0x4E03, 0x4E07, 0x4E09, 0x4E5D, 0x4E8C,
    0x4E94, 0x4E96, 0x4EBF, 0x4EC0, 0x4EDF, 0x4EE8, 0x4F0D, 0x4F70, 0x5104, 0x5146,
    0x5169, 0x516B, 0x516D, 0x5341, 0x5343, 0x5344, 0x5345, 0x534C, 0x53C1, 0x53C2,
    0x53C3, 0x53C4, 0x56DB, 0x58F1, 0x58F9, 0x5E7A, 0x5EFE, 0x5EFF, 0x5F0C, 0x5F0D,
    0x5F0E, 0x5F10, 0x62FE, 0x634C, 0x67D2, 0x6F06, 0x7396, 0x767E, 0x8086, 0x842C,
    0x8CAE, 0x8CB3, 0x8D30, 0x9621, 0x9646, 0x964C, 0x9678, 0x96F6, 0xF96B, 0xF973,
    0xF978, 0xF9B2, 0xF9D1, 0xF9D3, 0xF9FD, 0x20001, 0x20064, 0x200E2, 0x20121, 0x2092A,
    0x20983, 0x2098C, 0x2099C, 0x20AEA, 0x20AFD, 0x20B19, 0x22390, 0x22998, 0x23B1B, 0x2626D,
    0x2F890,
};

// The Unicode numeric property: a numeric type other than none (digits of any script,
// fractions, Roman numerals, Han numerals and the like).
bool isNumeric(char32_t c)
{
    return QChar::isNumber(c) || std::binary_search(std::begin(hanNumerals), std::end(hanNumerals), c);
}

} // namespace

std::optional<qint64> year(const QString &text)
{
    std::u32string numeric;
    for (const char32_t c : text.toStdU32String())
        if (isNumeric(c))
            numeric.push_back(c);
    if (numeric.size() < 4)
        return std::nullopt;
    const std::optional<qint64> value = parseAsciiDecimal(numeric.substr(0, 4));
    if (!value || *value < 1000 || *value > 9999)
        return std::nullopt;
    return value;
}

std::optional<qint64> trackNumber(const QString &text)
{
    std::u32string piece;
    for (const char32_t c : text.toStdU32String()) {
        if (isNumeric(c))
            piece.push_back(c);
        else if (!piece.empty())
            break;
    }
    const std::optional<qint64> value = parseAsciiDecimal(piece);
    if (!value || *value <= 0)
        return std::nullopt;
    return value;
}

} // namespace AudioMetadataValueParser

namespace {

QSet<QString> identifierSet(const std::vector<const char *> &ids)
{
    QSet<QString> s;
    for (const char *id : ids)
        s.insert(QString::fromUtf8(id));
    return s;
}

AudioMetadataIdentifiers identifiers(std::vector<const char *> qv::TagField::*list)
{
    AudioMetadataIdentifiers l;
    const auto &fields = qv::tagFields();
    for (size_t i = 0; i < fields.size(); ++i)
        l.fields[i] = identifierSet(fields[i].*list);
    return l;
}

} // namespace

const QSet<QString> &AudioMetadataIdentifiers::of(const qv::TagField &field) const
{
    return fields[size_t(&field - qv::tagFields().data())];
}

const AudioMetadataIdentifiers &AudioMetadataIdentifiers::shared()
{
    static const AudioMetadataIdentifiers lists = [] {
        AudioMetadataIdentifiers l = identifiers(&qv::TagField::readerIds);
        l.artwork = identifierSet({"common/artwork", "itsk/covr", "id3/APIC", "xiph/PICTURE"});
        return l;
    }();
    return lists;
}

const AudioMetadataIdentifiers &AudioMetadataIdentifiers::alternatives()
{
    static const AudioMetadataIdentifiers lists = identifiers(&qv::TagField::alternativeReaderIds);
    return lists;
}

AudioMetadataExtractor::AudioMetadataExtractor(std::shared_ptr<ArtworkCache> artworkCache)
    : m_artworkCache(std::move(artworkCache))
{
}

std::optional<QString> AudioMetadataExtractor::stringValue(const std::vector<qv::MetadataItem> &items,
                                                           const QSet<QString> &identifiers)
{
    for (const qv::MetadataItem &item : items) {
        if (!identifiers.contains(item.identifier))
            continue;
        QString text;
        if (item.stringValue) {
            text = *item.stringValue;
        } else if (item.numberValue && std::isfinite(*item.numberValue)) {
            const double n = *item.numberValue;
            text = (n == std::trunc(n) && std::fabs(n) < 9.0e15) ? QString::number(qint64(n))
                                                                 : qv::formatC("%.15g", n);
        } else {
            return std::nullopt;
        }
        text = text.trimmed();
        if (text.isEmpty())
            return std::nullopt;
        return text;
    }
    return std::nullopt;
}

AudioMetadataExtractor::Extraction AudioMetadataExtractor::extract(const std::vector<qv::MetadataItem> &items)
{
    const AudioMetadataIdentifiers &ids = AudioMetadataIdentifiers::shared();
    const AudioMetadataIdentifiers &others = AudioMetadataIdentifiers::alternatives();
    // A field's own names first; another program's names only when no item has one of them.
    auto field = [&](const qv::TagField &tag) -> std::optional<QString> {
        const QSet<QString> &own = ids.of(tag);
        const bool present = std::any_of(items.begin(), items.end(), [&own](const qv::MetadataItem &item) {
            return own.contains(item.identifier);
        });
        return stringValue(items, present ? own : others.of(tag));
    };
    Extraction out;
    AudioMetadata &m = out.metadata;
    for (const qv::TagField &tag : qv::tagFields()) {
        const std::optional<QString> text = field(tag);
        switch (tag.kind) {
        case qv::TagValueKind::text:
            m.*tag.text = text;
            break;
        case qv::TagValueKind::year:
            if (text)
                m.*tag.number = AudioMetadataValueParser::year(*text);
            break;
        case qv::TagValueKind::count:
            if (text)
                m.*tag.number = AudioMetadataValueParser::trackNumber(*text);
            break;
        }
    }
    for (const qv::MetadataItem &item : items) {
        if (!ids.artwork.contains(item.identifier))
            continue;
        if (item.dataValue && !item.dataValue->isEmpty())
            out.artwork = item.dataValue;
        break;
    }
    return out;
}

AudioMetadataReadResult AudioMetadataExtractor::readNow(const std::shared_ptr<ArtworkCache> &cache,
                                                        const AudioFile &file)
{
    AudioMetadataReadResult result{file.id, std::nullopt};
    const QByteArray path = qv::localPathBytes(file.url);
    if (path.isEmpty())
        return result;
    Extraction extraction;
    try {
        const std::optional<qv::MetadataItemList> items = qv::readMetadataItems(path);
        if (!items)
            return result;
        extraction = extract(items->ordered());
    } catch (...) {
        qv::logCaught(qv::lcTags(), "Reading the tags of a file");
        return result;
    }
    if (extraction.artwork && cache) {
        try {
            extraction.metadata.artworkLocation = cache->storeBlocking(*extraction.artwork, file.id);
        } catch (...) {
            // Only the picture is lost; the tags stand.
            qv::logCaught(qv::lcTags(), "Storing embedded artwork");
        }
    }
    result.metadata = std::move(extraction.metadata);
    return result;
}

QCoro::Task<AudioMetadataReadResult> AudioMetadataExtractor::read(AudioFile file) const
{
    std::shared_ptr<ArtworkCache> cache = m_artworkCache;
    auto reading = qv::runOn(qv::fileIoPool(), [cache, file] { return readNow(cache, file); });
    AudioMetadataReadResult result = co_await std::move(reading);
    co_return result;
}

QCoro::Task<QList<AudioMetadataReadResult>> AudioMetadataExtractor::read(QList<AudioFile> files) const
{
    std::shared_ptr<ArtworkCache> cache = m_artworkCache;
    // Files are independent, so the file pool reads as many at once as it has threads. They go
    // out in a bounded number of batches, each read in order by one task: a task per file
    // would make tens of thousands of tasks (and as many waits on the awaiting thread) for a
    // large import. A few batches per thread keep the threads busy when some files are slow.
    const qsizetype count = files.size();
    const qsizetype batchCount = std::min<qsizetype>(count, qsizetype(qv::fileIoPool().maxThreadCount()) * 4);
    std::vector<QCoro::Task<QList<AudioMetadataReadResult>>> readings;
    readings.reserve(size_t(batchCount));
    for (qsizetype b = 0; b < batchCount; ++b) {
        const qsizetype begin = count * b / batchCount;
        const qsizetype end = count * (b + 1) / batchCount;
        // Each batch reads its slice of the one shared list: copying the slices here would
        // copy every record on the awaiting thread (tens of thousands in a large import).
        readings.push_back(qv::runOn(qv::fileIoPool(), [cache, files, begin, end] {
            QList<AudioMetadataReadResult> results;
            results.reserve(end - begin);
            for (qsizetype i = begin; i < end; ++i)
                results.push_back(readNow(cache, files.at(i)));
            return results;
        }));
    }
    // Results in the order of the files, joined on a pool thread: for a large import the
    // joined list is megabytes, and filling fresh memory is a long step for the awaiting thread.
    std::vector<QList<AudioMetadataReadResult>> batches;
    batches.reserve(readings.size());
    for (QCoro::Task<QList<AudioMetadataReadResult>> &reading : readings) {
        QList<AudioMetadataReadResult> batch = co_await std::move(reading);
        batches.push_back(std::move(batch));
    }
    auto joining = qv::runOn(qv::cpuPool(), [batches = std::move(batches), count]() mutable {
        QList<AudioMetadataReadResult> results;
        results.reserve(count);
        for (QList<AudioMetadataReadResult> &batch : batches) {
            for (AudioMetadataReadResult &result : batch)
                results.push_back(std::move(result));
            batch = {};
        }
        return results;
    });
    QList<AudioMetadataReadResult> results = co_await std::move(joining);
    co_return results;
}

} // namespace qv
