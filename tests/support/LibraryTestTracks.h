#pragma once

#include "Core/Models/LibraryRows.h"
#include "Core/Models/AudioFile.h"
#include "Platform/FileUrl.h"

#include <QList>
#include <QString>
#include <QStringList>
#include <QUuid>

#include <optional>

namespace qvtest {

// A track at path with a stable id made from its name, and only the fields searches and
// folders look at.
inline qv::AudioFile libraryTrack(const QString &name, const QString &path, std::optional<QString> title = std::nullopt,
                              std::optional<QString> artist = std::nullopt,
                              std::optional<qv::AudioCodec> codec = std::nullopt)
{
    qv::AudioFile track;
    track.id = QUuid::createUuidV5(QUuid(), name);
    track.url = qv::fileUrl(path);
    track.metadata.title = std::move(title);
    track.metadata.artist = std::move(artist);
    if (codec) {
        qv::AudioAnalysis analysis;
        analysis.codec = *codec;
        analysis.duration = 180;
        track.analysis = analysis;
    }
    return track;
}

inline QUuid idOf(const QString &name) { return QUuid::createUuidV5(QUuid(), name); }

// The file names of tracks, in their order, for readable comparisons.
inline QStringList fileNames(const qv::LibraryRows &tracks)
{
    QStringList names;
    for (const qv::AudioFile &track : tracks)
        names.push_back(qv::lastPathComponent(track.url));
    return names;
}

} // namespace qvtest
