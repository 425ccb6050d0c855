/*
 * Reads the tags of the given files with the metadata extractor in one batch. For each file, in
 * argument order, it prints the metadata object as the track record would store it, or null when
 * the file could not be read. An optional leading --artwork DIR sets the folder of the artwork
 * cache.
 */
#include "Command.h"

#include "Core/Services/ArtworkCache.h"
#include "Core/Services/AudioMetadataExtractor.h"

#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>

#include <qcoro/qcorotask.h>

using namespace qv;

namespace {

// The stored JSON form of a tag set: the "metadata" object of the track record's JSON.
QString metadataJson(const AudioFile &track, const AudioMetadata &metadata)
{
    // The tags are encoded inside a whole track record and the metadata object is cut out of it,
    // so the output matches the stored form. A failed encoding prints null.
    AudioFile withTags = track;
    withTags.metadata = metadata;
    const std::optional<QByteArray> record = withTags.encodeJson();
    if (!record)
        return QStringLiteral("null");
    const QJsonObject object = QJsonDocument::fromJson(*record).object().value(QStringLiteral("metadata")).toObject();
    return QString::fromUtf8(QJsonDocument(object).toJson(QJsonDocument::Compact));
}

int readTags(const qvtool::Arguments &arguments)
{
    qvtool::Arguments files = arguments;
    std::optional<QString> artworkFolder;
    // --artwork counts only as the first argument and only when a value follows it; anywhere else
    // it is taken as a file.
    if (files.size() >= 2 && files.first() == "--artwork") {
        artworkFolder = QFile::decodeName(qvtool::pathBytes(files.at(1)));
        files = files.mid(2);
    }
    if (files.isEmpty()) {
        qvtool::printError(QStringLiteral("usage: qvtool read-tags [--artwork DIR] FILE…"));
        return 2;
    }
    QList<AudioFile> tracks;
    for (const QByteArray &file : files) {
        AudioFile track;
        // Each track gets a fresh id and its file URL, and nothing else.
        track.id = QUuid::createUuid();
        track.url = qvtool::fileUrl(file);
        tracks << track;
    }
    AudioMetadataExtractor reader(std::make_shared<ArtworkCache>(artworkFolder));
    const QList<AudioMetadataReadResult> results = QCoro::waitFor(reader.read(tracks));
    int status = 0;
    // Results are paired with tracks by index. An unreadable file prints null and sets status 1,
    // but the remaining files are still printed.
    for (qsizetype i = 0; i < results.size(); ++i) {
        const AudioMetadataReadResult &result = results.at(i);
        if (!result.metadata) {
            qvtool::printLine(QStringLiteral("null"));
            status = 1;
            continue;
        }
        qvtool::printLine(metadataJson(tracks.at(i), *result.metadata));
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
