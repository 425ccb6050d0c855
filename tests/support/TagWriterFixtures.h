#pragma once

#include "Core/Models/AudioFile.h"

#include <QJsonObject>
#include <QString>

namespace qvtest {

// Every field with Cyrillic, an emoji and a combining mark (kept decomposed).
qv::AudioMetadata fullTagSet(const QString &cover);

// The fields of `m` as readTagsWithMutagen names them: every field that is set, numbers as
// decimal text.
QJsonObject expectedFields(const qv::AudioMetadata &m);

// A short sine tone in the container that the extension names (mp3, aif, aiff, flac, wav,
// wave, m4a, alac, aac), made with the ffmpeg program. True on success.
bool makeToneFile(const QString &path);
// A small PNG image made with the ffmpeg program.
bool makeCoverImage(const QString &path);

// Reads a file's tags with mutagen (/usr/bin/python3): {"fields": {name: text}, "pictures":
// [{"type", "mime", "data" (hex)}], "other": [keys of other frames or items]}. The field names
// are those of AudioMetadata; kind is "id3" (a leading tag), "aiff", "wav", "flac", "ogg" (Ogg
// Vorbis) or "mp4".
// An empty object when the script fails.
QJsonObject readTagsWithMutagen(const QString &path, const QString &kind);
// The mutagen kind for a file extension.
QString mutagenKind(const QString &extension);

// ffprobe's view: {"tags": {lower-case key: value}, "attachedPictures": n}.
QJsonObject readTagsWithFfprobe(const QString &path);

// Runs a Python snippet with mutagen; the file path is sys.argv[1]. True on success.
bool runMutagen(const QString &snippet, const QString &path, QString *output = nullptr);

} // namespace qvtest
