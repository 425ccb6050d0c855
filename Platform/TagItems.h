#pragma once

#include <QByteArray>
#include <QString>

#include <optional>
#include <vector>

namespace qv {

// One metadata item of a file, in the shape the tag reader consumes: a stable identifier made
// of a key space and a key ("common/title", "id3/TIT2", "itsk/©nam", "xiph/TITLE",
// "riff/INAM", "itlk/com.apple.iTunes:ISRC") and up to three views of its value.
struct MetadataItem {
    QString identifier;
    std::optional<QString> stringValue;
    std::optional<double> numberValue;
    std::optional<QByteArray> dataValue;
};

// A file's items: the "common" items (the container-independent view: title, artist,
// albumName, creationDate, description, creator, publisher, copyrights, artwork), each
// taken from one format item, followed by the format items of every tag the file holds, in
// the order they are found.
struct MetadataItemList {
    std::vector<MetadataItem> common;
    std::vector<MetadataItem> format;

    std::vector<MetadataItem> ordered() const;
};

// Reads the tags of the file at the given path (raw bytes, as the file system names it).
// The reader is chosen by the file's first bytes, never by its extension. No value when the
// file cannot be opened or no reader understands it. Safe to call from several threads.
std::optional<MetadataItemList> readMetadataItems(const QByteArray &path);

// The reader through libavformat, used for files that TagLib does not handle. Exposed so it
// can be exercised on its own.
std::optional<MetadataItemList> readMetadataItemsWithAv(const QByteArray &path);

// Appends the common items that the given format items stand for.
void deriveCommonItems(MetadataItemList &list);

} // namespace qv
