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

const AudioMetadataIdentifiers &AudioMetadataIdentifiers::shared()
{
    // Besides the MP4 and ID3 identifiers, the Xiph comment keys (FLAC), the RIFF INFO keys
    // (WAV) and the MP4 freeform items, which other taggers and ffmpeg write.
    static const AudioMetadataIdentifiers lists = [] {
        AudioMetadataIdentifiers l;
        auto set = [](std::initializer_list<const char *> ids) {
            QSet<QString> s;
            for (const char *id : ids)
                s.insert(QString::fromUtf8(id));
            return s;
        };
        l.title = set({"common/title", "itsk/©nam", "id3/TIT2", "xiph/TITLE", "riff/INAM"});
        l.artist = set({"common/artist", "itsk/©ART", "id3/TPE1", "xiph/ARTIST", "riff/IART"});
        l.album = set({"common/albumName", "itsk/©alb", "id3/TALB", "xiph/ALBUM", "riff/IPRD"});
        l.albumArtist = set({"itsk/aART", "id3/TPE2", "xiph/ALBUMARTIST"});
        l.genre = set({"itsk/©gen", "id3/TCON", "xiph/GENRE", "riff/IGNR"});
        // TagLib gives an ID3v2.3 TYER as TDRC.
        l.year = set({"common/creationDate", "itsk/©day", "id3/TYER", "id3/TDRC", "xiph/DATE",
                      "riff/ICRD"});
        l.trackNumber = set({"itsk/trkn", "id3/TRCK", "xiph/TRACKNUMBER", "riff/IPRT", "riff/ITRK"});
        l.discNumber = set({"itsk/disk", "id3/TPOS", "xiph/DISCNUMBER"});
        l.comments = set({"common/description", "itsk/©cmt", "id3/COMM", "xiph/DESCRIPTION",
                          "xiph/COMMENT", "riff/ICMT"});
        l.isrc = set({"id3/TSRC", "xiph/ISRC", "itlk/com.apple.iTunes:ISRC"});
        l.composer = set({"itsk/©wrt", "id3/TCOM", "common/creator", "xiph/COMPOSER"});
        l.grouping = set({"itsk/©grp", "id3/TIT1", "xiph/GROUPING"});
        l.publisher = set({"id3/TPUB", "common/publisher", "xiph/PUBLISHER", "xiph/LABEL",
                           "xiph/ORGANIZATION", "itlk/com.apple.iTunes:LABEL"});
        l.copyright = set({"common/copyrights", "itsk/cprt", "id3/TCOP", "xiph/COPYRIGHT", "riff/ICOP"});
        l.bpm = set({"itsk/tmpo", "id3/TBPM", "xiph/TBPM", "xiph/BPM"});
        l.key = set({"id3/TKEY", "xiph/TKEY", "xiph/INITIALKEY", "itlk/com.apple.iTunes:INITIALKEY"});
        l.artwork = set({"common/artwork", "itsk/covr", "id3/APIC", "xiph/PICTURE"});
        return l;
    }();
    return lists;
}

const AudioMetadataIdentifiers &AudioMetadataIdentifiers::alternatives()
{
    // Names other taggers write for the same fields. The RIFF INFO names are those kid3
    // writes (IMUS composer, IPUB publisher, ISRC, IBPM).
    static const AudioMetadataIdentifiers lists = [] {
        AudioMetadataIdentifiers l;
        auto set = [](std::initializer_list<const char *> ids) {
            QSet<QString> s;
            for (const char *id : ids)
                s.insert(QString::fromUtf8(id));
            return s;
        };
        l.albumArtist = set({"xiph/ALBUM ARTIST"});
        l.composer = set({"riff/IMUS"});
        l.grouping = set({"id3/GRP1", "id3/TXXX:GROUPING"});
        l.publisher = set({"itsk/©pub", "itlk/com.apple.iTunes:PUBLISHER", "riff/IPUB"});
        l.isrc = set({"riff/ISRC"});
        l.bpm = set({"riff/IBPM"});
        l.key = set({"xiph/KEY"});
        return l;
    }();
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
    auto field = [&](QSet<QString> AudioMetadataIdentifiers::*list) -> std::optional<QString> {
        const QSet<QString> &own = ids.*list;
        const bool present = std::any_of(items.begin(), items.end(), [&own](const qv::MetadataItem &item) {
            return own.contains(item.identifier);
        });
        return stringValue(items, present ? own : others.*list);
    };
    auto number = [&](QSet<QString> AudioMetadataIdentifiers::*list) -> std::optional<qint64> {
        const std::optional<QString> text = field(list);
        return text ? AudioMetadataValueParser::trackNumber(*text) : std::nullopt;
    };
    Extraction out;
    AudioMetadata &m = out.metadata;
    using Ids = AudioMetadataIdentifiers;
    m.title = field(&Ids::title);
    m.artist = field(&Ids::artist);
    m.album = field(&Ids::album);
    m.albumArtist = field(&Ids::albumArtist);
    m.genre = field(&Ids::genre);
    if (const auto yearText = field(&Ids::year))
        m.year = AudioMetadataValueParser::year(*yearText);
    m.trackNumber = number(&Ids::trackNumber);
    m.discNumber = number(&Ids::discNumber);
    m.comments = field(&Ids::comments);
    m.isrc = field(&Ids::isrc);
    m.composer = field(&Ids::composer);
    m.grouping = field(&Ids::grouping);
    m.publisher = field(&Ids::publisher);
    m.copyright = field(&Ids::copyright);
    m.bpmTag = number(&Ids::bpm);
    m.initialKey = field(&Ids::key);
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
    // Files are independent, so the file pool reads as many at once as it has threads;
    // results are collected in the order of the files.
    std::vector<QCoro::Task<AudioMetadataReadResult>> readings;
    readings.reserve(size_t(files.size()));
    for (const AudioFile &file : files)
        readings.push_back(qv::runOn(qv::fileIoPool(), [cache, file] { return readNow(cache, file); }));
    QList<AudioMetadataReadResult> results;
    results.reserve(files.size());
    for (QCoro::Task<AudioMetadataReadResult> &reading : readings) {
        AudioMetadataReadResult result = co_await std::move(reading);
        results.push_back(std::move(result));
    }
    co_return results;
}

} // namespace qv
