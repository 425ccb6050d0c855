#pragma once

#include <QByteArray>
#include <QString>

// Byte-level pieces shared by the ID3v2 tag builder and the carry-over of old frames
// (ID3v2.3.0 informal standard, section 3; ID3v2.4.0 structure, section 6.2).
namespace qv::ID3v2Bytes {

// Tag header flags (byte 5), both versions.
enum TagFlag : unsigned char {
    tagUnsynchronisation = 0x80,
    tagExtendedHeader = 0x40,
    tagExperimental = 0x20,
    tagFooter = 0x10, // ID3v2.4 only
};

// Frame header flags of ID3v2.3: the status byte (8) and the format byte (9).
enum FrameStatus23 : unsigned char {
    status23TagAlterPreservation = 0x80,
    status23FileAlterPreservation = 0x40,
    status23ReadOnly = 0x20,
};
enum FrameFormat23 : unsigned char {
    format23Compression = 0x80,
    format23Encryption = 0x40,
    format23GroupingIdentity = 0x20,
};

// Frame header flags of ID3v2.4.
enum FrameStatus24 : unsigned char {
    status24TagAlterPreservation = 0x40,
    status24FileAlterPreservation = 0x20,
    status24ReadOnly = 0x10,
};
enum FrameFormat24 : unsigned char {
    format24GroupingIdentity = 0x40,
    format24Compression = 0x08,
    format24Encryption = 0x04,
    format24Unsynchronisation = 0x02,
    format24DataLengthIndicator = 0x01,
};

// Four bytes, most significant first.
inline QByteArray bigEndian(quint32 v)
{
    QByteArray out(4, '\0');
    out[0] = char((v >> 24) & 0xFF);
    out[1] = char((v >> 16) & 0xFF);
    out[2] = char((v >> 8) & 0xFF);
    out[3] = char(v & 0xFF);
    return out;
}

inline quint32 readBigEndian(const char *p)
{
    const auto *u = reinterpret_cast<const unsigned char *>(p);
    return (quint32(u[0]) << 24) | (quint32(u[1]) << 16) | (quint32(u[2]) << 8) | quint32(u[3]);
}

// FF FE, the text as UTF-16 code units low byte first, 00 00.
inline QByteArray utf16BOMEncoded(const QString &text)
{
    QByteArray out;
    out.reserve(4 + text.size() * 2);
    out.append('\xFF').append('\xFE');
    for (QChar c : text) {
        const char16_t u = c.unicode();
        out.append(char(u & 0xFF)).append(char(u >> 8));
    }
    out.append('\0').append('\0');
    return out;
}

} // namespace qv::ID3v2Bytes
