/*
 * Builds the store's entity model once as a static list and derives from it the track column list
 * and the CREATE TABLE statements, so the model's order drives both the column indices and the
 * table layouts.
 */
#include "Core/Models/LibraryStoreSchema.h"

#include <limits>

namespace qv::LibraryStoreSchema {

const QList<Entity> &makeModel()
{
    using T = AttributeType;
    // Track attributes must stay in the order of TrackColumn: trackColumns() takes this order, so
    // moving or adding one shifts every index after it.
    static const QList<Entity> model{
        Entity{trackEntity,
               {
                   {QStringLiteral("id"), T::uuid, false},
                   {QStringLiteral("urlPath"), T::string, false},
                   {QStringLiteral("bookmarkData"), T::bytes, true},
                   {QStringLiteral("title"), T::string, true},
                   {QStringLiteral("artist"), T::string, true},
                   {QStringLiteral("album"), T::string, true},
                   {QStringLiteral("trackNumber"), T::integer32, true},
                   {QStringLiteral("year"), T::integer32, true},
                   {QStringLiteral("genre"), T::string, true},
                   {QStringLiteral("duration"), T::doubleValue, false},
                   {QStringLiteral("bpm"), T::doubleValue, true},
                   {QStringLiteral("musicalKey"), T::string, true},
                   {QStringLiteral("bitrate"), T::integer32, true},
                   {QStringLiteral("sampleRate"), T::doubleValue, true},
                   {QStringLiteral("channels"), T::integer16, true},
                   {QStringLiteral("codec"), T::string, false},
                   {QStringLiteral("payload"), T::bytes, true},
               }},
        Entity{sourceBookmarkEntity,
               {
                   {QStringLiteral("bookmarkData"), T::bytes, false},
               }},
    };
    return model;
}

const Entity &entity(const QString &name)
{
    for (const Entity &e : makeModel()) {
        if (e.name == name)
            return e;
    }
    // An unknown name gives the first entity, TrackEntity, rather than failing.
    return makeModel().front();
}

bool fitsColumn(AttributeType type, qint64 value)
{
    switch (type) {
    // Example: integer16 accepts −32768 to 32767, so 40000 gives false; types without a width,
    // including doubleValue, accept any value.
    case AttributeType::integer16:
        return value >= std::numeric_limits<qint16>::min() && value <= std::numeric_limits<qint16>::max();
    case AttributeType::integer32:
        return value >= std::numeric_limits<qint32>::min() && value <= std::numeric_limits<qint32>::max();
    default:
        return true;
    }
}

const QStringList &trackColumns()
{
    // Built on the first call from TrackEntity's attributes; the hidden order and digest columns
    // are not part of it.
    static const QStringList columns = [] {
        QStringList names;
        for (const Attribute &a : entity(trackEntity).attributes)
            names.append(a.name);
        return names;
    }();
    return columns;
}

namespace {

QString sqlType(AttributeType type)
{
    switch (type) {
    // Identifiers are stored as BLOB, like byte attributes.
    case AttributeType::uuid:
    case AttributeType::bytes:
        return QStringLiteral("BLOB");
    case AttributeType::string:
        return QStringLiteral("TEXT");
    case AttributeType::integer16:
    case AttributeType::integer32:
        return QStringLiteral("INTEGER");
    case AttributeType::doubleValue:
        return QStringLiteral("REAL");
    }
    // Reached only for a value outside the enum.
    return QStringLiteral("BLOB");
}

} // namespace

QStringList creationStatements()
{
    QStringList statements;
    for (const Entity &e : makeModel()) {
        // An INTEGER PRIMARY KEY column becomes SQLite's rowid, which gives the first-insertion
        // order.
        QStringList columns{orderColumn + QStringLiteral(" INTEGER PRIMARY KEY")};
        for (const Attribute &a : e.attributes) {
            QString column = a.name + u' ' + sqlType(a.type);
            if (!a.optional)
                column += QStringLiteral(" NOT NULL");
            // One row per track identifier.
            if (a.type == AttributeType::uuid)
                column += QStringLiteral(" UNIQUE");
            columns.append(column);
        }
        // Only tracks get the digest column, placed after every attribute.
        if (e.name == trackEntity)
            columns.append(digestColumn + QStringLiteral(" INTEGER"));
        // For example the bookmark entity gives CREATE TABLE SourceBookmarkEntity (_insertionOrder
        // INTEGER PRIMARY KEY, bookmarkData BLOB NOT NULL).
        statements.append(QStringLiteral("CREATE TABLE %1 (%2)").arg(e.name, columns.join(QStringLiteral(", "))));
    }
    return statements;
}

} // namespace qv::LibraryStoreSchema
