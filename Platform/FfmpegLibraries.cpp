/*
 * Replaces each FFmpeg function in the table with a definition of the same name and signature that
 * forwards to the real library function, so nothing loads the libraries at link or start time.
 * Every forwarder calls functions(). Its function-local static runs openAll exactly once: that
 * opens the four libraries by major-version soname with dlopen and looks up every listed symbol,
 * ending the process if any is missing. g_open records that this work has finished, so
 * ffmpegLibrariesOpen can answer without opening anything. openFfmpegLibrariesInBackground can
 * start the opening early on a detached thread.
 */
#include "Platform/FfmpegLibraries.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/channel_layout.h>
#include <libavutil/cpu.h>
#include <libavutil/dict.h>
#include <libavutil/error.h>
#include <libavutil/frame.h>
#include <libavutil/log.h>
#include <libavutil/mathematics.h>
#include <libavutil/mem.h>
#include <libavutil/opt.h>
#include <libavutil/samplefmt.h>
#include <libswresample/swresample.h>
}

#include <QtGlobal>

#include <atomic>
#include <dlfcn.h>
#include <thread>

// Every FFmpeg function the program calls: the library it is in, its result, name, parameters
// and the arguments to pass them on as. The definitions below take the place of the libraries'
// own at link time, so no caller changes and the program does not load the libraries when it
// starts; each forwards to the function of the library, opened on the first call.
#define QV_FFMPEG_FUNCTIONS(X) \
    X(avutil, int, av_channel_layout_copy, (AVChannelLayout *dst, const AVChannelLayout *src), (dst, src)) \
    X(avutil, void, av_channel_layout_default, (AVChannelLayout *ch_layout, int nb_channels), (ch_layout, nb_channels)) \
    X(avutil, void, av_channel_layout_uninit, (AVChannelLayout *channel_layout), (channel_layout)) \
    X(avutil, void, av_dict_free, (AVDictionary **m), (m)) \
    X(avutil, AVDictionaryEntry *, av_dict_get, (const AVDictionary *m, const char *key, const AVDictionaryEntry *prev, int flags), (m, key, prev, flags)) \
    X(avutil, int, av_dict_set, (AVDictionary **pm, const char *key, const char *value, int flags), (pm, key, value, flags)) \
    X(avformat, int, av_find_best_stream, (AVFormatContext *ic, enum AVMediaType type, int wanted_stream_nb, int related_stream, const AVCodec **decoder_ret, int flags), (ic, type, wanted_stream_nb, related_stream, decoder_ret, flags)) \
    X(avutil, AVFrame *, av_frame_alloc, (void), ()) \
    X(avutil, void, av_frame_free, (AVFrame **frame), (frame)) \
    X(avutil, void, av_frame_unref, (AVFrame *frame), (frame)) \
    X(avutil, void, av_free, (void *ptr), (ptr)) \
    X(avutil, void, av_freep, (void *ptr), (ptr)) \
    X(avutil, int, av_get_bytes_per_sample, (enum AVSampleFormat sample_fmt), (sample_fmt)) \
    X(avutil, int, av_get_cpu_flags, (void), ()) \
    X(avutil, enum AVSampleFormat, av_get_packed_sample_fmt, (enum AVSampleFormat sample_fmt), (sample_fmt)) \
    X(avutil, void, av_log_set_level, (int level), (level)) \
    X(avutil, void *, av_malloc, (size_t size), (size)) \
    X(avutil, int, av_opt_set_int, (void *obj, const char *name, int64_t val, int search_flags), (obj, name, val, search_flags)) \
    X(avcodec, AVPacket *, av_packet_alloc, (void), ()) \
    X(avcodec, void, av_packet_free, (AVPacket **pkt), (pkt)) \
    X(avcodec, uint8_t *, av_packet_get_side_data, (const AVPacket *pkt, enum AVPacketSideDataType type, size_t *size), (pkt, type, size)) \
    X(avcodec, void, av_packet_unref, (AVPacket *pkt), (pkt)) \
    X(avformat, int, av_probe_input_buffer2, (AVIOContext *pb, const AVInputFormat **fmt, const char *url, void *logctx, unsigned int offset, unsigned int max_probe_size), (pb, fmt, url, logctx, offset, max_probe_size)) \
    X(avformat, const AVInputFormat *, av_probe_input_format2, (const AVProbeData *pd, int is_opened, int *score_max), (pd, is_opened, score_max)) \
    X(avformat, int, av_read_frame, (AVFormatContext *s, AVPacket *pkt), (s, pkt)) \
    X(avutil, int, av_reduce, (int *dst_num, int *dst_den, int64_t num, int64_t den, int64_t max), (dst_num, dst_den, num, den, max)) \
    X(avutil, int64_t, av_rescale, (int64_t a, int64_t b, int64_t c), (a, b, c)) \
    X(avutil, int64_t, av_rescale_q, (int64_t a, AVRational bq, AVRational cq), (a, bq, cq)) \
    X(avutil, int, av_sample_fmt_is_planar, (enum AVSampleFormat sample_fmt), (sample_fmt)) \
    X(avformat, int, av_seek_frame, (AVFormatContext *s, int stream_index, int64_t timestamp, int flags), (s, stream_index, timestamp, flags)) \
    X(avutil, int, av_strerror, (int errnum, char *errbuf, size_t errbuf_size), (errnum, errbuf, errbuf_size)) \
    X(avcodec, AVCodecContext *, avcodec_alloc_context3, (const AVCodec *codec), (codec)) \
    X(avcodec, const AVCodec *, avcodec_find_decoder, (enum AVCodecID id), (id)) \
    X(avcodec, void, avcodec_flush_buffers, (AVCodecContext *avctx), (avctx)) \
    X(avcodec, void, avcodec_free_context, (AVCodecContext **avctx), (avctx)) \
    X(avcodec, const char *, avcodec_get_name, (enum AVCodecID id), (id)) \
    X(avcodec, int, avcodec_open2, (AVCodecContext *avctx, const AVCodec *codec, AVDictionary **options), (avctx, codec, options)) \
    X(avcodec, int, avcodec_parameters_to_context, (AVCodecContext *codec, const AVCodecParameters *par), (codec, par)) \
    X(avcodec, int, avcodec_receive_frame, (AVCodecContext *avctx, AVFrame *frame), (avctx, frame)) \
    X(avcodec, int, avcodec_send_packet, (AVCodecContext *avctx, const AVPacket *avpkt), (avctx, avpkt)) \
    X(avformat, AVFormatContext *, avformat_alloc_context, (void), ()) \
    X(avformat, void, avformat_close_input, (AVFormatContext **s), (s)) \
    X(avformat, int, avformat_find_stream_info, (AVFormatContext *ic, AVDictionary **options), (ic, options)) \
    X(avformat, int, avformat_open_input, (AVFormatContext **ps, const char *url, const AVInputFormat *fmt, AVDictionary **options), (ps, url, fmt, options)) \
    X(avformat, int, avformat_seek_file, (AVFormatContext *s, int stream_index, int64_t min_ts, int64_t ts, int64_t max_ts, int flags), (s, stream_index, min_ts, ts, max_ts, flags)) \
    X(avformat, AVIOContext *, avio_alloc_context, (unsigned char *buffer, int buffer_size, int write_flag, void *opaque, int (*read_packet)(void *opaque, uint8_t *buf, int buf_size), int (*write_packet)(void *opaque, uint8_t *buf, int buf_size), int64_t (*seek)(void *opaque, int64_t offset, int whence)), (buffer, buffer_size, write_flag, opaque, read_packet, write_packet, seek)) \
    X(avformat, void, avio_context_free, (AVIOContext **s), (s)) \
    X(avformat, int64_t, avio_size, (AVIOContext *s), (s)) \
    X(swresample, int, swr_alloc_set_opts2, (struct SwrContext **ps, AVChannelLayout *out_ch_layout, enum AVSampleFormat out_sample_fmt, int out_sample_rate, AVChannelLayout *in_ch_layout, enum AVSampleFormat in_sample_fmt, int in_sample_rate, int log_offset, void *log_ctx), (ps, out_ch_layout, out_sample_fmt, out_sample_rate, in_ch_layout, in_sample_fmt, in_sample_rate, log_offset, log_ctx)) \
    X(swresample, int, swr_convert, (struct SwrContext *s, uint8_t **out, int out_count, const uint8_t **in, int in_count), (s, out, out_count, in, in_count)) \
    X(swresample, void, swr_free, (struct SwrContext **s), (s)) \
    X(swresample, int, swr_get_out_samples, (struct SwrContext *s, int in_samples), (s, in_samples)) \
    X(swresample, int, swr_init, (struct SwrContext *s), (s)) \
    X(swresample, int, swr_set_matrix, (struct SwrContext *s, const double *matrix, int stride), (s, matrix, stride))

namespace {

// Two levels so that an argument like LIBAVUTIL_VERSION_MAJOR is first expanded to its number and
// only then turned into text; stringizing it directly would put the macro's name into the soname.
#define QV_FFMPEG_QUOTE(text) #text
// For avutil this gives "libavutil.so." followed by the LIBAVUTIL_VERSION_MAJOR of the headers
// compiled against, so the library loaded has the same major version as those headers.
#define QV_FFMPEG_SONAME(name, major) "lib" #name ".so." QV_FFMPEG_QUOTE(major)

// One pointer per listed function, typed by decltype of the header's own declaration, so each
// forwarded call below is checked against FFmpeg's real signature.
struct Functions {
#define X(library, result, name, parameters, arguments) decltype(&::name) name = nullptr;
    QV_FFMPEG_FUNCTIONS(X)
#undef X
};

// Becomes true once openAll has resolved every symbol, and is never reset; the release store in
// openAll pairs with the acquire load in ffmpegLibrariesOpen.
std::atomic<bool> g_open{false};

void *openLibrary(const char *soname)
{
    // RTLD_NOW binds all of the library's own symbols during this call rather than on later first
    // use; RTLD_LOCAL keeps its symbols from resolving libraries that are loaded later.
    void *handle = dlopen(soname, RTLD_NOW | RTLD_LOCAL);
    // Fatal rather than reported, because no forwarder has a way to return a missing library to
    // its caller.
    if (!handle)
        qFatal("Cannot open %s: %s", soname, dlerror());
    return handle;
}

Functions openAll()
{
    // The handles are never closed, so the resolved pointers stay valid for the rest of the
    // process.
    void *const avutil = openLibrary(QV_FFMPEG_SONAME(avutil, LIBAVUTIL_VERSION_MAJOR));
    void *const swresample = openLibrary(QV_FFMPEG_SONAME(swresample, LIBSWRESAMPLE_VERSION_MAJOR));
    void *const avcodec = openLibrary(QV_FFMPEG_SONAME(avcodec, LIBAVCODEC_VERSION_MAJOR));
    void *const avformat = openLibrary(QV_FFMPEG_SONAME(avformat, LIBAVFORMAT_VERSION_MAJOR));
    Functions functions;
// The table's library token names the matching local handle variable above, so each symbol is
// looked up only in its own library; the quoted library name appears only in the fatal message.
#define X(library, result, name, parameters, arguments)                                                       \
    functions.name = reinterpret_cast<decltype(&::name)>(dlsym(library, #name));                            \
    if (!functions.name)                                                                                     \
        qFatal("%s has no %s", QV_FFMPEG_QUOTE(library), #name);
    QV_FFMPEG_FUNCTIONS(X)
#undef X
    g_open.store(true, std::memory_order_release);
    return functions;
}

const Functions &functions()
{
    // Opened once; a caller on another thread waits until the first one has them.
    static const Functions opened = openAll();
    return opened;
}

} // namespace

extern "C" {
// Each forwarder has C linkage and the exact name and parameters of the library function, so
// existing callers, including FfmpegPtr's deleters, bind to it unchanged; for a void function,
// returning the void call's result is allowed.
#define X(library, result, name, parameters, arguments)                                                       \
    result name parameters                                                                                   \
    {                                                                                                        \
        return functions().name arguments;                                                                  \
    }
QV_FFMPEG_FUNCTIONS(X)
#undef X
}

namespace qv {

void openFfmpegLibrariesInBackground()
{
    // Avoids starting a thread once opening has finished; calls that race before then only start
    // threads that wait on the same one-time initialization.
    if (ffmpegLibrariesOpen())
        return;
    // Detached because the thread owns nothing and only triggers the one-time static
    // initialization; a foreground first call made meanwhile waits inside functions() until that
    // initialization ends.
    std::thread([] { (void)functions(); }).detach();
}

bool ffmpegLibrariesOpen()
{
    // Only reads the flag, so unlike any forwarded call it never triggers the opening itself.
    return g_open.load(std::memory_order_acquire);
}

} // namespace qv
