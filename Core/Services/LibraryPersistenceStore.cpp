#include "Core/Services/LibraryPersistenceStore.h"

#include "Core/Models/LibraryStoreSchema.h"
#include "Platform/Bookmark.h"
#include "Platform/FileUrl.h"
#include "Platform/Paths.h"
#include "Platform/Sqlite.h"

#include <QFile>
#include <QFileInfo>
#include <QHashFunctions>
#include <QThread>
#include <QThreadPool>
#include <QtConcurrent/QtConcurrentMap>
#include <QtConcurrent/QtConcurrentRun>

#include <qcoro/qcorofuture.h>

#include <sys/stat.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <exception>
#include <variant>

using qv::sql::ColumnType;
using qv::sql::Connection;
using qv::sql::SqliteError;
using qv::sql::Statement;

size_t qHash(const PersistedLibraryTrack &track, size_t seed)
{
    QtPrivate::QHashCombine combine;
    seed = combine(seed, qHash(track.audioFile));
    seed = combine(seed, track.bookmarkData.has_value());
    if (track.bookmarkData)
        seed = combine(seed, qHash(*track.bookmarkData));
    return seed;
}

LibraryStoreError::LibraryStoreError(Kind kind, const QString &message)
    : std::runtime_error(message.toStdString()), m_kind(kind)
{
}

namespace {

bool itemExists(const QString &path)
{
    if (path.isEmpty())
        return false;
    struct stat st {};
    return ::stat(QFile::encodeName(path).constData(), &st) == 0;
}

using qv::urlText;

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

constexpr quint64 kDigestFormat = 2;

// Stands for the URL's stored text (the same two forms as qv::urlText) without building it.
void digestUrl(Digest &d, const QUrl &url)
{
    if (url.isLocalFile() && url.host().isEmpty() && !url.hasQuery() && !url.hasFragment()) {
        d.integer(1);
        d.text(url.path(QUrl::FullyDecoded));
    } else {
        d.integer(2);
        d.text(url.toString(QUrl::FullyEncoded));
    }
}

qint64 trackDigest(const PersistedLibraryTrack &track)
{
    Digest d;
    const AudioFile &a = track.audioFile;
    const AudioMetadata &m = a.metadata;
    auto text = [&d](const QString &s) { d.text(s); };
    auto integer = [&d](qint64 v) { d.integer(quint64(v)); };
    auto real = [&d](double v) { d.real(v); };
    d.integer(kDigestFormat);
    d.blob(a.id.toRfc4122());
    digestUrl(d, a.url);
    d.optional(track.bookmarkData, [&d](const QByteArray &b) { d.blob(b); });
    for (const auto *field : {&m.title, &m.artist, &m.album, &m.albumArtist, &m.genre})
        d.optional(*field, text);
    for (const auto *field : {&m.year, &m.trackNumber, &m.discNumber})
        d.optional(*field, integer);
    for (const auto *field : {&m.comments, &m.isrc, &m.composer, &m.grouping, &m.publisher, &m.copyright})
        d.optional(*field, text);
    d.optional(m.bpmTag, integer);
    d.optional(m.initialKey, text);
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

// The column list shared by the statements that read and write track rows, in model order.
const QStringList &trackColumns()
{
    static const QStringList columns = [] {
        QStringList names;
        for (const LibraryStoreSchema::Attribute &a : LibraryStoreSchema::entity(LibraryStoreSchema::trackEntity).attributes)
            names.append(a.name);
        return names;
    }();
    return columns;
}

enum TrackColumn {
    cId, cUrlPath, cBookmarkData, cTitle, cArtist, cAlbum, cTrackNumber, cYear, cGenre, cDuration, cBpm,
    cMusicalKey, cBitrate, cSampleRate, cChannels, cCodec, cPayload, cCount
};

// Binds the columns of one track (indices 1…cCount) and its digest (cCount + 1).
void bindTrack(Statement &statement, const PersistedLibraryTrack &p, qint64 digest, const std::optional<QByteArray> &payload)
{
    using LibraryStoreSchema::AttributeType;
    const AudioFile &a = p.audioFile;
    const AudioMetadata &m = a.metadata;
    statement.bind(cId + 1, a.id.toRfc4122());
    statement.bind(cUrlPath + 1, urlText(a.url));
    statement.bind(cBookmarkData + 1, p.bookmarkData);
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

// Work over many independent items (JSON decoding, file look-ups) is spread over a few threads
// of the store's own; the store's thread waits for it, so operations still run one at a time.
QThreadPool &helperPool()
{
    static QThreadPool pool;
    static const bool configured = [] {
        pool.setMaxThreadCount(std::max(2, std::min(8, QThread::idealThreadCount())));
        return true;
    }();
    Q_UNUSED(configured);
    return pool;
}

template <typename F>
void forEachInParallel(qsizetype count, F &&work)
{
    constexpr qsizetype chunk = 1024;
    if (count <= chunk) {
        for (qsizetype i = 0; i < count; ++i)
            work(i);
        return;
    }
    std::vector<qsizetype> starts;
    for (qsizetype begin = 0; begin < count; begin += chunk)
        starts.push_back(begin);
    QtConcurrent::blockingMap(&helperPool(), starts, [&](qsizetype begin) {
        const qsizetype end = std::min(begin + chunk, count);
        for (qsizetype i = begin; i < end; ++i)
            work(i);
    });
}

QString describe(const SqliteError &error)
{
    return error.message();
}

} // namespace

// --- Worker: everything below runs on the store's own thread --------------------------------

struct LibraryPersistenceStore::Worker {
    enum class State {
        closed, // no file (or not opened yet)
        open,   // a connection to a library file, or to an empty database that gets the layout
        broken, // an existing file that is not a usable library: never written
    };

    QString path;
    Options options;
    State state = State::closed;
    QString brokenReason;
    Connection db;
    bool hasLayout = false;
    quint64 openedDevice = 0;
    quint64 openedInode = 0;

    QString description(const QString &reason) const
    {
        return QStringLiteral("The library store \u201c%1\u201d could not be opened: %2").arg(path, reason);
    }

    [[noreturn]] void markBroken(const QString &reason)
    {
        db.close();
        state = State::broken;
        brokenReason = description(reason);
        throw LibraryStoreError(LibraryStoreError::Kind::storeUnavailable, brokenReason);
    }

    bool fileIdentity(quint64 &device, quint64 &inode) const
    {
        struct stat st {};
        if (::stat(QFile::encodeName(path).constData(), &st) != 0)
            return false;
        device = quint64(st.st_dev);
        inode = quint64(st.st_ino);
        return true;
    }

    void rememberIdentity()
    {
        if (!fileIdentity(openedDevice, openedInode))
            openedDevice = openedInode = 0;
    }

    void configure()
    {
        db.execute(QStringLiteral("PRAGMA busy_timeout = 5000"));
        db.execute(QStringLiteral("PRAGMA journal_mode = WAL"));
        // A commit is on disk before the save reports success.
        db.execute(QStringLiteral("PRAGMA synchronous = FULL"));
    }

    // Opens the file when it exists (or, with create, a new one). Throws when the existing file
    // is not a usable library; the store is then broken for good.
    void ensureOpen(bool create)
    {
        if (state == State::broken) {
            throw LibraryStoreError(LibraryStoreError::Kind::storeUnavailable,
                                    create ? brokenReason + QStringLiteral(". The library is not saved, so that the existing file stays as it is.")
                                           : brokenReason);
        }
        if (state == State::open) {
            quint64 device = 0, inode = 0;
            const bool exists = fileIdentity(device, inode);
            if (exists && (openedInode == 0 || (device == openedDevice && inode == openedInode)))
                return;
            // The file was deleted or replaced behind our back: writing on through the old
            // connection would write into a file nobody can see.
            db.close();
            state = State::closed;
            hasLayout = false;
        }
        const bool exists = QFileInfo::exists(path);
        if (!exists && !create)
            return;
        if (exists) {
            // Look at the header ourselves before SQLite touches the file: something that is
            // not an SQLite database is never opened for writing.
            QFile file(path);
            if (!file.open(QIODevice::ReadOnly))
                markBroken(file.errorString());
            const QByteArray header = file.read(16);
            if (!header.isEmpty() && header != QByteArray("SQLite format 3\0", 16))
                markBroken(QStringLiteral("file is not a database"));
        }
        try {
            db = Connection::open(path, exists ? qv::sql::OpenMode::readWrite : qv::sql::OpenMode::readWriteCreate);
            if (exists) {
                const qint64 applicationId = db.queryInt64(QStringLiteral("PRAGMA application_id"));
                const qint64 version = db.queryInt64(QStringLiteral("PRAGMA user_version"));
                const qint64 objects = db.queryInt64(QStringLiteral("SELECT count(*) FROM sqlite_master"));
                if (applicationId == 0 && version == 0 && objects == 0) {
                    hasLayout = false; // an empty database, e.g. of a first save that never committed
                } else if (applicationId != LibraryStoreSchema::applicationId) {
                    markBroken(QStringLiteral("the file is not a Quorvel library"));
                } else if (version > LibraryStoreSchema::userVersion) {
                    markBroken(QStringLiteral("the library was written by a newer version of Quorvel"));
                } else {
                    hasLayout = true;
                    // Both tables with every column must be there.
                    db.prepare(QStringLiteral("SELECT %1, %2, %3 FROM %4 LIMIT 0")
                                   .arg(trackColumns().join(QStringLiteral(", ")), LibraryStoreSchema::orderColumn,
                                        LibraryStoreSchema::digestColumn, LibraryStoreSchema::trackEntity));
                    db.prepare(QStringLiteral("SELECT bookmarkData FROM %1 LIMIT 0").arg(LibraryStoreSchema::sourceBookmarkEntity));
                }
            } else {
                hasLayout = false;
            }
            configure();
        } catch (const SqliteError &error) {
            if (exists)
                markBroken(describe(error));
            db.close();
            throw LibraryStoreError(LibraryStoreError::Kind::database, description(describe(error)));
        }
        state = State::open;
        rememberIdentity();
    }

    void openAtStart()
    {
        ensureOpen(false);
    }

    std::optional<LibraryPersistenceSnapshot> load()
    {
        ensureOpen(false);
        if (state != State::open || !hasLayout)
            return std::nullopt;
        try {
            // Read the rows, then decode their JSON on several threads; the rare row without
            // usable JSON is read again whole and rebuilt from its columns.
            std::vector<qint64> rowIds;
            std::vector<QByteArray> urlTexts; // UTF-8, converted only when it must be parsed
            std::vector<std::optional<QByteArray>> payloads;
            std::vector<std::optional<QByteArray>> bookmarkData;
            {
                Statement select = db.prepare(QStringLiteral("SELECT %1, urlPath, payload, bookmarkData FROM %2 ORDER BY %1")
                                                  .arg(LibraryStoreSchema::orderColumn, LibraryStoreSchema::trackEntity));
                while (select.step()) {
                    rowIds.push_back(select.columnInt64(0));
                    urlTexts.push_back(select.columnBlob(1));
                    payloads.push_back(select.optionalBlob(2));
                    bookmarkData.push_back(select.optionalBlob(3));
                }
            }
            const size_t rows = rowIds.size();
            // Decoded straight into the result, which is compacted afterwards: one copy of a
            // large library in memory, not two.
            LibraryPersistenceSnapshot snapshot;
            snapshot.tracks.resize(qsizetype(rows));
            PersistedLibraryTrack *entries = snapshot.tracks.data();
            enum : char { dropped, decoded, rebuild };
            std::vector<char> state(rows, dropped);
            forEachInParallel(qsizetype(rows), [&](qsizetype at) {
                const size_t i = size_t(at);
                // The common text, as a save writes it, is a valid URL without parsing it; only
                // a row rebuilt from its columns needs the URL itself.
                if (!isPlainFileUrlText(urlTexts[i]) && !qv::urlFromText(QString::fromUtf8(urlTexts[i])))
                    return; // not a URL: left out, even with valid JSON
                std::optional<AudioFile> track;
                if (payloads[i])
                    track = AudioFile::decodeJson(*payloads[i]);
                payloads[i].reset();
                if (!track) {
                    state[i] = rebuild;
                    return;
                }
                entries[i].audioFile = std::move(*track);
                entries[i].bookmarkData = std::move(bookmarkData[i]);
                state[i] = decoded;
            });
            payloads = {};
            Statement whole = db.prepare(QStringLiteral("SELECT %1 FROM %2 WHERE %3 = ?")
                                             .arg(trackColumns().join(QStringLiteral(", ")), LibraryStoreSchema::trackEntity,
                                                  LibraryStoreSchema::orderColumn));
            size_t kept = 0;
            for (size_t i = 0; i < rows; ++i) {
                if (state[i] == rebuild) {
                    const std::optional<QUrl> url = qv::urlFromText(QString::fromUtf8(urlTexts[i]));
                    std::optional<AudioFile> track;
                    whole.bind(1, rowIds[i]);
                    if (url && whole.step())
                        track = rebuildFromColumns(whole, *url);
                    whole.reset();
                    if (!track)
                        continue;
                    entries[i].audioFile = std::move(*track);
                    entries[i].bookmarkData = std::move(bookmarkData[i]);
                } else if (state[i] == dropped) {
                    continue;
                }
                if (kept != i)
                    entries[kept] = std::move(entries[i]);
                ++kept;
            }
            snapshot.tracks.resize(qsizetype(kept));
            Statement bookmarks = db.prepare(QStringLiteral("SELECT bookmarkData FROM %1 ORDER BY %2")
                                                 .arg(LibraryStoreSchema::sourceBookmarkEntity, LibraryStoreSchema::orderColumn));
            while (bookmarks.step())
                snapshot.sourceBookmarks.append(bookmarks.columnBlob(0));
            return snapshot;
        } catch (const SqliteError &error) {
            throw LibraryStoreError(LibraryStoreError::Kind::database, describe(error));
        }
    }

    void save(const LibraryPersistenceSnapshot &snapshot)
    {
        const QString folder = QFileInfo(path).path();
        if (!qv::ensureFolder(folder))
            throw LibraryStoreError(LibraryStoreError::Kind::folder,
                                    QStringLiteral("The folder \u201c%1\u201d could not be created.").arg(folder));
        ensureOpen(true);
        try {
            qv::sql::Transaction transaction(db);
            if (!hasLayout) {
                for (const QString &statement : LibraryStoreSchema::creationStatements())
                    db.execute(statement);
                db.execute(QStringLiteral("PRAGMA application_id = %1").arg(LibraryStoreSchema::applicationId));
                db.execute(QStringLiteral("PRAGMA user_version = %1").arg(LibraryStoreSchema::userVersion));
            }
            writeTracks(snapshot.tracks);
            writeSourceBookmarks(snapshot.sourceBookmarks);
            transaction.commit();
            hasLayout = true;
            if (openedInode == 0)
                rememberIdentity();
        } catch (const SqliteError &error) {
            throw LibraryStoreError(LibraryStoreError::Kind::database, describe(error));
        }
    }

    void writeTracks(const QList<PersistedLibraryTrack> &tracks)
    {
        struct Existing {
            qint64 rowId;
            std::optional<qint64> digest;
            bool kept = false;
        };
        QHash<QUuid, Existing> rows;
        std::vector<qint64> unidentified; // rows whose id is not a UUID: never kept
        {
            Statement select = db.prepare(QStringLiteral("SELECT %1, id, %2 FROM %3")
                                              .arg(LibraryStoreSchema::orderColumn, LibraryStoreSchema::digestColumn,
                                                   LibraryStoreSchema::trackEntity));
            rows.reserve(tracks.size());
            while (select.step()) {
                const QByteArray idBytes = select.columnBlob(1);
                const QUuid id = idBytes.size() == 16 ? QUuid::fromRfc4122(idBytes) : QUuid();
                if (id.isNull()) {
                    unidentified.push_back(select.columnInt64(0));
                    continue;
                }
                std::optional<qint64> digest;
                if (select.columnType(2) == ColumnType::integer)
                    digest = select.columnInt64(2);
                rows.insert(id, Existing{select.columnInt64(0), digest});
            }
        }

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
        forEachInParallel(count, [&](qsizetype i) {
            const PersistedLibraryTrack &track = tracks[i];
            digests[size_t(i)] = trackDigest(track);
            const auto it = rows.constFind(track.audioFile.id);
            if (it == rows.constEnd() || it->digest != digests[size_t(i)]) {
                payloads[size_t(i)] = track.audioFile.encodeJson();
                encoded[size_t(i)] = 1;
            }
        });
        auto payloadOf = [&](qsizetype i) {
            if (!encoded[size_t(i)]) // a second track with one identifier, seen only now
                payloads[size_t(i)] = tracks[i].audioFile.encodeJson();
            return payloads[size_t(i)];
        };

        qint64 written = 0;
        for (qsizetype i = 0; i < count; ++i) {
            const PersistedLibraryTrack &track = tracks[i];
            const qint64 digest = digests[size_t(i)];
            auto it = rows.find(track.audioFile.id);
            if (it != rows.end()) {
                it->kept = true;
                if (it->digest == digest)
                    continue;
                bindTrack(update, track, digest, payloadOf(i));
                update.bind(cCount + 2, it->rowId);
                update.run();
                update.reset();
                it->digest = digest;
            } else {
                bindTrack(insert, track, digest, payloadOf(i));
                insert.run();
                insert.reset();
                rows.insert(track.audioFile.id, Existing{db.lastInsertRowId(), digest, true});
            }
            ++written;
            if (options.saveProgress)
                options.saveProgress(written);
        }
        for (auto it = rows.cbegin(); it != rows.cend(); ++it) {
            if (it->kept)
                continue;
            remove.bind(1, it->rowId);
            remove.run();
            remove.reset();
        }
        for (qint64 rowId : unidentified) {
            remove.bind(1, rowId);
            remove.run();
            remove.reset();
        }
    }

    void writeSourceBookmarks(const QList<QByteArray> &bookmarks)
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

    static QHash<QUrl, QByteArray> makeBookmarks(const QList<QUrl> &urls)
    {
        // Made on several threads (one look-up of the file each), gathered in list order so a
        // later URL that standardizes like an earlier one replaces it.
        std::vector<QString> paths(static_cast<size_t>(urls.size()));
        std::vector<std::optional<QByteArray>> bookmarks(static_cast<size_t>(urls.size()));
        forEachInParallel(urls.size(), [&](qsizetype i) {
            if (!urls[i].isLocalFile())
                return;
            paths[size_t(i)] = qv::standardizedPath(urls[i].toLocalFile());
            bookmarks[size_t(i)] = qv::makeBookmark(paths[size_t(i)]);
        });
        QHash<QUrl, QByteArray> map;
        map.reserve(urls.size());
        for (size_t i = 0; i < bookmarks.size(); ++i) {
            if (bookmarks[i])
                map.insert(qv::fileUrl(paths[i]), *bookmarks[i]);
        }
        return map;
    }

    // What the restore of one track yields, kept small: most tracks come back unchanged, and a
    // full copy per track held on the side would double the memory of a large restore.
    struct TrackOutcome {
        enum State : char { pending, missing, unchanged, changed };
        State state = pending;
        std::optional<QUrl> url;
        std::optional<QByteArray> bookmark;
    };

    // Steps 3 to 6 of a track's restore, once its bookmark resolved. atStoredPath: the
    // resolution is the bookmark's own (already standardized) path, just found to exist.
    static TrackOutcome finishRestore(const QString &storedPath, const qv::BookmarkResolution &resolved,
                                      bool atStoredPath = false)
    {
        const QString path = atStoredPath ? resolved.path : qv::standardizedPath(resolved.path);
        const bool granted = qv::startAccessingSecurityScopedResource(path);
        if (!atStoredPath && !itemExists(path)) {
            if (granted)
                qv::stopAccessingSecurityScopedResource(path);
            return {TrackOutcome::missing, {}, {}};
        }
        TrackOutcome outcome{TrackOutcome::unchanged, {}, {}};
        // The stored URL already names this path in most cases; a new one only when it moved.
        if (path != storedPath) {
            outcome.url = qv::fileUrl(path);
            outcome.state = TrackOutcome::changed;
        }
        if (resolved.stale) {
            const QUrl url = qv::fileUrl(path);
            const QHash<QUrl, QByteArray> fresh = makeBookmarks({url});
            const auto it = fresh.constFind(url);
            if (it != fresh.constEnd()) {
                outcome.bookmark = *it;
                outcome.state = TrackOutcome::changed;
            }
        }
        if (granted)
            qv::stopAccessingSecurityScopedResource(path);
        return outcome;
    }

    static QString storedPathOf(const PersistedLibraryTrack &t)
    {
        return t.audioFile.url.isLocalFile() ? t.audioFile.url.toLocalFile() : QString();
    }

    static TrackOutcome keptIfPresent(const QString &storedPath)
    {
        return {itemExists(storedPath) ? TrackOutcome::unchanged : TrackOutcome::missing, {}, {}};
    }

    // The whole restore of one track, searching when the file is not at its stored path.
    static TrackOutcome restoreTrack(const PersistedLibraryTrack &t, qv::BookmarkResolver &resolver)
    {
        const QString storedPath = storedPathOf(t);
        if (!t.bookmarkData)
            return keptIfPresent(storedPath);
        const std::optional<qv::BookmarkResolution> resolved = resolver.resolve(*t.bookmarkData);
        if (!resolved) // keeps the old URL and bookmark while the old path exists
            return keptIfPresent(storedPath);
        return finishRestore(storedPath, *resolved);
    }

    static LibraryRestorationResult restore(const LibraryPersistenceSnapshot &snapshot)
    {
        // First, on several threads, every track whose bookmark names an item that is still at
        // its path (the common case); then, one at a time with one resolver that remembers
        // what it searched, the tracks that moved or vanished.
        const qsizetype count = snapshot.tracks.size();
        std::vector<TrackOutcome> outcomes(static_cast<size_t>(count));
        forEachInParallel(count, [&](qsizetype i) {
            const PersistedLibraryTrack &t = snapshot.tracks[i];
            if (!t.bookmarkData)
                outcomes[size_t(i)] = keptIfPresent(storedPathOf(t));
            else if (const auto atPath = qv::resolveBookmarkAtStoredPath(*t.bookmarkData))
                outcomes[size_t(i)] = finishRestore(storedPathOf(t), *atPath, true);
        });
        qv::BookmarkResolver resolver;
        LibraryRestorationResult result;
        result.tracks.reserve(count);
        for (qsizetype i = 0; i < count; ++i) {
            TrackOutcome &outcome = outcomes[size_t(i)];
            if (outcome.state == TrackOutcome::pending)
                outcome = restoreTrack(snapshot.tracks[i], resolver);
            switch (outcome.state) {
            case TrackOutcome::missing:
            case TrackOutcome::pending:
                ++result.unavailableCount;
                break;
            case TrackOutcome::unchanged:
                result.tracks.append(snapshot.tracks[i]);
                break;
            case TrackOutcome::changed: {
                PersistedLibraryTrack restored = snapshot.tracks[i];
                if (outcome.url)
                    restored.audioFile.url = *outcome.url;
                if (outcome.bookmark)
                    restored.bookmarkData = std::move(outcome.bookmark);
                result.tracks.append(std::move(restored));
                break;
            }
            }
        }
        return result;
    }
};

// --- Queueing onto the worker ---------------------------------------------------------------

namespace {

// A worker's answer: its value, or the exception it threw (carried back to the awaiting
// coroutine, which rethrows it on the caller's thread).
template <typename T>
struct Outcome {
    std::optional<T> value;
    std::exception_ptr error;
};

template <typename F>
auto submit(QThreadPool *pool, F work)
{
    using R = std::invoke_result_t<F>;
    using V = std::conditional_t<std::is_void_v<R>, std::monostate, R>;
    return QtConcurrent::run(pool, [work = std::move(work)]() mutable {
        Outcome<V> outcome;
        try {
            if constexpr (std::is_void_v<R>) {
                work();
                outcome.value.emplace();
            } else {
                outcome.value.emplace(work());
            }
        } catch (...) {
            outcome.error = std::current_exception();
        }
        return outcome;
    });
}

template <typename T>
T unwrap(Outcome<T> outcome)
{
    if (outcome.error)
        std::rethrow_exception(outcome.error);
    return std::move(*outcome.value);
}

} // namespace

LibraryPersistenceStore::LibraryPersistenceStore(const QString &storagePath)
    : LibraryPersistenceStore(storagePath, Options{})
{
}

LibraryPersistenceStore::LibraryPersistenceStore(const QString &storagePath, Options options)
    : m_storagePath(storagePath.isEmpty() ? qv::libraryStorePath() : qv::standardizedPath(storagePath)),
      m_worker(std::make_shared<Worker>()), m_pool(std::make_unique<QThreadPool>())
{
    // One long-lived thread: the SQLite connection belongs to it, and a FIFO queue keeps the
    // operations in the order they were asked for.
    m_pool->setMaxThreadCount(1);
    m_pool->setExpiryTimeout(-1);
    m_worker->path = m_storagePath;
    m_worker->options = std::move(options);

    // Opening is synchronous, so the outcome is known (and reported) when the store exists.
    QFuture<Outcome<std::monostate>> opened = submit(m_pool.get(), [w = m_worker] { w->openAtStart(); });
    opened.waitForFinished();
    const Outcome<std::monostate> outcome = opened.result();
    if (outcome.error) {
        try {
            std::rethrow_exception(outcome.error);
        } catch (const std::exception &e) {
            m_openError = QString::fromUtf8(e.what());
        }
        const QByteArray line = QByteArray("Core Data failed to load: ") + m_openError.toUtf8() + '\n';
        std::fwrite(line.constData(), 1, size_t(line.size()), stdout);
        std::fflush(stdout);
    }
}

LibraryPersistenceStore::~LibraryPersistenceStore()
{
    m_pool->waitForDone();
    // Close on the thread that used the connection; a clean close also checkpoints the log.
    submit(m_pool.get(), [w = m_worker] { w->db.close(); }).waitForFinished();
    m_pool->waitForDone();
}

QCoro::Task<std::optional<LibraryPersistenceSnapshot>> LibraryPersistenceStore::load()
{
    auto future = submit(m_pool.get(), [w = m_worker] { return w->load(); });
    co_return unwrap(co_await future);
}

QCoro::Task<> LibraryPersistenceStore::save(LibraryPersistenceSnapshot snapshot)
{
    auto future = submit(m_pool.get(), [w = m_worker, s = std::move(snapshot)] { w->save(s); });
    unwrap(co_await future);
}

QCoro::Task<LibraryRestorationResult> LibraryPersistenceStore::restore(LibraryPersistenceSnapshot snapshot)
{
    auto future = submit(m_pool.get(), [s = std::move(snapshot)] { return Worker::restore(s); });
    co_return unwrap(co_await future);
}

QCoro::Task<QHash<QUrl, QByteArray>> LibraryPersistenceStore::bookmarkData(QList<QUrl> urls)
{
    auto future = submit(m_pool.get(), [u = std::move(urls)] { return Worker::makeBookmarks(u); });
    co_return unwrap(co_await future);
}
