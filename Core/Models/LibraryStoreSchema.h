#pragma once

#include <QList>
#include <QString>
#include <QStringList>

// The library store's model, built in code: two entities with their attributes, and the SQLite
// layout derived from it. Every entity is one table named like the entity; every attribute one
// column named like the attribute. Each table also has two hidden columns of its own layout:
// the first-insertion order (the rowid, so rows come back in the order they were first
// inserted) and, for tracks, a digest of the saved values that lets a save skip unchanged rows.
namespace qv::LibraryStoreSchema {

enum class AttributeType { uuid, string, bytes, integer16, integer32, doubleValue };

struct Attribute {
    QString name;
    AttributeType type;
    bool optional;
};

struct Entity {
    QString name;
    QList<Attribute> attributes;
};

// Marks a Quorvel library file in the SQLite header; any other value makes the file
// incompatible (a foreign SQLite database is never written to).
constexpr int applicationId = 0x51564C42; // "QVLB"
// The layout version; a file of a newer version is incompatible.
constexpr int userVersion = 1;

inline const QString trackEntity = QStringLiteral("TrackEntity");
inline const QString sourceBookmarkEntity = QStringLiteral("SourceBookmarkEntity");
inline const QString orderColumn = QStringLiteral("_insertionOrder");
inline const QString digestColumn = QStringLiteral("_digest");

// TrackEntity, then SourceBookmarkEntity, attributes in their order.
const QList<Entity> &makeModel();
const Entity &entity(const QString &name);

// Column width of an integer attribute: values outside it are stored as NULL, never wrapped.
bool fitsColumn(AttributeType type, qint64 value);

// CREATE TABLE statements of the layout, in model order.
QStringList creationStatements();

// The attribute names of TrackEntity in model order: the column list of the statements that
// read and write track rows.
const QStringList &trackColumns();

// The index of each of those columns in that list.
enum TrackColumn {
    cId, cUrlPath, cBookmarkData, cTitle, cArtist, cAlbum, cTrackNumber, cYear, cGenre, cDuration, cBpm,
    cMusicalKey, cBitrate, cSampleRate, cChannels, cCodec, cPayload, cCount
};

} // namespace qv::LibraryStoreSchema
