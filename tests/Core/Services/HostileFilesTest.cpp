// Files built to exhaust the tag reader: each must read as unreadable, at once, while the good
// files of the same batch read normally.
#include "Core/Services/ArtworkCache.h"
#include "Core/Services/AudioMetadataExtractor.h"
#include "Platform/TagItems.h"

#include "support/AsyncTest.h"
#include "support/TagFixtures.h"

#include <gtest/gtest.h>

#include <QFile>
#include <QTemporaryDir>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace qv;

namespace {

using qvtest::AudioBase;

QByteArray bigEndian(quint32 n)
{
    QByteArray b(4, '\0');
    b[0] = char(n >> 24);
    b[1] = char(n >> 16);
    b[2] = char(n >> 8);
    b[3] = char(n);
    return b;
}

QByteArray synchsafe(quint32 n)
{
    QByteArray b(4, '\0');
    b[0] = char((n >> 21) & 0x7f);
    b[1] = char((n >> 14) & 0x7f);
    b[2] = char((n >> 7) & 0x7f);
    b[3] = char(n & 0x7f);
    return b;
}

QByteArray id3v24Frame(const char *id, const QByteArray &payload)
{
    return QByteArray(id, 4) + synchsafe(quint32(payload.size())) + QByteArray(2, '\0') + payload;
}

QByteArray id3v24Tag(const QByteArray &frames)
{
    return QByteArray("ID3\x04\0\0", 6) + synchsafe(quint32(frames.size())) + frames;
}

QByteArray readAll(const QString &path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

bool writeAll(const QString &path, const QByteArray &bytes)
{
    QFile f(path);
    return f.open(QIODevice::WriteOnly) && f.write(bytes) == bytes.size();
}

// An MP4 header followed by `depth` containers, each holding only the next.
QByteArray nestedAtoms(int depth)
{
    QByteArray out = bigEndian(20) + QByteArray("ftypM4A \0\0\0\0M4A ", 16);
    out.reserve(out.size() + depth * 8);
    for (int i = 0; i < depth; ++i)
        out += bigEndian(quint32(8 * (depth - i))) + QByteArray("moov", 4);
    return out;
}

// Chapter frames nested `depth` deep, a title at the bottom.
QByteArray nestedChapters(int depth)
{
    const QByteArray title = id3v24Frame("TIT2", QByteArray("\0deep", 5));
    // Built from the outside in: every level's size is known beforehand.
    std::vector<quint32> sizes(size_t(depth) + 1);
    sizes[size_t(depth)] = quint32(title.size());
    for (int i = depth - 1; i >= 0; --i)
        sizes[size_t(i)] = 10 + 2 + 16 + sizes[size_t(i) + 1];
    QByteArray frames;
    frames.reserve(qsizetype(sizes[0]));
    for (int i = 0; i < depth; ++i) {
        frames += QByteArray("CHAP", 4) + synchsafe(sizes[size_t(i)] - 10) + QByteArray(2, '\0');
        frames += QByteArray("c\0", 2) + QByteArray(16, '\0');
    }
    frames += title;
    return id3v24Tag(frames);
}

// `count` tiny user text frames.
QByteArray manyFrames(int count)
{
    const QByteArray frame = id3v24Frame("TXXX", QByteArray("\0d\0v", 4));
    QByteArray frames;
    frames.reserve(frame.size() * count);
    for (int i = 0; i < count; ++i)
        frames += frame;
    return id3v24Tag(frames);
}

AudioFile trackAt(const QString &path)
{
    AudioFile file;
    file.id = QUuid::createUuid();
    file.url = QUrl::fromLocalFile(path);
    return file;
}

TEST(HostileFiles, EachReadsAsUnreadableAndTheBatchGoesOn)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString mp3 = qvtest::makeBaseAudio(dir.path(), AudioBase::mp3);
    const QString flacBase = qvtest::makeBaseAudio(dir.path(), AudioBase::flac);
    ASSERT_FALSE(mp3.isEmpty());
    ASSERT_FALSE(flacBase.isEmpty());
    qvtest::TagFixture good;
    good.base = mp3;
    good.path = dir.filePath(QStringLiteral("good.mp3"));
    good.container = QStringLiteral("id3v24");
    good.tags = {{QStringLiteral("title"), QStringLiteral("Good MP3")}};
    qvtest::TagFixture flac;
    flac.base = flacBase;
    flac.path = dir.filePath(QStringLiteral("good.flac"));
    flac.container = QStringLiteral("flac");
    flac.tags = {{QStringLiteral("title"), QStringLiteral("Good FLAC")}};
    QString error;
    ASSERT_TRUE(qvtest::writeTagFixtures({good, flac}, &error)) << error.toStdString();

    const QByteArray audio = readAll(mp3);
    const struct {
        const char *name;
        QByteArray bytes;
    } hostile[] = {
        // Overflowed the stack inside TagLib.
        {"nested.m4a", nestedAtoms(75000)},
        {"chapters.mp3", nestedChapters(100000) + audio},
        // Took a gigabyte of frames.
        {"frames.mp3", manyFrames(1000000) + audio},
    };
    QList<AudioFile> files = {trackAt(good.path)};
    for (const auto &h : hostile) {
        const QString path = dir.filePath(QString::fromUtf8(h.name));
        ASSERT_TRUE(writeAll(path, h.bytes)) << h.name;
        files << trackAt(path);
    }
    // A FIFO named like audio: opening it must not wait for a writer.
    const QString fifo = dir.filePath(QStringLiteral("fifo.mp3"));
    ASSERT_EQ(::mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);
    files << trackAt(fifo) << trackAt(flac.path);

    auto cache = std::make_shared<ArtworkCache>(dir.filePath(QStringLiteral("Artwork")));
    AudioMetadataExtractor reader(cache);
    const QList<AudioMetadataReadResult> results = qvtest::awaitTask(reader.read(files), std::chrono::seconds(60));
    // Should a reader be stuck on the FIFO after all, a writer that comes and goes frees it.
    const int unblock = ::open(QFile::encodeName(fifo).constData(), O_WRONLY | O_NONBLOCK);
    if (unblock >= 0)
        ::close(unblock);
    EXPECT_LT(unblock, 0) << "a reader was waiting on the FIFO";

    ASSERT_EQ(results.size(), files.size());
    for (qsizetype i = 0; i < files.size(); ++i)
        EXPECT_EQ(results[i].audioFileID, files[i].id) << i;
    ASSERT_TRUE(results.first().metadata);
    EXPECT_EQ(results.first().metadata->title, QStringLiteral("Good MP3"));
    for (qsizetype i = 1; i + 1 < results.size(); ++i)
        EXPECT_FALSE(results[i].metadata) << files[i].url.fileName().toStdString();
    ASSERT_TRUE(results.last().metadata);
    EXPECT_EQ(results.last().metadata->title, QStringLiteral("Good FLAC"));
    // The libavformat reader refuses the FIFO as well.
    EXPECT_FALSE(qv::readMetadataItemsWithAv(QFile::encodeName(fifo)));
}

TEST(HostileFiles, ChaptersAndManyFramesWithinReasonStillRead)
{
    // Real chapter lists (a podcast with a few hundred chapters, each with its title) read.
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString mp3 = qvtest::makeBaseAudio(dir.path(), AudioBase::mp3);
    ASSERT_FALSE(mp3.isEmpty());
    QByteArray frames = id3v24Frame("TIT2", QByteArray("\0Episode", 8));
    for (int i = 0; i < 300; ++i) {
        const QByteArray title = id3v24Frame("TIT2", QByteArray("\0Chapter ", 9) + QByteArray::number(i));
        frames += id3v24Frame("CHAP", QByteArray("c") + QByteArray::number(i) + '\0' + QByteArray(16, '\0') + title);
    }
    const QString path = dir.filePath(QStringLiteral("podcast.mp3"));
    ASSERT_TRUE(writeAll(path, id3v24Tag(frames) + readAll(mp3)));
    const auto items = qv::readMetadataItems(QFile::encodeName(path));
    ASSERT_TRUE(items);
    EXPECT_EQ(AudioMetadataExtractor::extract(items->ordered()).metadata.title, QStringLiteral("Episode"));
}

} // namespace
