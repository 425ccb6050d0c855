#pragma once

#include "Core/Models/AudioFile.h"
#include "Core/Models/LibraryRows.h"

#include <QByteArray>
#include <QHash>
#include <QList>
#include <QSet>
#include <QString>
#include <QUrl>
#include <QUuid>

#include <optional>
#include <vector>

namespace qv {

// The search text of one track: its display title, display artist ("—" without an artist),
// file name without its extension, decoded file-system path and display codec, joined by
// single spaces, then lower-cased (Unicode default mapping, whatever the locale) and put into
// NFC so canonically equivalent spellings match. The file "Intro Mix.mp3" in /Music/Set titled
// "Opening", without artist, codec MP3: "opening — intro mix /music/set/intro mix.mp3 mp3".
QString searchText(const AudioFile &track);

// A query as the index is searched with it: white space and line breaks trimmed at both ends,
// lower-cased and NFC like searchText. Empty when nothing but white space was typed.
QString normalizedSearchQuery(const QString &query);

// The search texts of a library, one per track id, built when the library changes so that a
// search builds no per-track text: it scans the stored texts and tests each track's folder.
// Used from one thread (the library view model keeps one on the main thread and rebuilds it
// after every assignment of its library); a rebuild that must build many new texts builds
// them on the global thread pool and returns when they are done. It keeps no copy of the
// library: only the ids by position and, per entry, the fields its text was built from (their
// shared values), so the caller's later writes to its list never have to copy the list.
class LibrarySearchIndex {
public:
    // Replaces the index by the one of library: afterwards it holds exactly one entry per
    // distinct id of library (for a repeated id the later track's text wins) and no others.
    // Entries of tracks whose title, artist, URL and codec are unchanged since the last
    // rebuild are kept rather than built again, so a rebuild after adding or editing a few
    // tracks costs one comparison per unchanged track.
    void rebuild(const QList<AudioFile> &library);

    // After the tracks at these positions changed in place (their tags, say) in the list of the
    // last rebuild or update: only their entries are looked at and built again, and the other
    // texts are moved over as they are. A list whose ids or URLs are not those of the last
    // rebuild at those places is rebuilt instead.
    void update(const QList<AudioFile> &library, const std::vector<qsizetype> &positions);

    // How many entries the rebuilds and updates of this index have looked at: a rebuild looks
    // at every track of its list, an update only at the ones it is given.
    qint64 entriesChecked() const { return m_entriesChecked; }

    // A copy of the entries for a rebuild elsewhere (another thread), without the spare
    // buffers that only speed up the next rebuild of this one.
    LibrarySearchIndex entriesCopy() const;

    // The search text of a track id; none when the index has no entry for it.
    std::optional<QString> text(const QUuid &id) const;
    // The position in the last rebuild's list of the track the id's entry was built from.
    std::optional<qsizetype> positionOf(const QUuid &id) const;
    // That position when `library` holds the id's track there (the index was built from it, or
    // updated along with it); none otherwise.
    std::optional<qsizetype> positionIn(const QList<AudioFile> &library, const QUuid &id) const;
    // Number of entries (distinct ids).
    qsizetype size() const { return qsizetype(m_sourcePosition.size()); }

    // The positions in library of the tracks that the table shows, in library order: the
    // tracks under filterFolder (when given; urlIsUnder: the folder itself or below it, never
    // a folder whose name merely starts the same), and then, when the normalised query is
    // not empty, only those whose search text holds it as one contiguous substring (it may
    // run across the space between two parts). A track without an entry counts as having an
    // empty text. library is normally the one of the last rebuild; any other list is searched
    // correctly too, by id.
    QList<qsizetype> matchingPositions(const QList<AudioFile> &library, const QString &query,
                                       const std::optional<QUrl> &filterFolder) const;

    // The tracks of matchingPositions, in library order; never sorted. They are read from
    // library's own storage, so no track is copied whatever the number of matches.
    LibraryRows filteredLibrary(const QList<AudioFile> &library, const QString &query,
                                const std::optional<QUrl> &filterFolder) const;

private:
    // What an entry's text and path were built from: implicitly shared values, so holding
    // them copies no characters, and a later write to the track detaches only that field.
    struct Source {
        std::optional<QString> title;
        std::optional<QString> artist;
        TrackUrl url;
        std::optional<AudioCodec> codec;
    };
    // Whether a text built from builtFrom is still the text of track.
    static bool textIsCurrent(const Source &builtFrom, const AudioFile &track);
    // The entry of the track at position of library, -1 for none: by position while the id
    // there is the one of the last rebuild, else by id.
    qsizetype entryAt(const QList<AudioFile> &library, qsizetype position) const;
    // Per entry: whether its text holds needle (UTF-8, not empty).
    std::vector<char> entriesHolding(const QByteArray &needle) const;

    // Entries in the order of their ids' first occurrence, each built from the track at its
    // source position of the last rebuild's list. The texts (UTF-8, for a byte search) and
    // the clean paths lie one after another in two buffers, each text ended by a NUL, so a
    // search reads memory in order and never crosses from one text into the next.
    QByteArray m_texts;
    std::vector<qsizetype> m_textStart; // entries + 1 offsets
    QByteArray m_paths;
    std::vector<qsizetype> m_pathStart; // entries + 1 offsets
    std::vector<qsizetype> m_sourcePosition; // per entry: the position of the track it is of
    QHash<QUuid, qsizetype> m_entryOfId;
    qint64 m_entriesChecked = 0;
    std::vector<Source> m_source; // per entry
    // Per position of the last rebuild's list: the track's id and its entry.
    std::vector<QUuid> m_idOfPosition;
    std::vector<qsizetype> m_entryOfPosition;
    // The buffers of the rebuild before the last, emptied at the next rebuild and filled again.
    struct Spare {
        QByteArray texts;
        std::vector<qsizetype> textStart;
        QByteArray paths;
        std::vector<qsizetype> pathStart;
        std::vector<qsizetype> sourcePosition;
        std::vector<Source> source;
        std::vector<QUuid> idOfPosition;
        std::vector<qsizetype> entryOfPosition;
    } m_spare;
};

// The selected tracks in library order (never selection order); ids of no track are ignored.
LibraryRows selectedAudioFiles(const QList<AudioFile> &library, const QSet<QUuid> &selection);

} // namespace qv
