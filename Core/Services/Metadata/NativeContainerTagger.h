#pragma once

#include "Core/Services/Metadata/TaggerError.h"

#include <QByteArray>
#include <QSet>

#include <map>
#include <optional>
#include <vector>

// Puts a finished ID3v2 tag into an MP3 (or ADTS AAC), AIFF or WAV file, replacing the tag the
// file carries and keeping everything else. The rules work on a Source (random access to the
// file's bytes) and give a Plan: the new file as pieces that are either new bytes or ranges of
// the source, so a large file is never held in memory. The byte-buffer functions below apply
// the same rules to a whole file in memory.
namespace qv::NativeContainerTagger {

enum class Layout { mp3, aiff, wav };

// Random access to the file being tagged.
class Source {
public:
    virtual ~Source() = default;
    virtual qint64 size() const = 0;
    // Up to length bytes at offset, fewer only at the end. May throw (a read error).
    virtual QByteArray read(qint64 offset, qint64 length) const = 0;
};

class BufferSource : public Source {
public:
    explicit BufferSource(const QByteArray &data) : m_data(data) {}
    qint64 size() const override { return m_data.size(); }
    QByteArray read(qint64 offset, qint64 length) const override { return m_data.mid(offset, length); }

private:
    const QByteArray &m_data;
};

// The new file, in order: bytes to write, or a range of the source to copy.
struct Piece {
    QByteArray bytes;
    qint64 offset = -1; // >= 0: copy `length` bytes of the source from here
    qint64 length = 0;
};

class Plan {
public:
    void append(const QByteArray &bytes);
    void appendRange(qint64 offset, qint64 length); // joins a range that continues the last one
    const std::vector<Piece> &pieces() const { return m_pieces; }
    qint64 size() const { return m_size; }

private:
    std::vector<Piece> m_pieces;
    qint64 m_size = 0;
};

// The stale copies of our fields that a write removes besides the old ID3v2 tag.
struct Cleanup {
    // MP3/AAC: the ID3v1 tag at the end (and the extended "TAG+" block before it).
    bool id3v1 = false;
    // AIFF: the text chunks other readers show as title, artist, copyright and comment
    // ("NAME", "AUTH", "(c) ", "ANNO") of the fields the write changes: chunk id → the new
    // text. The first chunk of the id takes the text in its place (or goes when the text is
    // empty), further chunks of the id go. The text chunks of other fields stay as they are.
    std::map<QByteArray, QByteArray> aiffTexts = {};
};

// Which rule a file's bytes take: "FORM" → AIFF, "RIFF"…"WAVE" → WAV, anything else → MP3.
Layout layoutOf(const Source &file);
Layout layoutOf(const QByteArray &fileData);

// Throws TaggerError::malformedFile unless the bytes are what the rule expects: an AIFF or
// AIFF-C form with a "COMM" chunk, a RIFF WAVE file with a "fmt " chunk, or MPEG audio or ADTS
// frames after the leading ID3v2 tags. extension (lower case) only words the reason.
void requireAudioContent(const Source &file, Layout layout, const QString &extension);

// The new tag, then the file without its leading ID3v2 tag. A damaged old tag whose size points
// past the end of the file is kept whole. The old tag has a footer only when it is an ID3v2.4
// tag that really ends in one ("3DI"): a footer flag alone removes nothing more. Never fails.
Plan planMP3(const QByteArray &id3Tag, const Source &file, Cleanup cleanup = {});
QByteArray applyToMP3(const QByteArray &id3Tag, const QByteArray &fileData);

// Drops every "ID3 " chunk (and the lower-case "id3 " some writers use, which readers would
// otherwise take first) and appends one "ID3 " chunk holding the tag; the FORM length is
// recomputed. Fails for a file under 12 bytes, for a chunk or FORM body of 4 GiB or more, for
// more chunks than any real file holds, and for chunks whose sizes do not fit the file: a
// chunk that runs past its end, bytes where a chunk header should be (the sound data's size
// left at 0 by an unfinished recording), or an "ID3 " chunk whose size is not that of its tag.
// The file is then refused as it is, since any rewrite would move or cut its audio.
Plan planAIFF(const QByteArray &id3Tag, const Source &file, Cleanup cleanup = {});
QByteArray applyToAIFF(const QByteArray &id3Tag, const QByteArray &fileData);

// One RIFF INFO entry: a four-letter id and its text (written as UTF-8 with a terminating NUL).
struct InfoEntry {
    QByteArray id;
    QString text;
};

// The same walk in RIFF's little-endian layout, with the same refusals: drops old "id3 "/"ID3 "
// chunks and appends an "id3 " chunk. The RIFF INFO list goes whole when infoFields is absent. Otherwise the entries
// that hold one of our fields go and other programs' entries stay, byte for byte; beside
// them, infoFields are written, because readers that find an INFO list (ffmpeg's among them)
// ignore the ID3 chunk. A list left without other programs' entries is dropped.
// keptInfo: entries of our fields that stay as they are (those of fields the write leaves as
// the file gives them); infoFields then holds only the others.
Plan planWAV(const QByteArray &id3Tag, const Source &file,
             const std::optional<std::vector<InfoEntry>> &infoFields = std::nullopt,
             const QSet<QByteArray> &keptInfo = {});
QByteArray applyToWAV(const QByteArray &id3Tag, const QByteArray &fileData);

// The RIFF INFO entries (four-letter ids) that hold a field we write.
bool isManagedInfoEntry(const QByteArray &id);

// The ID3v2 tag the file carries now (the leading tag, or the first ID3 chunk), or nothing.
QByteArray existingTag(const Source &file);
QByteArray existingTag(const QByteArray &fileData);

// The plan's bytes, for a source in memory.
QByteArray assemble(const Plan &plan, const Source &file);

} // namespace qv::NativeContainerTagger
