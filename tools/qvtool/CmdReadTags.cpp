#include "Command.h"

#include "Core/Services/ArtworkCache.h"
#include "Core/Services/AudioMetadataExtractor.h"
#include "Platform/FileUrl.h"
#include "Platform/Paths.h"

#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>

#include <qcoro/qcorotask.h>

namespace {

// The stored JSON form of a tag set: absent fields are left out.
QJsonObject metadataJson(const AudioMetadata &m)
{
    QJsonObject o;
    auto text = [&o](const char *key, const std::optional<QString> &v) {
        if (v)
            o.insert(QLatin1String(key), *v);
    };
    auto integer = [&o](const char *key, const std::optional<qint64> &v) {
        if (v)
            o.insert(QLatin1String(key), QJsonValue(*v));
    };
    text("title", m.title);
    text("artist", m.artist);
    text("album", m.album);
    text("albumArtist", m.albumArtist);
    text("genre", m.genre);
    integer("year", m.year);
    integer("trackNumber", m.trackNumber);
    integer("discNumber", m.discNumber);
    text("comments", m.comments);
    text("isrc", m.isrc);
    text("composer", m.composer);
    text("grouping", m.grouping);
    text("publisher", m.publisher);
    text("copyright", m.copyright);
    integer("bpmTag", m.bpmTag);
    text("initialKey", m.initialKey);
    if (m.artworkLocation)
        o.insert(QStringLiteral("artworkLocation"), m.artworkLocation->toString(QUrl::FullyEncoded));
    return o;
}

int readTags(const QStringList &arguments)
{
    QStringList files = arguments;
    std::optional<QString> artworkFolder;
    if (files.size() >= 2 && files.first() == u"--artwork") {
        artworkFolder = files.at(1);
        files = files.mid(2);
    }
    if (files.isEmpty()) {
        qvtool::printError(QStringLiteral("usage: qvtool read-tags [--artwork DIR] FILE…"));
        return 2;
    }
    QList<AudioFile> tracks;
    for (const QString &file : files) {
        AudioFile track;
        track.id = QUuid::createUuid();
        track.url = qv::fileUrlFromPathBytes(QFile::encodeName(qv::standardizedPath(file)));
        tracks << track;
    }
    AudioMetadataExtractor reader(std::make_shared<ArtworkCache>(artworkFolder));
    const QList<AudioMetadataReadResult> results = QCoro::waitFor(reader.read(tracks));
    int status = 0;
    for (const AudioMetadataReadResult &result : results) {
        if (!result.metadata) {
            qvtool::printLine(QStringLiteral("null"));
            status = 1;
            continue;
        }
        qvtool::printLine(QString::fromUtf8(QJsonDocument(metadataJson(*result.metadata)).toJson(QJsonDocument::Compact)));
    }
    return status;
}

const qvtool::Registration registration({
    QStringLiteral("read-tags"),
    QStringLiteral("read-tags [--artwork DIR] FILE…   one line per file: its tags as stored JSON "
                   "(null when unreadable); covers go to DIR, else the library's Artwork folder"),
    readTags,
});

} // namespace
