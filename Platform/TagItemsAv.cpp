#include "Platform/TagItems.h"

extern "C" {
#include <libavformat/avformat.h>
#include <libavutil/dict.h>
}

#include <QHash>
#include <QRegularExpression>

#include <cerrno>
#include <fcntl.h>
#include <memory>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace qv {
namespace {

struct InputCloser {
    void operator()(AVFormatContext *context) const { avformat_close_input(&context); }
};
using InputPtr = std::unique_ptr<AVFormatContext, InputCloser>;

// libavformat gives tags under its own generic keys (an ID3v2 TPE2 arrives as
// "album_artist"); they are mapped back to the ID3v2 frame they stand for, so the tag reader
// sees the same identifiers whichever library read the file.
const QHash<QString, QString> &genericKeys()
{
    static const QHash<QString, QString> keys = {
        {QStringLiteral("title"), QStringLiteral("TIT2")},
        {QStringLiteral("artist"), QStringLiteral("TPE1")},
        {QStringLiteral("album"), QStringLiteral("TALB")},
        {QStringLiteral("album_artist"), QStringLiteral("TPE2")},
        {QStringLiteral("genre"), QStringLiteral("TCON")},
        {QStringLiteral("date"), QStringLiteral("TDRC")},
        {QStringLiteral("track"), QStringLiteral("TRCK")},
        {QStringLiteral("disc"), QStringLiteral("TPOS")},
        {QStringLiteral("comment"), QStringLiteral("COMM")},
        {QStringLiteral("composer"), QStringLiteral("TCOM")},
        {QStringLiteral("publisher"), QStringLiteral("TPUB")},
        {QStringLiteral("copyright"), QStringLiteral("TCOP")},
        {QStringLiteral("grouping"), QStringLiteral("TIT1")},
        {QStringLiteral("isrc"), QStringLiteral("TSRC")},
        {QStringLiteral("bpm"), QStringLiteral("TBPM")},
        {QStringLiteral("initialkey"), QStringLiteral("TKEY")},
    };
    return keys;
}

QString identifierFor(const QString &key)
{
    const QString lower = key.toLower();
    const auto it = genericKeys().constFind(lower);
    if (it != genericKeys().constEnd())
        return QStringLiteral("id3/") + it.value();
    // Frames without a generic name keep their frame id (TSRC, TBPM, TKEY, TIT1, …).
    const QString upper = key.toUpper();
    static const QRegularExpression frameId(QStringLiteral("^[A-Z][A-Z0-9]{3}$"));
    if (frameId.match(upper).hasMatch())
        return QStringLiteral("id3/") + upper;
    return QStringLiteral("xiph/") + upper;
}

void appendDictionary(const AVDictionary *dictionary, std::vector<MetadataItem> &out)
{
    const AVDictionaryEntry *entry = nullptr;
    while ((entry = av_dict_get(dictionary, "", entry, AV_DICT_IGNORE_SUFFIX))) {
        MetadataItem item;
        item.identifier = identifierFor(QString::fromUtf8(entry->key));
        item.stringValue = QString::fromUtf8(entry->value);
        out.push_back(std::move(item));
    }
}

// The container by the file's bytes alone: libavformat would otherwise let the extension
// vouch for a file ("notes.mp3" holding text opens as MP3 with the lowest score).
const AVInputFormat *probeByContent(const QByteArray &path)
{
    // Only a regular file: a FIFO or a device would block the reader or never end.
    const int fd = ::open(path.constData(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
    if (fd < 0)
        return nullptr;
    struct stat info {};
    if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
        ::close(fd);
        return nullptr;
    }
    constexpr int probeSize = 1 << 18;
    std::vector<unsigned char> buffer(size_t(probeSize) + AVPROBE_PADDING_SIZE, 0);
    ssize_t total = 0;
    while (total < probeSize) {
        const ssize_t n = ::read(fd, buffer.data() + total, size_t(probeSize - total));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        total += n;
    }
    ::close(fd);
    if (total <= 0)
        return nullptr;
    AVProbeData probe{};
    probe.filename = "";
    probe.buf = buffer.data();
    probe.buf_size = int(total);
    int score = AVPROBE_SCORE_RETRY;
    return av_probe_input_format2(&probe, 1, &score);
}

} // namespace

std::optional<MetadataItemList> readMetadataItemsWithAv(const QByteArray &path)
{
    if (!path.startsWith('/'))
        return std::nullopt;
    // Always through the file protocol: a path is never read as another protocol or option.
    const QByteArray url = QByteArrayLiteral("file:") + path;
    const AVInputFormat *format = probeByContent(path);
    if (!format)
        return std::nullopt;
    AVFormatContext *raw = nullptr;
    if (avformat_open_input(&raw, url.constData(), format, nullptr) < 0)
        return std::nullopt;
    InputPtr input(raw);
    bool hasAudio = false;
    for (unsigned i = 0; i < input->nb_streams; ++i)
        hasAudio = hasAudio || input->streams[i]->codecpar->codec_type == AVMEDIA_TYPE_AUDIO;
    if (!hasAudio)
        return std::nullopt;

    MetadataItemList list;
    appendDictionary(input->metadata, list.format);
    for (unsigned i = 0; i < input->nb_streams; ++i) {
        const AVStream *stream = input->streams[i];
        if (stream->codecpar->codec_type == AVMEDIA_TYPE_AUDIO)
            appendDictionary(stream->metadata, list.format);
    }
    for (unsigned i = 0; i < input->nb_streams; ++i) {
        const AVStream *stream = input->streams[i];
        if (!(stream->disposition & AV_DISPOSITION_ATTACHED_PIC))
            continue;
        MetadataItem item;
        item.identifier = QStringLiteral("id3/APIC");
        item.dataValue = QByteArray(reinterpret_cast<const char *>(stream->attached_pic.data),
                                    stream->attached_pic.size);
        list.format.push_back(std::move(item));
    }
    deriveCommonItems(list);
    return list;
}

} // namespace qv
