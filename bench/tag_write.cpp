// Tag writes of many 5-10 MB files of each container (MP3, FLAC, M4A with AAC and with ALAC, WAV,
// AIFF): our writer beside a copy of the same files with the same durability (write beside,
// flush, rename: the I/O floor), with the ratio of the two, and mutagen editing MP3 and FLAC in
// place, for reference.
//
// Each timing of the floor and of our writer is taken twice, alternating, and the faster run is
// reported, so neither side pays alone for a cold page cache or a busy disk.
//
// Before them, the peak memory of one native write of a two-hour WAV (1.27 GB of 44.1 kHz stereo
// 16-bit PCM), measured in a child process with getrusage (the goal: under 64 MB), beside the
// peak of a child that starts the same way and writes nothing.
//
// usage: bench_tag_write [COUNT_PER_FORMAT=500] [WORK_FOLDER] [FORMATS=mp3,flac,m4a,alac,wav,aiff,wav2h]

#include "Core/Services/AudioMetadataWriter.h"
#include "Platform/FileReplace.h"

#include "tests/support/AsyncTest.h"
#include "tests/support/Fixtures.h"
#include "tests/support/TagWriterFixtures.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <QProcess>

#include <algorithm>
#include <clocale>
#include <cstdio>
#include <cstring>
#include <sys/resource.h>

using namespace qv;

namespace {

AudioMetadata tagSet(const QString &cover, int i)
{
    AudioMetadata m;
    m.title = QStringLiteral("Заголовок %1 🎧").arg(i);
    m.artist = QStringLiteral("Исполнитель");
    m.album = QStringLiteral("Альбом");
    m.albumArtist = QStringLiteral("Various");
    m.genre = QStringLiteral("Techno");
    m.year = 2024;
    m.trackNumber = i % 20 + 1;
    m.discNumber = 1;
    m.comments = QStringLiteral("bench");
    m.isrc = QStringLiteral("RUA1D2400007");
    m.composer = QStringLiteral("Композитор");
    m.grouping = QStringLiteral("Group");
    m.publisher = QStringLiteral("Label");
    m.copyright = QStringLiteral("(c) 2024");
    m.bpmTag = 128;
    m.initialKey = QStringLiteral("8A");
    m.artworkLocation = QUrl::fromLocalFile(cover);
    return m;
}

double seconds(const QElapsedTimer &t)
{
    return double(t.nsecsElapsed()) / 1e9;
}

double copyFloor(const QStringList &files)
{
    QElapsedTimer t;
    t.start();
    for (const QString &f : files) {
        QFile in(f);
        in.open(QIODevice::ReadOnly);
        qv::replaceFileContents(f + QStringLiteral(".copy"), in.readAll());
    }
    const double s = seconds(t);
    for (const QString &f : files)
        QFile::remove(f + QStringLiteral(".copy"));
    return s;
}

double ours(AudioMetadataWriter &writer, const QStringList &files, const QString &cover)
{
    QElapsedTimer t;
    t.start();
    int i = 0;
    for (const QString &f : files)
        qvtest::awaitTask(writer.write(tagSet(cover, i++), QUrl::fromLocalFile(f)), std::chrono::minutes(5));
    return seconds(t);
}

double mutagen(const QStringList &files, const QString &cover, bool flac)
{
    const QString listFile = QFileInfo(files.first()).absolutePath() + QStringLiteral("/list.txt");
    QFile list(listFile);
    list.open(QIODevice::WriteOnly);
    list.write(files.join(QLatin1Char('\n')).toUtf8());
    list.close();
    const QString script = flac ? QStringLiteral(R"PY(
import sys
from mutagen.flac import FLAC, Picture
cover = open(sys.argv[2], "rb").read()
for i, path in enumerate(open(sys.argv[1]).read().split("\n")):
    f = FLAC(path)
    f.delete(); f.clear_pictures()
    for k, v in {"title": "Заголовок %d" % i, "artist": "Исполнитель", "album": "Альбом", "albumartist": "Various",
                 "genre": "Techno", "date": "2024", "tracknumber": str(i % 20 + 1), "discnumber": "1", "comment": "bench",
                 "isrc": "RUA1D2400007", "composer": "Композитор", "grouping": "Group", "publisher": "Label",
                 "copyright": "(c) 2024", "bpm": "128", "initialkey": "8A"}.items():
        f[k] = v
    p = Picture(); p.type = 3; p.mime = "image/png"; p.data = cover
    f.add_picture(p)
    f.save()
)PY")
                                : QStringLiteral(R"PY(
import sys
from mutagen.id3 import ID3, TIT2, TPE1, TALB, TPE2, TCON, TYER, TRCK, TPOS, TCOM, TIT1, TPUB, TCOP, TBPM, TKEY, TSRC, COMM, APIC
cover = open(sys.argv[2], "rb").read()
for i, path in enumerate(open(sys.argv[1]).read().split("\n")):
    t = ID3()
    for frame in (TIT2(encoding=1, text="Заголовок %d" % i), TPE1(encoding=1, text="Исполнитель"), TALB(encoding=1, text="Альбом"),
                  TPE2(encoding=1, text="Various"), TCON(encoding=1, text="Techno"), TYER(encoding=1, text="2024"),
                  TRCK(encoding=1, text=str(i % 20 + 1)), TPOS(encoding=1, text="1"), TCOM(encoding=1, text="Композитор"),
                  TIT1(encoding=1, text="Group"), TPUB(encoding=1, text="Label"), TCOP(encoding=1, text="(c) 2024"),
                  TBPM(encoding=1, text="128"), TKEY(encoding=1, text="8A"), TSRC(encoding=1, text="RUA1D2400007"),
                  COMM(encoding=1, lang="eng", desc="", text="bench"), APIC(encoding=0, mime="image/png", type=3, desc="", data=cover)):
        t.add(frame)
    t.save(path, v2_version=3)
)PY");
    QElapsedTimer t;
    t.start();
    QString out;
    if (!qvtest::runProgram(QStringLiteral("/usr/bin/python3"), {QStringLiteral("-c"), script, listFile, cover}, &out, 3600000))
        std::fprintf(stderr, "mutagen failed: %s\n", out.toUtf8().constData());
    return seconds(t);
}

// A RIFF WAVE file of the given length: a canonical header and noise-like PCM.
bool makeLongWav(const QString &path, qint64 seconds)
{
    const quint32 rate = 44100, channels = 2, bits = 16;
    const qint64 dataBytes = seconds * rate * channels * bits / 8;
    QFile f(path);
    if (!f.open(QIODevice::WriteOnly))
        return false;
    auto le32 = [](quint32 v) {
        const char b[4] = {char(v), char(v >> 8), char(v >> 16), char(v >> 24)};
        return QByteArray(b, 4);
    };
    auto le16 = [](quint16 v) {
        const char b[2] = {char(v), char(v >> 8)};
        return QByteArray(b, 2);
    };
    QByteArray header = "RIFF" + le32(quint32(36 + dataBytes)) + "WAVEfmt " + le32(16) + le16(1) + le16(channels)
                        + le32(rate) + le32(rate * channels * bits / 8) + le16(channels * bits / 8) + le16(bits) + "data"
                        + le32(quint32(dataBytes));
    f.write(header);
    QByteArray block(1 << 20, Qt::Uninitialized);
    quint32 x = 2463534242u;
    for (char &c : block) {
        x ^= x << 13;
        x ^= x >> 17;
        x ^= x << 5;
        c = char(x);
    }
    for (qint64 left = dataBytes; left > 0; left -= block.size())
        if (f.write(block.constData(), std::min<qint64>(left, block.size())) < 0)
            return false;
    return f.flush();
}

// The child's side: one write (or none), then its peak resident size in KiB on stdout.
int peakChild(const QString &path, const QString &cover, bool write)
{
    if (write) {
        AudioMetadataWriter writer;
        qvtest::awaitTask(writer.write(tagSet(cover, 1), QUrl::fromLocalFile(path)), std::chrono::minutes(30));
    }
    // getrusage's peak survives exec and so starts at the parent's size when forked; the
    // kernel's high-water mark of this address space (VmHWM) starts at exec. Both, in KiB.
    struct rusage usage {};
    getrusage(RUSAGE_SELF, &usage);
    long hwm = -1;
    QFile status(QStringLiteral("/proc/self/status"));
    if (status.open(QIODevice::ReadOnly))
        for (const QByteArray &line : status.readAll().split('\n'))
            if (line.startsWith("VmHWM:"))
                hwm = line.mid(6).trimmed().split(' ').value(0).toLong();
    std::printf("%ld %ld\n", usage.ru_maxrss, hwm);
    return 0;
}

struct Peak {
    double rusageMiB = 0;
    double highWaterMiB = 0;
};

Peak childPeak(const QString &path, const QString &cover, bool write, double *elapsed)
{
    QProcess child;
    child.setStandardInputFile(QProcess::nullDevice());
    QElapsedTimer t;
    t.start();
    child.start(QCoreApplication::applicationFilePath(),
                {QStringLiteral("--peak-child"), path, cover, write ? QStringLiteral("write") : QStringLiteral("idle")});
    child.waitForFinished(-1);
    if (elapsed)
        *elapsed = seconds(t);
    const QStringList kib = QString::fromUtf8(child.readAllStandardOutput()).trimmed().split(QLatin1Char(' '));
    return {kib.value(0).toDouble() / 1024.0, kib.value(1).toDouble() / 1024.0};
}

qint64 totalBytes(const QStringList &files)
{
    qint64 n = 0;
    for (const QString &f : files)
        n += QFileInfo(f).size();
    return n;
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    std::setlocale(LC_NUMERIC, "C");
    if (argc == 5 && std::strcmp(argv[1], "--peak-child") == 0)
        return peakChild(QString::fromLocal8Bit(argv[2]), QString::fromLocal8Bit(argv[3]), std::strcmp(argv[4], "write") == 0);
    const int count = argc > 1 ? std::atoi(argv[1]) : 500;
    QTemporaryDir work(argc > 2 ? QString::fromLocal8Bit(argv[2]) + QStringLiteral("/bench-XXXXXX")
                                : QDir::tempPath() + QStringLiteral("/bench-XXXXXX"));
    const QString root = work.path();
    const QString cover = root + QStringLiteral("/cover.png");
    qvtest::makeCoverImage(cover);

    // Three bases per format of about 5, 7.5 and 10 MB (noise, so FLAC and ALAC do not shrink
    // it). ALAC goes in an .m4a file, as players name it.
    struct Base {
        const char *name;
        const char *ext;
        QStringList encode;
        int seconds[3];
    } bases[] = {
        {"mp3", "mp3", {QStringLiteral("-c:a"), QStringLiteral("libmp3lame"), QStringLiteral("-b:a"), QStringLiteral("320k")}, {130, 195, 255}},
        {"flac", "flac", {QStringLiteral("-c:a"), QStringLiteral("flac")}, {47, 70, 92}},
        {"m4a", "m4a", {QStringLiteral("-c:a"), QStringLiteral("aac"), QStringLiteral("-b:a"), QStringLiteral("256k")}, {160, 240, 320}},
        {"alac", "m4a", {QStringLiteral("-c:a"), QStringLiteral("alac")}, {40, 60, 80}},
        {"wav", "wav", {QStringLiteral("-c:a"), QStringLiteral("pcm_s16le")}, {28, 42, 57}},
        {"aiff", "aiff", {QStringLiteral("-c:a"), QStringLiteral("pcm_s16be")}, {28, 42, 57}},
    };
    const QStringList formats =
        QString::fromLocal8Bit(argc > 3 ? argv[3] : "mp3,flac,m4a,alac,wav,aiff,wav2h").split(QLatin1Char(','));
    // First, while this process is still small: a forked child starts at its parent's size.
    if (formats.contains(QStringLiteral("wav2h"))) {
        const QString wav = root + QStringLiteral("/two-hours.wav");
        if (!makeLongWav(wav, 2 * 3600)) {
            std::fprintf(stderr, "cannot make the two-hour WAV\n");
            return 1;
        }
        double idleSeconds = 0, writeSeconds = 0;
        const Peak idle = childPeak(wav, cover, false, &idleSeconds);
        const Peak peak = childPeak(wav, cover, true, &writeSeconds);
        std::printf("| native write of a two-hour WAV | file MB | peak MiB (getrusage) | peak MiB (VmHWM) | "
                    "same child without a write, MiB (getrusage / VmHWM) | s |\n");
        std::printf("|---|---|---|---|---|---|\n");
        std::printf("| wav | %.0f | %.1f | %.1f | %.1f / %.1f | %.2f |\n", double(QFileInfo(wav).size()) / 1e6,
                    peak.rusageMiB, peak.highWaterMiB, idle.rusageMiB, idle.highWaterMiB, writeSeconds);
        std::printf("\n");
        std::fflush(stdout);
        QFile::remove(wav);
    }
    std::printf("| format | files | total MB | copy floor s | ours s | ours / floor | mutagen s |\n");
    std::printf("|---|---|---|---|---|---|---|\n");
    AudioMetadataWriter writer;
    for (const Base &b : bases) {
        if (!formats.contains(QLatin1String(b.name)))
            continue;
        QStringList baseFiles;
        for (int s : b.seconds) {
            const QString path = root + QStringLiteral("/%1-base%2.").arg(QLatin1String(b.name)).arg(s) + QLatin1String(b.ext);
            qvtest::runFfmpeg(QStringList{QStringLiteral("-f"), QStringLiteral("lavfi"), QStringLiteral("-i"),
                                          QStringLiteral("anoisesrc=d=%1:c=pink:a=0.3,aformat=channel_layouts=stereo").arg(s),
                                          QStringLiteral("-ar"), QStringLiteral("44100"), QStringLiteral("-metadata"),
                                          QStringLiteral("title=old")}
                              + b.encode + QStringList{path});
            baseFiles << path;
        }
        QStringList files;
        QDir().mkpath(root + QLatin1Char('/') + QLatin1String(b.name));
        for (int i = 0; i < count; ++i) {
            const QString f = root + QLatin1Char('/') + QLatin1String(b.name) + QStringLiteral("/t%1.").arg(i) + QLatin1String(b.ext);
            QFile::copy(baseFiles[i % 3], f);
            files << f;
        }
        double floor = copyFloor(files);
        double own = ours(writer, files, cover);
        floor = std::min(floor, copyFloor(files));
        own = std::min(own, ours(writer, files, cover));
        // mutagen's reference covers the formats it has a script for here.
        const QString ext = QLatin1String(b.ext);
        const bool withMutagen = ext == QLatin1String("mp3") || ext == QLatin1String("flac");
        const double mut = withMutagen ? mutagen(files, cover, ext == QLatin1String("flac")) : -1;
        std::printf("| %s | %d | %.0f | %.2f | %.2f | %.2f | %s |\n", b.name, count, double(totalBytes(files)) / 1e6, floor,
                    own, own / floor, withMutagen ? qPrintable(QString::number(mut, 'f', 2)) : "-");
        std::fflush(stdout);
        for (const QString &f : files)
            QFile::remove(f);
    }
    return 0;
}
