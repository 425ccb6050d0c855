#include "Core/Services/AudioMetadataExtractor.h"

#include "Core/Services/ArtworkCache.h"
#include "Platform/FileUrl.h"
#include "Platform/Text.h"

#include <QtConcurrent/QtConcurrentRun>

#include <qcoro/qcorofuture.h>

#include <cmath>

namespace AudioMetadataValueParser {
namespace {

std::optional<qint64> parseAsciiDecimal(const std::u32string &digits)
{
    if (digits.empty() || digits.size() > 18)
        return std::nullopt;
    qint64 value = 0;
    for (const char32_t c : digits) {
        if (c < U'0' || c > U'9')
            return std::nullopt;
        value = value * 10 + qint64(c - U'0');
    }
    return value;
}

} // namespace

std::optional<qint64> year(const QString &text)
{
    std::u32string numeric;
    for (const char32_t c : text.toStdU32String())
        if (QChar::isNumber(c))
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
        if (QChar::isNumber(c))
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
    auto number = [&](const QSet<QString> &set) -> std::optional<qint64> {
        const std::optional<QString> text = stringValue(items, set);
        return text ? AudioMetadataValueParser::trackNumber(*text) : std::nullopt;
    };
    Extraction out;
    AudioMetadata &m = out.metadata;
    m.title = stringValue(items, ids.title);
    m.artist = stringValue(items, ids.artist);
    m.album = stringValue(items, ids.album);
    m.albumArtist = stringValue(items, ids.albumArtist);
    m.genre = stringValue(items, ids.genre);
    if (const auto yearText = stringValue(items, ids.year))
        m.year = AudioMetadataValueParser::year(*yearText);
    m.trackNumber = number(ids.trackNumber);
    m.discNumber = number(ids.discNumber);
    m.comments = stringValue(items, ids.comments);
    m.isrc = stringValue(items, ids.isrc);
    m.composer = stringValue(items, ids.composer);
    m.grouping = stringValue(items, ids.grouping);
    m.publisher = stringValue(items, ids.publisher);
    m.copyright = stringValue(items, ids.copyright);
    m.bpmTag = number(ids.bpm);
    m.initialKey = stringValue(items, ids.key);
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
        return result;
    }
    if (extraction.artwork && cache) {
        try {
            extraction.metadata.artworkLocation = cache->storeBlocking(*extraction.artwork, file.id);
        } catch (...) {
            // Only the picture is lost; the tags stand.
        }
    }
    result.metadata = std::move(extraction.metadata);
    return result;
}

QCoro::Task<AudioMetadataReadResult> AudioMetadataExtractor::read(AudioFile file) const
{
    std::shared_ptr<ArtworkCache> cache = m_artworkCache;
    // The future is a named value, never a temporary of the co_await expression: GCC 12
    // destroys captured temporaries there twice.
    QFuture<AudioMetadataReadResult> reading = QtConcurrent::run([cache, file] { return readNow(cache, file); });
    AudioMetadataReadResult result = co_await reading;
    co_return result;
}

QCoro::Task<QList<AudioMetadataReadResult>> AudioMetadataExtractor::read(QList<AudioFile> files) const
{
    std::shared_ptr<ArtworkCache> cache = m_artworkCache;
    // Files are independent, so the shared pool reads as many at once as it has threads;
    // results are collected in the order of the files.
    std::vector<QFuture<AudioMetadataReadResult>> readings;
    readings.reserve(size_t(files.size()));
    for (const AudioFile &file : files)
        readings.push_back(QtConcurrent::run([cache, file] { return readNow(cache, file); }));
    QList<AudioMetadataReadResult> results;
    results.reserve(files.size());
    for (QFuture<AudioMetadataReadResult> &reading : readings) {
        AudioMetadataReadResult result = co_await reading;
        results.push_back(std::move(result));
    }
    co_return results;
}
