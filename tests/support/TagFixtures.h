#pragma once

#include <QByteArray>
#include <QJsonObject>
#include <QList>
#include <QMap>
#include <QString>

#include <optional>

namespace qvtest {

// Untagged audio of each container, made with ffmpeg; tags are then written with mutagen.
enum class AudioBase { mp3, m4a, alac, flac, wav, aiff, aac };
QString baseExtension(AudioBase base);
// Makes (once per folder) a short silent file of the kind and returns its path; empty on failure.
QString makeBaseAudio(const QString &folder, AudioBase base);

// How the tags are written: id3v23, id3v24, mp4, flac, wav-id3, wav-info, aiff, aac.
struct TagFixture {
    QString path;
    QString base;      // copied to path first when set
    QString container;
    QMap<QString, QString> tags; // field name of the track record → text as written
    std::optional<QByteArray> cover;
    QJsonObject extra;  // "comments": [[description, text], …], "id3v1": {title, artist, album}
};
// Writes all fixtures in one mutagen process; the error text on failure.
bool writeTagFixtures(const QList<TagFixture> &fixtures, QString *error = nullptr);
// Reads tags and pictures of the files in one mutagen process (the benchmark's peer);
// returns "files pictures" as printed, empty on failure.
QString readTagsWithMutagen(const QStringList &paths, const QString &listFile);

// Small images: a real 1×1 PNG and a JPEG header followed by filler.
QByteArray tinyPng();
QByteArray tinyJpeg();

} // namespace qvtest
