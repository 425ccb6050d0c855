/*
 * Produces media fixtures, either by running the ffmpeg program or by writing bytes directly:
 * encoded test signals in each format from supportedFormats, re-encodes, truncated copies, a
 * header-only WAV, video files and noise images. Each writer returns the path it wrote, or an
 * empty string on failure, so a test checks the result before use.
 */
#include "MediaFixtures.h"

#include "Fixtures.h"

#include <QFile>
#include <QRandomGenerator>

namespace qvtest::media {

const std::vector<EncodedFormat> &supportedFormats()
{
    // Built once on first call and shared by every caller; lossless is true only for the PCM, FLAC
    // and ALAC entries.
    static const std::vector<EncodedFormat> formats = {
        {"wav", "wav", {"-c:a", "pcm_s16le", "-f", "wav"}, true},
        {"wave", "wave", {"-c:a", "pcm_s24le", "-f", "wav"}, true},
        {"aif", "aif", {"-c:a", "pcm_s16be", "-f", "aiff"}, true},
        {"aiff", "aiff", {"-c:a", "pcm_s24be", "-f", "aiff"}, true},
        {"flac", "flac", {"-c:a", "flac", "-f", "flac"}, true},
        {"alac", "alac", {"-c:a", "alac", "-f", "mp4"}, true},
        {"mp3 cbr", "mp3", {"-c:a", "libmp3lame", "-b:a", "192k", "-f", "mp3"}, false},
        {"mp3 vbr", "mp3", {"-c:a", "libmp3lame", "-q:a", "2", "-f", "mp3"}, false},
        {"aac adts", "aac", {"-c:a", "aac", "-b:a", "160k", "-f", "adts"}, false},
        {"m4a aac", "m4a", {"-c:a", "aac", "-b:a", "160k", "-f", "ipod"}, false},
    };
    return formats;
}

QString writeSignal(const QString &dir, const QString &stem, const QString &expressions, double seconds,
                    int sampleRate, const EncodedFormat &format)
{
    const QString path = dir + "/" + stem + "." + format.extension;
    // Seconds are printed with six decimals and never in exponent form: rate 44100 and 1.5 seconds
    // give ":s=44100:d=1.500000" after the expressions.
    const QString source = QStringLiteral("aevalsrc=exprs=%1:s=%2:d=%3")
                               .arg(expressions)
                               .arg(sampleRate)
                               .arg(seconds, 0, 'f', 6);
    QStringList arguments{"-f", "lavfi", "-i", source};
    arguments += format.codecArguments;
    arguments << path;
    return runFfmpeg(arguments) ? path : QString();
}

QString encode(const QString &input, const QString &output, const QStringList &arguments)
{
    return runFfmpeg(QStringList{"-i", input} + arguments + QStringList{output}) ? output : QString();
}

QString writeTruncatedCopy(const QString &source, const QString &output, double fraction)
{
    QFile in(source);
    if (!in.open(QIODevice::ReadOnly))
        return {};
    const QByteArray bytes = in.readAll();
    QFile out(output);
    if (!out.open(QIODevice::WriteOnly))
        return {};
    // Keeps the first size × fraction bytes, rounded down: 1000 bytes at 0.5 gives 500.
    out.write(bytes.left(qsizetype(bytes.size() * fraction)));
    return output;
}

QString writeZeroFrameWav(const QString &path, int sampleRate, int channels)
{
    auto le32 = [](QByteArray &b, quint32 v) {
        for (int i = 0; i < 4; ++i)
            b.append(char((v >> (8 * i)) & 0xff));
    };
    auto le16 = [](QByteArray &b, quint16 v) {
        b.append(char(v & 0xff));
        b.append(char(v >> 8));
    };
    QByteArray b;
    // A 44-byte canonical PCM header. The RIFF size 36 counts "WAVE" (4), the fmt chunk with its
    // own header (24) and the empty data chunk's header (8).
    b.append("RIFF");
    le32(b, 36);
    b.append("WAVEfmt ");
    le32(b, 16);
    // Format 1 is integer PCM; at 44100 Hz stereo with 16-bit samples the byte rate is 176400 and
    // the block align 4.
    le16(b, 1);
    le16(b, quint16(channels));
    le32(b, quint32(sampleRate));
    le32(b, quint32(sampleRate * channels * 2));
    le16(b, quint16(channels * 2));
    le16(b, 16);
    b.append("data");
    le32(b, 0);
    QFile out(path);
    if (!out.open(QIODevice::WriteOnly))
        return {};
    out.write(b);
    return path;
}

QString writeVideoOnly(const QString &path)
{
    // Ten 64x64 frames (one second at 10 fps), with -an keeping audio out.
    return runFfmpeg({"-f", "lavfi", "-i", "testsrc=size=64x64:rate=10:duration=1", "-c:v", "mpeg4", "-an", path})
        ? path
        : QString();
}

QString writeVideoWithAudio(const QString &path, double seconds)
{
    const QString d = QString::number(seconds, 'f', 3);
    // -shortest ends the file when the shorter of the picture and tone streams ends.
    return runFfmpeg({"-f", "lavfi", "-i", "testsrc=size=64x64:rate=10:duration=" + d, "-f", "lavfi", "-i",
                      "sine=frequency=440:sample_rate=44100:duration=" + d, "-c:v", "mpeg4", "-c:a", "aac",
                      "-shortest", path})
        ? path
        : QString();
}

QString writeNoisePicture(const QString &path, int side)
{
    // Noise from a seeded generator, encoded from raw bytes: ffmpeg's own random() in geq restarts
    // per slice thread, so on a machine with many cores its "noise" repeats and compresses away.
    const QString raw = path + ".rgb";
    {
        QFile out(raw);
        if (!out.open(QIODevice::WriteOnly))
            return {};
        // Seeded by side, so a given side always gives the same picture: side 64 writes 64 × 64 ×
        // 3 = 12288 bytes.
        QRandomGenerator random(side);
        QByteArray bytes(qsizetype(side) * side * 3, Qt::Uninitialized);
        for (char &byte : bytes)
            byte = char(random.bounded(256));
        if (out.write(bytes) != bytes.size())
            return {};
    }
    // The scope above closed the raw file, so ffmpeg reads it complete; raw video has no header,
    // so the pixel format and size are passed explicitly.
    const QString size = QString::number(side) + "x" + QString::number(side);
    const bool written =
        runFfmpeg({"-f", "rawvideo", "-pix_fmt", "rgb24", "-s", size, "-i", raw, "-frames:v", "1", path});
    QFile::remove(raw);
    return written ? path : QString();
}

} // namespace qvtest::media
