#include "Platform/FfmpegInput.h"

#include "Platform/MediaFile.h"

#include <QFile>
#include <QFileInfo>

#include <algorithm>
#include <cstring>
#include <mutex>

namespace qv::media {

using namespace qv::ffmpeg;

OpenedInput openByContent(const QString &path, const std::string &label)
{
    // The application writes nothing to the console of its own accord; the libraries' notes
    // about damaged input would.
    static std::once_flag quiet;
    std::call_once(quiet, [] { av_log_set_level(AV_LOG_QUIET); });

    OpenedInput input;
    const QByteArray url = "file:" + QFile::encodeName(QFileInfo(path).absoluteFilePath());
    AVDictionary *options = nullptr;
    av_dict_set(&options, "protocol_whitelist", "file", 0);
    AVIOContext *io = nullptr;
    int rc = avio_open2(&io, url.constData(), AVIO_FLAG_READ, nullptr, &options);
    av_dict_free(&options);
    if (rc < 0)
        throw MediaError(MediaError::Kind::cannotOpen, "Cannot open " + label + ": " + errorText(rc));
    input.io.reset(io);
    // The probe is given no file name, so an extension cannot make a text file pass for FLAC.
    const AVInputFormat *container = nullptr;
    rc = av_probe_input_buffer2(io, &container, "", nullptr, 0, 0);
    if (rc < 0 || !container)
        throw MediaError(MediaError::Kind::cannotOpen, label + " is not a media file the libraries recognise");
    AVFormatContext *raw = avformat_alloc_context();
    if (!raw)
        throw MediaError(MediaError::Kind::internal, "Out of memory opening " + label);
    raw->pb = io;
    raw->flags |= AVFMT_FLAG_CUSTOM_IO;
    rc = avformat_open_input(&raw, url.constData(), container, nullptr);
    if (rc < 0)
        throw MediaError(MediaError::Kind::cannotOpen, "Cannot open " + label + ": " + errorText(rc));
    input.format.reset(raw);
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
