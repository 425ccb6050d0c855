#include "Core/Services/LibraryStoreRows.h"

#include "Core/Models/LibraryStoreSchema.h"
#include "Core/Models/TagFields.h"
#include "Platform/Async.h"
#include "Platform/FileUrl.h"

#include <QHash>
#include <QSet>
#include <QStringList>

#include <QtConcurrent/QtConcurrentMap>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cmath>
#include <cstring>
#include <vector>

namespace qv::store {

// Items per task when many independent items are spread over a pool's threads.
constexpr qsizetype kParallelChunk = 1024;

using namespace LibraryStoreSchema;
using qv::sql::ColumnType;
using qv::sql::Connection;
using qv::sql::Statement;
using qv::urlText;

namespace {

// "file:///" and a path of the characters a file URL keeps plus well-formed escapes: the form
// the store writes, which always parses as a URL.
bool isPlainFileUrlText(const QByteArray &text)
{
    if (!text.startsWith("file:///"))
        return false;
    const qsizetype size = text.size();
    const auto *data = reinterpret_cast<const unsigned char *>(text.constData());
    for (qsizetype i = 7; i < size; ++i) {
        const unsigned char c = data[i];
        if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'))
            continue;
        switch (c) {
        case '-': case '.': case '_': case '~': case '!': case '$': case '&': case '\'':
        case '(': case ')': case '*': case '+': case ',': case ';': case '=': case ':':
        case '@': case '/':
            continue;
        case '%':
            if (i + 2 < size && std::isxdigit(data[i + 1]) && std::isxdigit(data[i + 2])) {
                i += 2;
                continue;
            }
            return false;
        default:
            return false;
        }
    }
    return true;
}

// --- Row digest -----------------------------------------------------------------------------
// A 64-bit digest of everything a track row is written from. A save compares it with the
// digest stored in the row and skips the row when they agree, so an unchanged re-save of a
// large library touches almost nothing. It is a change detector, not a security measure: words
// of 8 bytes are mixed with a multiply-xorshift step (fixed constants, the same on every
// machine). The format number changes when the row layout does.

class Digest {
public:
    void bytes(const void *data, size_t size)
    {
        const auto *p = static_cast<const unsigned char *>(data);
        while (size >= 8) {
            quint64 w;
            std::memcpy(&w, p, 8);
            mix(w);
            p += 8;
            size -= 8;
        }
        quint64 tail = 0;
        std::memcpy(&tail, p, size);
        mix(tail ^ (quint64(size) << 56));
    }
    void integer(quint64 v) { mix(v); }
    void real(double v)
    {
        quint64 bits;
        std::memcpy(&bits, &v, sizeof bits);
        integer(bits);
    }
    void text(const QString &s)
    {
        integer(quint64(s.size()));
        bytes(s.constData(), size_t(s.size()) * sizeof(QChar));
    }
    void blob(const QByteArray &b)
    {
        integer(quint64(b.size()));
        bytes(b.constData(), size_t(b.size()));
    }
    template <typename T, typename F>
    void optional(const std::optional<T> &value, F &&write)
    {
        integer(value.has_value() ? 1 : 0);
        if (value)
            write(*value);
    }
    qint64 value() const { return qint64(m_value); }

private:
    void mix(quint64 w)
    {
        m_value = (m_value ^ w) * 0x9E3779B97F4A7C15ULL;
        m_value ^= m_value >> 29;
    }

    quint64 m_value = 0xcbf29ce484222325ULL;
};

constexpr quint64 kDigestFormat = 3;

// Stands for the URL's stored text (the same two forms as qv::urlText) without building it.
// A file URL's text is made from its path's bytes, so those are what is digested: decoded
// text would make two names that are not UTF-8 look alike.
void digestUrl(Digest &d, const QUrl &url)
{
    if (url.isLocalFile() && url.host().isEmpty() && !url.hasQuery() && !url.hasFragment()) {
        d.integer(1);
        d.blob(qv::localPathBytes(url));
    } else {
        d.integer(2);
        d.text(url.toString(QUrl::FullyEncoded));
    }
}

// The same for a held URL: a compact one is a plain file URL, digested from its bytes.
void digestUrl(Digest &d, const qv::TrackUrl &url)
{
    if (!url.isCompact()) {
        digestUrl(d, url.toUrl());
        return;
    }
    d.integer(1);
    d.blob(url.pathBytes());
}

} // namespace

qint64 trackDigest(const AudioFile &a, const std::optional<QByteArray> &bookmark)
{
    Digest d;
    const AudioMetadata &m = a.metadata;
    auto text = [&d](const QString &s) { d.text(s); };
    auto integer = [&d](qint64 v) { d.integer(quint64(v)); };
    auto real = [&d](double v) { d.real(v); };
    d.integer(kDigestFormat);
    d.blob(a.id.toRfc4122());
    digestUrl(d, a.url);
    d.optional(bookmark, [&d](const QByteArray &b) { d.blob(b); });
    for (const qv::TagField &field : qv::tagFields()) {
        if (field.text)
            d.optional(m.*field.text, text);
        else
            d.optional(m.*field.number, integer);
    }
    d.optional(m.artworkLocation, [&d](const QUrl &u) { digestUrl(d, u); });
    d.optional(a.analysis, [&](const AudioAnalysis &n) {
        d.optional(n.bpm, real);
        d.optional(n.musicalKey, [&d](MusicalKey k) { d.integer(quint64(k)); });
        d.optional(n.camelotKey, [&d](const CamelotKey &k) {
            d.integer(quint64(k.number));
            d.integer(quint64(k.mode));
        });
        d.real(n.bpmConfidence);
        d.real(n.keyConfidence);
        d.real(n.duration);
        d.optional(n.bitrate, integer);
        d.optional(n.sampleRate, real);
        d.optional(n.channels, integer);
        d.integer(quint64(n.codec));
    });
    return d.value();
}

namespace {

// --- Column values --------------------------------------------------------------------------

std::optional<double> finiteOrNull(const std::optional<double> &value)
{
    if (value && std::isfinite(*value))
        return value;
    return std::nullopt;
}

std::optional<qint64> fittingOrNull(const std::optional<qint64> &value, LibraryStoreSchema::AttributeType type)
{
    if (value && LibraryStoreSchema::fitsColumn(type, *value))
        return value;
    return std::nullopt;
}

std::optional<qint64> integerColumn(const Statement &row, int column)
{
    switch (row.columnType(column)) {
    case ColumnType::integer:
        return row.columnInt64(column);
    case ColumnType::real: {
        const double v = row.columnDouble(column);
        if (std::isfinite(v) && std::trunc(v) == v && std::fabs(v) < 9.2e18)
            return qint64(v);
        return std::nullopt;
    }
    default:
        return std::nullopt;
    }
}

std::optional<double> doubleColumn(const Statement &row, int column)
{
    switch (row.columnType(column)) {
    case ColumnType::integer:
    case ColumnType::real:
        return row.columnDouble(column);
    default:
        return std::nullopt;
    }
}

// Binds the columns of one track (indices 1…cCount) and its digest (cCount + 1).
void bindTrack(Statement &statement, const AudioFile &a, const std::optional<QByteArray> &bookmark, qint64 digest,
               const std::optional<QByteArray> &payload)
{
    using LibraryStoreSchema::AttributeType;
    const AudioMetadata &m = a.metadata;
    statement.bind(cId + 1, a.id.toRfc4122());
    statement.bind(cUrlPath + 1, urlText(a.url));
    statement.bind(cBookmarkData + 1, bookmark);
    statement.bind(cTitle + 1, m.title);
    statement.bind(cArtist + 1, m.artist);
    statement.bind(cAlbum + 1, m.album);
    statement.bind(cTrackNumber + 1, fittingOrNull(m.trackNumber, AttributeType::integer32));
    statement.bind(cYear + 1, fittingOrNull(m.year, AttributeType::integer32));
    statement.bind(cGenre + 1, m.genre);
    // The duration column always has a value: a non-finite duration is written as 0, which
    // the rebuild from columns reads like a missing measurement.
    double duration = a.analysis ? a.analysis->duration : 0.0;
    if (!std::isfinite(duration))
        duration = 0.0;
    statement.bind(cDuration + 1, duration);
    const AudioAnalysis *n = a.analysis ? &*a.analysis : nullptr;
    statement.bind(cBpm + 1, n ? finiteOrNull(n->bpm) : std::nullopt);
    statement.bind(cMusicalKey + 1,
                   n && n->musicalKey ? std::optional<QString>(rawValue(*n->musicalKey)) : std::nullopt);
    statement.bind(cBitrate + 1, n ? fittingOrNull(n->bitrate, AttributeType::integer32) : std::nullopt);
    statement.bind(cSampleRate + 1, n ? finiteOrNull(n->sampleRate) : std::nullopt);
    statement.bind(cChannels + 1, n ? fittingOrNull(n->channels, AttributeType::integer16) : std::nullopt);
    statement.bind(cCodec + 1, n ? rawValue(n->codec) : QStringLiteral("unknown"));
    // The JSON keeps the real values; a record the encoder refuses (a NaN) is saved without it.
    statement.bind(cPayload + 1, payload);
    statement.bind(cCount + 1, digest);
}

// The reduced track of a row without usable JSON.
std::optional<AudioFile> rebuildFromColumns(const Statement &row, const QUrl &url)
{
    AudioFile a;
    const QByteArray idBytes = row.columnBlob(cId);
    a.id = idBytes.size() == 16 ? QUuid::fromRfc4122(idBytes) : QUuid::fromString(row.columnText(cId));
    if (a.id.isNull())
        return std::nullopt;
    a.url = url;
    a.metadata.title = row.optionalText(cTitle);
    a.metadata.artist = row.optionalText(cArtist);
    a.metadata.album = row.optionalText(cAlbum);
    a.metadata.genre = row.optionalText(cGenre);
    a.metadata.year = integerColumn(row, cYear);
    a.metadata.trackNumber = integerColumn(row, cTrackNumber);
    const double duration = doubleColumn(row, cDuration).value_or(0.0);
    const QString codecText = row.isNull(cCodec) ? QStringLiteral("unknown") : row.columnText(cCodec);
    if (!(duration > 0) && codecText == QLatin1String("unknown"))
        return a;
    AudioAnalysis n;
    n.bpm = doubleColumn(row, cBpm);
    if (const auto keyText = row.optionalText(cMusicalKey))
        n.musicalKey = musicalKeyFromRawValue(*keyText);
    if (n.musicalKey)
        n.camelotKey = CamelotKey::fromMusicalKey(*n.musicalKey);
    n.bpmConfidence = 0;
    n.keyConfidence = 0;
    n.duration = duration;
    n.bitrate = integerColumn(row, cBitrate);
    n.sampleRate = doubleColumn(row, cSampleRate);
    n.channels = integerColumn(row, cChannels);
    n.codec = audioCodecFromRawValue(codecText).value_or(AudioCodec::unknown);
    a.analysis = n;
    return a;
}

// A bookmark read with the rows lies between their texts and JSON, which are freed once the
// records are made: kept as it is, it would hold each page of them in memory. Its copy, made
// with the record, lies among the memory that stays.
std::optional<QByteArray> keptCopy(const std::optional<QByteArray> &read)
{
    std::optional<QByteArray> copy;
    if (read)
        copy = read->isEmpty() ? *read : QByteArray(read->constData(), read->size());
    return copy;
}

// The tag texts that many tracks hold alike (an album's artist, album, genre, label) kept once,
// as shared values, instead of once per track as each record was decoded. Titles and ISRCs,
// nearly always a track's own, are left as they are.
void shareRepeatedTexts(PersistedLibraryTrack *tracks, qsizetype count)
{
    std::vector<std::optional<QString> AudioMetadata::*> fields;
    for (const qv::TagField &field : qv::tagFields()) {
        if (field.text && std::strcmp(field.name, "title") != 0 && std::strcmp(field.name, "isrc") != 0)
            fields.push_back(field.text);
    }
    QSet<QString> seen;
    for (qsizetype i = 0; i < count; ++i) {
        AudioMetadata &m = tracks[i].audioFile.metadata;
        for (const auto field : fields) {
            std::optional<QString> &text = m.*field;
            if (!text || text->isEmpty())
                continue;
            const auto it = seen.constFind(*text);
            if (it == seen.constEnd())
                seen.insert(*text);
            else
                *text = *it;
        }
    }
}

// The row a statement stands on: its rowid, its id column (a track identifier only when it is
// the 16 bytes of a non-null UUID) and its digest column (only an integer is a digest).
TrackRows::Read trackRow(const Statement &row, int rowIdColumn, int idColumn, int digestColumn)
{
    TrackRows::Read read;
    read.rowId = row.columnInt64(rowIdColumn);
    const QByteArray idBytes = row.columnBlob(idColumn);
    if (idBytes.size() == 16)
        read.id = QUuid::fromRfc4122(idBytes);
    if (!read.id.isNull() && row.columnType(digestColumn) == ColumnType::integer)
        read.digest = row.columnInt64(digestColumn);
    return read;
}

} // namespace

void TrackRows::add(const Read &row)
{
    if (row.id.isNull())
        unidentified.push_back(row.rowId);
    else
        byId.insert(row.id, Row{row.rowId, row.digest});
}

void TrackRows::fileAll()
{
    if (unfiled.empty())
        return;
    byId.reserve(byId.size() + qsizetype(unfiled.size()));
    for (const Read &row : unfiled)
        add(row);
    unfiled = {};
}

TrackRows readTrackRows(Connection &db, qsizetype expected)
{
    TrackRows rows;
    rows.byId.reserve(expected);
    Statement select = db.prepare(QStringLiteral("SELECT %1, id, %2 FROM %3")
                                      .arg(LibraryStoreSchema::orderColumn, LibraryStoreSchema::digestColumn,
                                           LibraryStoreSchema::trackEntity));
    while (select.step())
        rows.add(trackRow(select, 0, 1, 2));
    return rows;
}

LibraryPersistenceSnapshot readSnapshot(Connection &db, TrackRows *tableRows)
{
    // The rows are read in batches, and each batch is decoded on several threads while the
    // next one is read; the rare row without usable JSON is read again whole afterwards and
    // rebuilt from its columns. Only two batches of the rows' bytes exist at a time: read all
    // at once, the texts, JSON and bookmarks of a large library would double the memory of
    // the restore at its peak, and what they leave free in the heap is not all given back.
    const qint64 counted =
        db.queryInt64(QStringLiteral("SELECT count(*) FROM %1").arg(LibraryStoreSchema::trackEntity));
    // Decoded straight into the result, which is compacted afterwards: one copy of a large
    // library in memory, not two.
    LibraryPersistenceSnapshot snapshot;
    snapshot.tracks.resize(qsizetype(std::max<qint64>(counted, 0)));
    enum : char { dropped, decoded, rebuild };
    std::vector<char> state;
    std::vector<qint64> rowIds;
    state.reserve(size_t(snapshot.tracks.size()));
    rowIds.reserve(size_t(snapshot.tracks.size()));
    // What a row without usable JSON needs for its rebuild, by row index.
    struct Unparsed {
        size_t row;
        QByteArray urlText;
        std::optional<QByteArray> bookmarkData;
    };
    std::vector<Unparsed> unparsed;

    struct Batch {
        size_t first = 0;
        std::vector<QByteArray> urlTexts; // UTF-8, converted only when it must be parsed
        std::vector<std::optional<QByteArray>> payloads;
        std::vector<std::optional<QByteArray>> bookmarkData;
        std::vector<qsizetype> starts; // of the chunks the decoders take
        void clear()
        {
            starts.clear();
            urlTexts.clear();
            payloads.clear();
            bookmarkData.clear();
        }
    };
    constexpr size_t batchRows = 8 * size_t(kParallelChunk);
    Batch batches[2];
    QFuture<void> decoding;
    // A read that fails midway waits for the batch being decoded before its rows go.
    struct WaitForDecoding {
        QFuture<void> &future;
        ~WaitForDecoding() { future.waitForFinished(); }
    } waitOnExit{decoding};
    Batch *decodingBatch = nullptr;
    const auto decode = [&](Batch &batch) {
        PersistedLibraryTrack *entries = snapshot.tracks.data();
        const qsizetype rows = qsizetype(batch.urlTexts.size());
        for (qsizetype begin = 0; begin < rows; begin += kParallelChunk)
            batch.starts.push_back(begin);
        return QtConcurrent::map(&qv::cpuPool(), batch.starts, [&batch, entries, rows, &state](qsizetype begin) {
            const qsizetype end = std::min(begin + kParallelChunk, rows);
            for (qsizetype j = begin; j < end; ++j) {
                const size_t i = batch.first + size_t(j);
                const QByteArray &urlText = batch.urlTexts[size_t(j)];
                // The common text, as a save writes it, is a valid URL without parsing it;
                // only a row rebuilt from its columns needs the URL itself.
                if (!isPlainFileUrlText(urlText) && !qv::urlFromText(QString::fromUtf8(urlText)))
                    continue; // not a URL: left out, even with valid JSON
                // The row's bytes are freed by the reading thread, which took them: freed
                // here, each would wait for that thread's heap, busy reading the next batch.
                std::optional<AudioFile> track;
                if (const std::optional<QByteArray> &payload = batch.payloads[size_t(j)])
                    track = AudioFile::decodeJson(*payload);
                if (!track) {
                    state[i] = rebuild;
                    continue;
                }
                entries[i].audioFile = std::move(*track);
                state[i] = decoded;
            }
            // The bookmarks are copied after the records, side by side: they are let go of
            // once the library holds them packed, and the room they leave is then whole pages
            // that go back to the system, not holes between records that stay.
            for (qsizetype j = begin; j < end; ++j) {
                const size_t i = batch.first + size_t(j);
                if (state[i] == decoded)
                    entries[i].bookmarkData = keptCopy(batch.bookmarkData[size_t(j)]);
            }
        });
    };
    // Waits for the batch being decoded and keeps what its rows without JSON need.
    const auto finishDecoding = [&] {
        if (!decodingBatch)
            return;
        decoding.waitForFinished();
        Batch &batch = *decodingBatch;
        for (size_t j = 0; j < batch.urlTexts.size(); ++j) {
            const size_t i = batch.first + j;
            if (state[i] == rebuild)
                unparsed.push_back(Unparsed{i, batch.urlTexts[j], keptCopy(batch.bookmarkData[j])});
        }
        batch.clear();
        decodingBatch = nullptr;
    };
    {
        // The id and digest columns only when the caller keeps what the table holds.
        Statement select = db.prepare(QStringLiteral("SELECT %1, urlPath, payload, bookmarkData%3 FROM %2 ORDER BY %1")
                                          .arg(LibraryStoreSchema::orderColumn, LibraryStoreSchema::trackEntity,
                                               tableRows ? QStringLiteral(", id, ") + LibraryStoreSchema::digestColumn
                                                         : QString()));
        if (tableRows) {
            *tableRows = {};
            tableRows->unfiled.reserve(size_t(snapshot.tracks.size()));
        }
        int filling = 0;
        bool more = true;
        while (more) {
            Batch &batch = batches[filling];
            batch.first = rowIds.size();
            while (batch.urlTexts.size() < batchRows && (more = select.step())) {
                rowIds.push_back(select.columnInt64(0));
                batch.urlTexts.push_back(select.columnBlob(1));
                batch.payloads.push_back(select.optionalBlob(2));
                batch.bookmarkData.push_back(select.optionalBlob(3));
                if (tableRows)
                    tableRows->unfiled.push_back(trackRow(select, 0, 4, 5));
            }
            if (batch.urlTexts.empty())
                break;
            finishDecoding();
            state.resize(rowIds.size(), dropped);
            if (qsizetype(rowIds.size()) > snapshot.tracks.size()) // rows added since the count
                snapshot.tracks.resize(qsizetype(rowIds.size()));
            decoding = decode(batch);
            decodingBatch = &batch;
            filling = 1 - filling;
        }
        finishDecoding();
    }
    for (Batch &batch : batches)
        batch = {};
    const size_t rows = rowIds.size();
    PersistedLibraryTrack *entries = snapshot.tracks.data();
    Statement whole = db.prepare(QStringLiteral("SELECT %1 FROM %2 WHERE %3 = ?")
                                     .arg(trackColumns().join(QStringLiteral(", ")), LibraryStoreSchema::trackEntity,
                                          LibraryStoreSchema::orderColumn));
    for (Unparsed &row : unparsed) {
        const std::optional<QUrl> url = qv::urlFromText(QString::fromUtf8(row.urlText));
        std::optional<AudioFile> track;
        whole.bind(1, rowIds[row.row]);
        if (url && whole.step())
            track = rebuildFromColumns(whole, *url);
        whole.reset();
        if (!track) {
            state[row.row] = dropped;
            continue;
        }
        entries[row.row].audioFile = std::move(*track);
        entries[row.row].bookmarkData = std::move(row.bookmarkData);
    }
    unparsed = {};
    size_t kept = 0;
    for (size_t i = 0; i < rows; ++i) {
        if (state[i] == dropped)
            continue;
        if (kept != i)
            entries[kept] = std::move(entries[i]);
        ++kept;
    }
    snapshot.tracks.resize(qsizetype(kept));
    shareRepeatedTexts(entries, qsizetype(kept));
    Statement bookmarks = db.prepare(QStringLiteral("SELECT bookmarkData FROM %1 ORDER BY %2")
                                         .arg(LibraryStoreSchema::sourceBookmarkEntity, LibraryStoreSchema::orderColumn));
    while (bookmarks.step())
        snapshot.sourceBookmarks.append(bookmarks.columnBlob(0));
    return snapshot;
}

void writeTracks(Connection &db, const QList<PersistedLibraryTrack> &tracks, const qv::PackedBookmarks &bookmarks,
                 const std::function<void(qint64 rowsWritten)> &progress, TrackRows &tableRows)
{
    const auto bookmarkOf = [&bookmarks](const PersistedLibraryTrack &track) {
        return track.bookmarkData ? track.bookmarkData : bookmarks.find(track.audioFile.id);
    };
    tableRows.fileAll();
    QHash<QUuid, TrackRows::Row> &rows = tableRows.byId;

    const QString columns = trackColumns().join(QStringLiteral(", ")) + QStringLiteral(", ") + LibraryStoreSchema::digestColumn;
    QStringList placeholders;
    QStringList assignments;
    for (const QString &c : trackColumns())
        assignments.append(c + QStringLiteral(" = ?"));
    assignments.append(LibraryStoreSchema::digestColumn + QStringLiteral(" = ?"));
    for (int i = 0; i <= cCount; ++i)
        placeholders.append(QStringLiteral("?"));
    Statement insert = db.prepare(QStringLiteral("INSERT INTO %1 (%2) VALUES (%3)")
                                      .arg(LibraryStoreSchema::trackEntity, columns, placeholders.join(u',')));
    Statement update = db.prepare(QStringLiteral("UPDATE %1 SET %2 WHERE %3 = ?")
                                      .arg(LibraryStoreSchema::trackEntity, assignments.join(QStringLiteral(", ")),
                                           LibraryStoreSchema::orderColumn));
    Statement remove = db.prepare(QStringLiteral("DELETE FROM %1 WHERE %2 = ?")
                                      .arg(LibraryStoreSchema::trackEntity, LibraryStoreSchema::orderColumn));

    // Digests, and the JSON of the rows that will be written, on several threads first; the
    // JSON keeps the real values (no payload when the encoder refuses a NaN).
    const qsizetype count = tracks.size();
    std::vector<qint64> digests(static_cast<size_t>(count));
    std::vector<std::optional<QByteArray>> payloads(static_cast<size_t>(count));
    std::vector<char> encoded(static_cast<size_t>(count), 0);
    // A row found here is marked as taken here too, so that the writing below need not look up
    // the rows it leaves alone; two tracks of one identifier mark their row alike.
    qv::forEachInParallel(qv::cpuPool(), count, kParallelChunk, [&](qsizetype i) {
        const PersistedLibraryTrack &track = tracks[i];
        digests[size_t(i)] = trackDigest(track.audioFile, bookmarkOf(track));
        const auto it = rows.constFind(track.audioFile.id);
        if (it != rows.constEnd()) {
            std::atomic_ref<bool>(const_cast<TrackRows::Row &>(*it).kept).store(true, std::memory_order_relaxed);
            if (it->digest == digests[size_t(i)])
                return;
        }
        payloads[size_t(i)] = track.audioFile.encodeJson();
        encoded[size_t(i)] = 1;
    });
    auto payloadOf = [&](qsizetype i) {
        if (!encoded[size_t(i)]) // a second track with one identifier, seen only now
            payloads[size_t(i)] = tracks[i].audioFile.encodeJson();
        return payloads[size_t(i)];
    };

    qint64 written = 0;
    // The rows this save has rewritten so far: a track whose row held it before the save holds
    // it still unless another track of its identifier came before it.
    QSet<QUuid> updated;
    for (qsizetype i = 0; i < count; ++i) {
        const PersistedLibraryTrack &track = tracks[i];
        if (!encoded[size_t(i)] && (updated.isEmpty() || !updated.contains(track.audioFile.id)))
            continue;
        const qint64 digest = digests[size_t(i)];
        auto it = rows.find(track.audioFile.id);
        if (it != rows.end()) {
            it->kept = true;
            if (it->digest == digest)
                continue;
            bindTrack(update, track.audioFile, bookmarkOf(track), digest, payloadOf(i));
            update.bind(cCount + 2, it->rowId);
            update.run();
            update.reset();
            it->digest = digest;
            updated.insert(track.audioFile.id);
        } else {
            bindTrack(insert, track.audioFile, bookmarkOf(track), digest, payloadOf(i));
            insert.run();
            insert.reset();
            rows.insert(track.audioFile.id, TrackRows::Row{db.lastInsertRowId(), digest, true});
        }
        ++written;
        if (progress)
            progress(written);
    }
    // The rows no track took, and those without an identifier, go; deleted in rowid order, so
    // the same save always leaves the same pages. What stays is what the table holds now.
    std::vector<qint64> removed = std::move(tableRows.unidentified);
    tableRows.unidentified.clear();
    for (auto it = rows.cbegin(); it != rows.cend(); ++it) {
        if (!it->kept)
            removed.push_back(it->rowId);
    }
    rows.removeIf([](const QHash<QUuid, TrackRows::Row>::iterator &it) { return !it->kept; });
    for (TrackRows::Row &row : rows)
        row.kept = false;
    std::sort(removed.begin(), removed.end());
    for (qint64 rowId : removed) {
        remove.bind(1, rowId);
        remove.run();
        remove.reset();
    }
}

void writeSourceBookmarks(Connection &db, const QList<QByteArray> &bookmarks)
{
    QList<QByteArray> current;
    {
        Statement select = db.prepare(QStringLiteral("SELECT bookmarkData FROM %1 ORDER BY %2")
                                          .arg(LibraryStoreSchema::sourceBookmarkEntity, LibraryStoreSchema::orderColumn));
        while (select.step())
            current.append(select.columnBlob(0));
    }
    if (current == bookmarks)
        return;
    db.execute(QStringLiteral("DELETE FROM %1").arg(LibraryStoreSchema::sourceBookmarkEntity));
    Statement insert = db.prepare(QStringLiteral("INSERT INTO %1 (bookmarkData) VALUES (?)").arg(LibraryStoreSchema::sourceBookmarkEntity));
    for (const QByteArray &bookmark : bookmarks) {
        insert.bind(1, bookmark);
        insert.run();
        insert.reset();
    }
}

} // namespace qv::store
