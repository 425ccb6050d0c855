#include "Platform/FfmpegInput.h"

#include "Platform/MediaFile.h"

#include <QDir>
#include <QFile>
#include <QString>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <mutex>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace qv::ffmpeg {

namespace {

// The file behind a custom I/O context.
struct FileSource {
    int fd = -1;
};

std::atomic<long long> g_failReadsFrom{-1};

int readFromFile(void *opaque, uint8_t *buffer, int size)
{
    const int fd = static_cast<FileSource *>(opaque)->fd;
    if (const long long failFrom = g_failReadsFrom; failFrom >= 0) {
        const off_t at = ::lseek(fd, 0, SEEK_CUR);
        if (at >= failFrom)
            return AVERROR(EIO);
        size = int(std::min<long long>(size, failFrom - at));
    }
    for (;;) {
        const ssize_t got = ::read(fd, buffer, std::size_t(size));
        if (got > 0)
            return int(got);
        if (got == 0)
            return AVERROR_EOF;
        if (errno != EINTR)
            return AVERROR(errno);
    }
}

int64_t seekInFile(void *opaque, int64_t offset, int whence)
{
    const int fd = static_cast<FileSource *>(opaque)->fd;
    whence &= ~AVSEEK_FORCE;
    if (whence == AVSEEK_SIZE) {
        struct stat st {};
        if (::fstat(fd, &st) != 0)
            return AVERROR(errno);
        return st.st_size;
    }
    const off_t at = ::lseek(fd, off_t(offset), whence);
    return at < 0 ? AVERROR(errno) : int64_t(at);
}

} // namespace

void IoContextDeleter::operator()(AVIOContext *context) const
{
    if (!context)
        return;
    auto *source = static_cast<FileSource *>(context->opaque);
    av_freep(&context->buffer);
    avio_context_free(&context);
    if (source) {
        ::close(source->fd);
        delete source;
    }
}

} // namespace qv::ffmpeg

namespace qv::media {

using namespace qv::ffmpeg;

namespace {

// Read size of the I/O context: large enough that whole-file decodes make few system calls.
constexpr int kIoBufferSize = 1 << 16;

QByteArray absolutePath(const QByteArray &path)
{
    if (path.startsWith('/'))
        return path;
    return QFile::encodeName(QDir::currentPath()) + '/' + path;
}

uint32_t littleEndian32(const unsigned char *p)
{
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

// False when a LIST chunk of a RIFF file claims more bytes than the file holds. The WAV
// demuxer allocates what such a chunk claims before it reads a byte of it, so a few hundred
// damaged bytes would make it take gigabytes. The chunks are walked from the file itself; a
// data chunk of unknown size ends the walk (nothing after it can be found then, by the
// demuxer either).
bool riffListsFit(int fd)
{
    struct stat st {};
    if (::fstat(fd, &st) != 0)
        return true;
    const long long fileSize = st.st_size;
    unsigned char header[12];
    if (::pread(fd, header, sizeof header, 0) != ssize_t(sizeof header))
        return true;
    const bool rf64 = std::memcmp(header, "RF64", 4) == 0 || std::memcmp(header, "BW64", 4) == 0;
    if ((!rf64 && std::memcmp(header, "RIFF", 4) != 0) || std::memcmp(header + 8, "WAVE", 4) != 0)
        return true;
    long long dataSize64 = -1;
    long long position = 12;
    for (int chunks = 0; chunks < 100000 && position + 8 <= fileSize; ++chunks) {
        unsigned char chunk[8 + 16];
        const ssize_t got = ::pread(fd, chunk, sizeof chunk, off_t(position));
        if (got < 8)
            return true;
        long long size = littleEndian32(chunk + 4);
        const long long end = position + 8 + size;
        if (std::memcmp(chunk, "ds64", 4) == 0 && got >= 24) {
            // The 64-bit sizes of an RF64 file: the RIFF's, then the data chunk's.
            dataSize64 = (long long)littleEndian32(chunk + 16) | (long long)littleEndian32(chunk + 20) << 32;
        } else if (std::memcmp(chunk, "data", 4) == 0) {
            if (rf64 && size == 0xFFFFFFFFLL && dataSize64 >= 0)
                size = dataSize64;
            if (size == 0 || size == 0xFFFFFFFFLL || position + 8 + size > fileSize)
                return true;
            position += 8 + size + (size & 1);
            continue;
        } else if (std::memcmp(chunk, "LIST", 4) == 0 && end > fileSize) {
            return false;
        }
        position = end + (size & 1);
    }
    return true;
}

} // namespace

void failReadsFromOffsetForTesting(long long offset)
{
    ffmpeg::g_failReadsFrom = offset;
}

std::string fileLabel(const QByteArray &path)
{
    const qsizetype slash = path.lastIndexOf('/');
    return "'" + QString::fromUtf8(slash < 0 ? path : path.mid(slash + 1)).toStdString() + "'";
}

OpenedInput openByContent(const QByteArray &path)
{
    // The application writes nothing to the console of its own accord; the libraries' notes
    // about damaged input would.
    static std::once_flag quiet;
    std::call_once(quiet, [] { av_log_set_level(AV_LOG_QUIET); });

    const std::string label = fileLabel(path);
    const QByteArray absolute = absolutePath(path);
    // Non-blocking, so that opening a FIFO without a writer returns at once; the check below
    // then refuses it (and devices and folders) before anything is read.
    const int fd = ::open(absolute.constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        throw MediaError(MediaError::Kind::cannotOpen, "Cannot open " + label + ": " + std::strerror(errno));
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        throw MediaError(MediaError::Kind::cannotOpen, "Cannot open " + label + ": not a regular file");
    }
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);

    OpenedInput input;
    auto *source = new FileSource{fd};
    auto *buffer = static_cast<unsigned char *>(av_malloc(kIoBufferSize));
    AVIOContext *io = buffer ? avio_alloc_context(buffer, kIoBufferSize, 0, source, readFromFile, nullptr, seekInFile)
                             : nullptr;
    if (!io) {
        av_free(buffer);
        ::close(fd);
        delete source;
        throw MediaError(MediaError::Kind::internal, "Out of memory opening " + label);
    }
    input.io.reset(io);

    // The probe is given no file name, so an extension cannot make a text file pass for FLAC.
    const AVInputFormat *container = nullptr;
    int rc = av_probe_input_buffer2(io, &container, "", nullptr, 0, 0);
    if (rc < 0 || !container)
        throw MediaError(MediaError::Kind::cannotOpen, label + " is not a media file the libraries recognise");
    if (container->name && std::strcmp(container->name, "wav") == 0 && !riffListsFit(fd))
        throw MediaError(MediaError::Kind::cannotOpen,
                         label + " is damaged: one of its chunks claims more bytes than the file holds");
    AVFormatContext *raw = avformat_alloc_context();
    if (!raw)
        throw MediaError(MediaError::Kind::internal, "Out of memory opening " + label);
    raw->pb = io;
    raw->flags |= AVFMT_FLAG_CUSTOM_IO;
    AVDictionary *options = nullptr;
    av_dict_set(&options, "protocol_whitelist", "file", 0);
    // The name the container sees is only ever a local file: "file:" and an absolute path.
    const QByteArray url = "file:" + absolute;
    rc = avformat_open_input(&raw, url.constData(), container, &options);
    av_dict_free(&options);
    if (rc < 0)
        throw MediaError(MediaError::Kind::cannotOpen, "Cannot open " + label + ": " + errorText(rc));
    input.format.reset(raw);
    for (unsigned i = 0; i < raw->nb_streams; ++i) {
        AVStream *stream = raw->streams[i];
        if (stream->disposition & AV_DISPOSITION_ATTACHED_PIC) {
            // Its packet is already read; make it plain data, so the stream probe below does
            // not decode the picture (a 50 MB PNG decodes to more than that again).
            stream->discard = AVDISCARD_ALL;
            av_packet_unref(&stream->attached_pic);
            stream->codecpar->codec_type = AVMEDIA_TYPE_DATA;
            stream->codecpar->codec_id = AV_CODEC_ID_NONE;
        }
    }
    if (avformat_find_stream_info(raw, nullptr) < 0 && raw->nb_streams == 0)
        throw MediaError(MediaError::Kind::cannotOpen, "Cannot read the streams of " + label);
    return input;
}

bool seeksPrecisely(const AVInputFormat *format)
{
    if (!format || !format->name)
        return false;
    const char *name = format->name;
    return std::strstr(name, "wav") || std::strstr(name, "aiff") || std::strstr(name, "flac")
        || std::strstr(name, "mov") || std::strstr(name, "caf") || std::strstr(name, "w64");
}

std::optional<double> countedStreamDuration(AVFormatContext *format, int streamIndex)
{
    const AVStream *stream = format->streams[streamIndex];
    const int64_t origin = stream->start_time != AV_NOPTS_VALUE ? stream->start_time : 0;
    PacketPtr packet(av_packet_alloc());
    int64_t end = AV_NOPTS_VALUE;
    while (packet && av_read_frame(format, packet.get()) >= 0) {
        if (packet->stream_index == streamIndex && packet->pts != AV_NOPTS_VALUE)
            end = std::max<int64_t>(end == AV_NOPTS_VALUE ? 0 : end, packet->pts + packet->duration - origin);
        av_packet_unref(packet.get());
    }
    if (end == AV_NOPTS_VALUE)
        return std::nullopt;
    return double(end) * av_q2d(stream->time_base);
}

} // namespace qv::media
