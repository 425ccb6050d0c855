/*
 * Builds synthetic library tracks whose every field is computed from an integer index by cycling
 * fixed tables with different moduli, so neighbouring indexes differ in many fields and an index
 * always yields the same track. writePlaceholder puts a file at a track's location, and PrintTo
 * shows tracks to GoogleTest as JSON.
 */
#include "LibraryStoreFixtures.h"

#include "Platform/FileUrl.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

using namespace qv;

namespace qvtest {

namespace {

const char *const kArtists[] = {"Daft Punk", "Bj\u00f6rk", "\u0418\u0433\u043e\u0440\u044c \u0421\u043e\u043d\u0438\u043d",
                                "Sigur R\u00f3s", "AC/DC", "The Chemical Brothers", "Caf\u00e9 del Mar", "Nina Kraviz"};
const char *const kWords[] = {"Night", "Drive", "Echo", "Sunrise", "Fl\u00fcgel", "\u041d\u043e\u0447\u044c", "Pulse", "Glass",
                              "Mirror", "Orbit", "Velvet", "Signal"};
const char *const kGenres[] = {"House", "Techno", "Ambient", "Drum & Bass", "Electronica"};
const char *const kExtensions[] = {"mp3", "flac", "wav", "m4a", "aiff"};
const AudioCodec kCodecs[] = {AudioCodec::mp3, AudioCodec::flac, AudioCodec::wav, AudioCodec::aac, AudioCodec::aiff};

} // namespace

AudioFile makeLibraryTrack(int index, const QString &folder)
{
    const QString artist = QString::fromUtf8(kArtists[index % 8]);
    // Albums change every 8 indexes and the number after Sessions every 96: index 13 gives
    // kWords[1] "Drive" with "Sessions 0".
    const QString album = QString::fromUtf8(kWords[(index / 8) % 12]) + QStringLiteral(" Sessions %1").arg(index / 96);
    const QString title = QString::fromUtf8(kWords[index % 12]) + u' ' + QString::fromUtf8(kWords[(index / 12) % 12])
        + QStringLiteral(" #%1").arg(index);
    const int kind = index % 5;
    // Index 13 gives folder/artist/"Drive Sessions 0"/"14 Drive Drive #13.m4a" (13 % 20 + 1 = 14,
    // kind 13 % 5 = 3). The replace runs over the whole path, turning that artist's slash into a
    // dash so the name stays one folder level.
    const QString path = QStringLiteral("%1/%2/%3/%4 %5.%6")
                             .arg(folder, artist, album)
                             .arg(index % 20 + 1, 2, 10, QLatin1Char('0'))
                             .arg(title, QString::fromLatin1(kExtensions[kind]))
                             .replace(QStringLiteral("AC/DC"), QStringLiteral("AC-DC"));

    // The id carries the index in its last 12 hex digits, inside a version-4 UUID form: index 255
    // ends in 0000000000ff.
    AudioFile track;
    // A stable identifier per index, so two runs describe the same library.
    track.id = QUuid::fromString(QStringLiteral("{00000000-0000-4000-8000-%1}").arg(index, 12, 16, QLatin1Char('0')));
    track.url = qv::fileUrl(path);
    AudioMetadata &m = track.metadata;
    m.title = title;
    m.artist = artist;
    m.album = album;
    m.albumArtist = artist;
    m.genre = QString::fromLatin1(kGenres[index % 5]);
    m.year = 1990 + index % 35;
    m.trackNumber = index % 20 + 1;
    m.discNumber = 1;
    if (index % 3 == 0)
        m.comments = QStringLiteral("Ripped from vinyl, side %1").arg(index % 2 ? 'B' : 'A');
    m.isrc = QStringLiteral("GBAYE%1").arg(index, 7, 10, QLatin1Char('0'));
    if (index % 4 == 0)
        m.composer = artist;
    m.publisher = QStringLiteral("Label %1").arg(index % 40);
    m.bpmTag = 90 + index % 80;
    m.initialKey = QStringLiteral("%1A").arg(index % 12 + 1);
    if (index % 2 == 0)
        m.artworkLocation = qv::fileUrl(folder + QStringLiteral("/Artwork/%1.jpg").arg(track.id.toString(QUuid::WithoutBraces).toUpper()));

    AudioAnalysis a;
    // Tempo runs from 90.0 to 169.9 in steps of 0.1 and repeats every 800 indexes: index 13 gives
    // 91.3.
    a.bpm = 90.0 + (index % 800) / 10.0;
    a.musicalKey = allMusicalKeys()[size_t(index % 24)];
    a.camelotKey = CamelotKey::fromMusicalKey(*a.musicalKey);
    a.bpmConfidence = (index % 100) / 100.0;
    a.keyConfidence = (index % 77) / 77.0;
    a.duration = 120.0 + (index % 400) * 0.731;
    // 320000 for the mp3 kind, and for the others 1411200, the rate of 16-bit stereo PCM at 44.1
    // kHz.
    a.bitrate = kind == 0 ? 320000 : 1411200;
    a.sampleRate = index % 7 == 0 ? 48000.0 : 44100.0;
    a.channels = 2;
    a.codec = kCodecs[kind];
    track.analysis = a;
    return track;
}

bool writePlaceholder(const AudioFile &track, qint64 size)
{
    // Opening write-only creates or empties the file; resize then extends it without writing data,
    // and size 0 leaves it empty.
    const QString path = track.url.toLocalFile();
    if (!QDir().mkpath(QFileInfo(path).path()))
        return false;
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && (size == 0 || file.resize(size));
}

} // namespace qvtest

void qv::PrintTo(const AudioFile &track, std::ostream *out)
{
    // encodeJson gives nothing for a track it cannot encode, and then the fixed marker is printed.
    const auto json = track.encodeJson();
    *out << (json ? json->toStdString() : std::string("<track with a non-finite value>"));
}
