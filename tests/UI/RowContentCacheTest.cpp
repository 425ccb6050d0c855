/*
 * Tests the row content cache: thumbnails of artwork files, covers decoded to fill a frame, file
 * sizes, and the asynchronous service that remembers failed decodes for a while. RowContentCache
 * is static and process-wide, so the fixture clears it before and after every test. Pictures are
 * built in memory, encoded to JPEG or PNG and written into a temporary folder. jpegWithOrientation
 * splices an EXIF segment into a JPEG so the upright handling can be checked.
 * RowContentServiceTest installs a movable clock and readers that count decodes, then waits for
 * the service to go idle and restores the file readers.
 */
#include "Platform/FileUrl.h"
#include "UI/RowContentCache.h"
#include "support/AsyncTest.h"

#include <gtest/gtest.h>

#include <QBuffer>
#include <QDir>
#include <QFile>
#include <QImage>
#include <QTemporaryDir>

#include <atomic>
#include <chrono>
#include <functional>

using namespace qv;

namespace {

// Replaces the file's contents; a failed open records a fatal failure and returns from this helper
// only.
void writeBytes(const QString &path, const QByteArray &bytes)
{
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    f.write(bytes);
}

// Encodes in memory through a buffer over the byte array; format names the image writer, such as
// JPG or PNG.
QByteArray encode(const QImage &image, const char *format)
{
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, format);
    return bytes;
}

// A JPEG with an EXIF block whose orientation tag says "rotate 90° clockwise to show" (6).
QByteArray jpegWithOrientation(const QImage &image, quint16 orientation)
{
    QByteArray jpeg = encode(image, "JPG");
    QByteArray tiff("MM\0\x2A\0\0\0\x08", 8);                   // big-endian header, IFD at 8
    tiff += QByteArray("\0\x01", 2);                            // one entry
    tiff += QByteArray("\x01\x12\0\x03\0\0\0\x01", 8);          // Orientation, SHORT, count 1
    tiff += char(orientation >> 8);
    tiff += char(orientation & 0xFF);
    tiff += QByteArray("\0\0", 2);                              // value padding
    tiff += QByteArray("\0\0\0\0", 4);                          // no next IFD
    QByteArray app1 = QByteArray("Exif\0\0", 6) + tiff;
    // The segment length counts its own two bytes, hence the 2 added to the payload size; it is
    // written high byte first.
    const int length = app1.size() + 2;
    QByteArray segment("\xFF\xE1", 2);
    segment += char(length >> 8);
    segment += char(length & 0xFF);
    segment += app1;
    jpeg.insert(2, segment); // right after the start-of-image marker
    return jpeg;
}

class RowContentCacheTest : public ::testing::Test {
protected:
    // Clearing on both sides keeps entries from one test from answering in another.
    void SetUp() override { RowContentCache::clear(); }
    void TearDown() override { RowContentCache::clear(); }
    QString path(const QString &name) const { return dir.filePath(name); }
    QTemporaryDir dir;
};

TEST_F(RowContentCacheTest, ThumbnailsAreSmallUprightAndSharedByURL)
{
    struct Case {
        const char *name;
        QByteArray bytes;
        QSize expected;
    };
    QImage wide(200, 100, QImage::Format_RGB32);
    wide.fill(Qt::red);
    QImage large(1000, 500, QImage::Format_RGB32);
    large.fill(Qt::blue);
    QImage small(40, 30, QImage::Format_ARGB32);
    small.fill(Qt::green);
    // Thumbnails fit in 96 by 96 and keep their aspect: 200×100 and 1000×500 both give 96×48, the
    // orientation-6 file turns upright to 48×96, and 40×30 stays as it is.
    const Case cases[] = {
        {"rotated.jpg", jpegWithOrientation(wide, 6), QSize(48, 96)},
        {"plain.jpg", encode(wide, "JPG"), QSize(96, 48)},
        {"large.png", encode(large, "PNG"), QSize(96, 48)},
        {"small.png", encode(small, "PNG"), QSize(40, 30)}, // never enlarged
    };
    for (const Case &c : cases) {
        const QString p = path(QString::fromLatin1(c.name));
        writeBytes(p, c.bytes);
        // The cache is keyed by the URL fileUrl builds from the path.
        const QImage thumb = RowContentCache::thumbnail(fileUrl(p));
        ASSERT_FALSE(thumb.isNull()) << c.name;
        EXPECT_EQ(thumb.size(), c.expected) << c.name;
    }
}

TEST_F(RowContentCacheTest, TwoTracksWithOneArtworkDecodeOnce)
{
    QImage image(300, 300, QImage::Format_RGB32);
    image.fill(Qt::yellow);
    const QString p = path(QStringLiteral("cover.png"));
    writeBytes(p, encode(image, "PNG"));
    const QUrl first = fileUrl(p);
    // Two equal URLs built separately must reach one cache entry.
    const QUrl second = fileUrl(p); // another track's artworkLocation, the same file
    ASSERT_FALSE(RowContentCache::thumbnail(first).isNull());
    // With the file gone, only the cache can answer.
    ASSERT_TRUE(QFile::remove(p));
    const QImage again = RowContentCache::thumbnail(second);
    ASSERT_FALSE(again.isNull());
    EXPECT_EQ(again.size(), QSize(96, 96));
    RowContentCache::clear();
    // After clear, with the file gone, there is nothing left to decode, so the answer is null.
    EXPECT_TRUE(RowContentCache::thumbnail(first).isNull());
}

TEST_F(RowContentCacheTest, AtMost512ThumbnailsAreKept)
{
    QImage image(4, 4, QImage::Format_RGB32);
    image.fill(Qt::gray);
    const QByteArray png = encode(image, "PNG");
    QList<QUrl> urls;
    // 513 is one more than the limit, so adding the last entry must evict one.
    for (int i = 0; i < 513; ++i) {
        const QString p = path(QStringLiteral("c%1.png").arg(i));
        writeBytes(p, png);
        urls << fileUrl(p);
        ASSERT_FALSE(RowContentCache::thumbnail(urls.last()).isNull());
    }
    // With every file removed, each later answer can only come from the cache.
    for (int i = 0; i < 513; ++i)
        ASSERT_TRUE(QFile::remove(path(QStringLiteral("c%1.png").arg(i))));
    // The least recently used one made room for the last.
    EXPECT_TRUE(RowContentCache::thumbnail(urls.first()).isNull());
    // Entries were used in order 0 to 512, so only entry 0, the oldest, went; entry 1 remains.
    EXPECT_FALSE(RowContentCache::thumbnail(urls[1]).isNull());
    EXPECT_FALSE(RowContentCache::thumbnail(urls.last()).isNull());
}

TEST_F(RowContentCacheTest, FailedDecodesAreRetried)
{
    const QString p = path(QStringLiteral("later.png"));
    const QUrl url = fileUrl(p);
    // Neither a missing nor an unreadable file leaves a lasting null; once a valid 10×20 PNG is
    // written it decodes, unscaled because it is under 96.
    EXPECT_TRUE(RowContentCache::thumbnail(url).isNull()); // missing
    writeBytes(p, "not an image");
    EXPECT_TRUE(RowContentCache::thumbnail(url).isNull()); // unreadable
    QImage image(10, 20, QImage::Format_RGB32);
    image.fill(Qt::white);
    writeBytes(p, encode(image, "PNG"));
    const QImage thumb = RowContentCache::thumbnail(url);
    ASSERT_FALSE(thumb.isNull());
    EXPECT_EQ(thumb.size(), QSize(10, 20));
}

// A cover is decoded at the smallest size that still fills the frame asked for (never larger
// than stored), upright or as stored, from a file or from bytes; a file over the limit gives none.
TEST_F(RowContentCacheTest, CoversFillTheAskedSizeUprightOrAsStored)
{
    QImage wide(200, 100, QImage::Format_RGB32);
    wide.fill(Qt::red);
    const QString rotated = path(QStringLiteral("rotated.jpg"));
    writeBytes(rotated, jpegWithOrientation(wide, 6));
    const QString plain = path(QStringLiteral("plain.png"));
    writeBytes(plain, encode(wide, "PNG"));
    struct Case {
        const char *name;
        CoverSource source;
        QSize fill;
        QSize expected; // empty: no picture
    };
    // A frame is filled, not fitted. For the 200×100 picture a 50×50 frame needs the short side at
    // 50, giving 100×50; a 100×10 frame needs width 100, again 100×50. A 400×400 frame would
    // enlarge, so the stored 200×100 stays. Turned upright, the rotated file is 100×200 and scales
    // to 50×100. The third ofFile argument is a byte limit, and 16 is below the file's size.
    const Case cases[] = {
        {"upright", CoverSource::ofFile(fileUrl(rotated)), QSize(50, 50), QSize(50, 100)},
        {"as stored", CoverSource::ofFile(fileUrl(rotated), false), QSize(50, 50), QSize(100, 50)},
        {"wide frame", CoverSource::ofFile(fileUrl(plain)), QSize(100, 10), QSize(100, 50)},
        {"larger frame", CoverSource::ofFile(fileUrl(plain)), QSize(400, 400), QSize(200, 100)},
        {"no frame", CoverSource::ofFile(fileUrl(plain)), QSize(), QSize(200, 100)},
        {"bytes", CoverSource::ofData(encode(wide, "PNG"), false), QSize(20, 20), QSize(40, 20)},
        {"within the limit", CoverSource::ofFile(fileUrl(plain), true, 1 << 20), QSize(50, 50), QSize(100, 50)},
        {"over the limit", CoverSource::ofFile(fileUrl(plain), true, 16), QSize(50, 50), QSize()},
        {"missing", CoverSource::ofFile(fileUrl(path(QStringLiteral("missing.png")))), QSize(50, 50), QSize()},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const QImage cover = RowContentCache::readCover(c.source, c.fill);
        // An empty expected size means the cover must be null; only otherwise is its size
        // compared.
        EXPECT_EQ(cover.isNull(), c.expected.isEmpty());
        if (!c.expected.isEmpty()) {
            EXPECT_EQ(cover.size(), c.expected);
        }
    }
}

// The service with a clock the test moves and readers that count the decodes.
class RowContentServiceTest : public RowContentCacheTest {
protected:
    void SetUp() override
    {
        RowContentCacheTest::SetUp();
        // The clock reads now, so the test moves time by adding to it.
        service().setClock([this] { return now.load(); });
        // The thumbnail reader counts each call, then decodes through the cache's own reader; the
        // file-size reader is passed as is.
        service().setReaders({[this](const QUrl &url) {
                                  ++decodes;
                                  return RowContentCache::readThumbnail(url);
                              },
                              &RowContentCache::readFileSize});
        // Cover decodes add to the same counter as thumbnails.
        service().setCoverReader([this](const CoverSource &source, QSize fill) {
            ++decodes;
            return RowContentCache::readCover(source, fill);
        });
    }
    void TearDown() override
    {
        // Pending work is waited for before the readers are replaced, since they capture this
        // fixture.
        EXPECT_TRUE(settle());
        service().setReaders(RowContentService::fileReaders());
        service().setCoverReader({});
        service().setClock({});
        RowContentCacheTest::TearDown();
    }
    static RowContentService &service() { return RowContentService::shared(); }
    static bool settle()
    {
        return qvtest::waitUntil([] { return service().isIdle(); }, std::chrono::seconds(30));
    }

    // The fake clock's value, in the units of failureMemoryMs; atomic like decodes, because the
    // service calls into both.
    std::atomic<qint64> now = 1'000'000;
    std::atomic<int> decodes = 0;
};

// A picture that does not decode is read once however often a row paints it or a view asks for
// it within the service's memory, and read again once that is over (a repaired file shows).
TEST_F(RowContentServiceTest, AFailedDecodeIsRememberedForAWhile)
{
    QObject receiver;
    QList<QImage> delivered;
    struct Asker {
        const char *name;
        std::function<void(const QUrl &)> ask;
    };
    const Asker askers[] = {
        {"row", [](const QUrl &url) { service().thumbnail(url); }},
        {"cover",
         [&](const QUrl &url) {
             service().requestCover(CoverSource::ofFile(url), QSize(50, 50), &receiver,
                                    [&](const QImage &image) { delivered.append(image); });
         }},
    };
    QImage image(10, 20, QImage::Format_RGB32);
    image.fill(Qt::white);
    for (const Asker &asker : askers) {
        SCOPED_TRACE(asker.name);
        const QString p = path(QString::fromLatin1(asker.name) + QStringLiteral(".png"));
        const QUrl url = fileUrl(p);
        writeBytes(p, "not an image");
        decodes = 0;
        delivered.clear();
        // Five asks a tenth of the memory apart put the last at four tenths after the failure, so
        // only the first one decodes.
        for (int i = 0; i < 5; ++i) {
            asker.ask(url);
            ASSERT_TRUE(settle());
            now += RowContentService::failureMemoryMs / 10;
        }
        EXPECT_EQ(decodes.load(), 1);
        writeBytes(p, encode(image, "PNG"));
        asker.ask(url);
        ASSERT_TRUE(settle());
        EXPECT_EQ(decodes.load(), 1) << "still within the memory";
        now += RowContentService::failureMemoryMs;
        asker.ask(url);
        ASSERT_TRUE(settle());
        EXPECT_EQ(decodes.load(), 2);
    }
    // The repaired row picture is in the cache now, so a direct thumbnail call returns it.
    EXPECT_FALSE(service().thumbnail(fileUrl(path(QStringLiteral("row.png")))).isNull());
    // The cover asker gets an answer only when a decode ran: a null for the failure and the 10×20
    // picture after repair; asks met from the failure memory deliver nothing.
    ASSERT_EQ(delivered.size(), 2);
    EXPECT_TRUE(delivered.first().isNull());
    EXPECT_EQ(delivered.last().size(), QSize(10, 20));
}

TEST_F(RowContentCacheTest, SizesAreKeptUntilCleared)
{
    const QString p = path(QStringLiteral("track.mp3"));
    writeBytes(p, QByteArray(10, 'x'));
    const QUrl url = fileUrl(p);
    EXPECT_EQ(RowContentCache::fileSize(url), 10);
    writeBytes(p, QByteArray(25, 'x'));
    EXPECT_EQ(RowContentCache::fileSize(url), 10); // the first answer stays
    RowContentCache::clear();
    // After clear the size is read again and reflects the rewrite.
    EXPECT_EQ(RowContentCache::fileSize(url), 25);

    // Unreadable sizes are 0, and the 0 is kept too.
    const QString missing = path(QStringLiteral("missing.flac"));
    EXPECT_EQ(RowContentCache::fileSize(fileUrl(missing)), 0);
    writeBytes(missing, QByteArray(7, 'x'));
    EXPECT_EQ(RowContentCache::fileSize(fileUrl(missing)), 0);
    RowContentCache::clear();
    EXPECT_EQ(RowContentCache::fileSize(fileUrl(missing)), 7);
}

TEST_F(RowContentCacheTest, NamesThatAreNotUtf8AreRead)
{
    // The name holds a byte that is not valid UTF-8, so the file is made with stdio on the raw
    // bytes and reached through fileUrlFromPathBytes.
    const QByteArray bytes = QFile::encodeName(dir.path()) + "/a\xff.wav";
    FILE *f = std::fopen(bytes.constData(), "wb");
    ASSERT_NE(f, nullptr);
    std::fwrite("0123456789abc", 1, 13, f);
    std::fclose(f);
    EXPECT_EQ(RowContentCache::fileSize(fileUrlFromPathBytes(bytes)), 13);

    QImage image(50, 50, QImage::Format_RGB32);
    image.fill(Qt::cyan);
    const QByteArray png = encode(image, "PNG");
    const QByteArray cover = QFile::encodeName(dir.path()) + "/c\xfe.png";
    f = std::fopen(cover.constData(), "wb");
    ASSERT_NE(f, nullptr);
    std::fwrite(png.constData(), 1, size_t(png.size()), f);
    std::fclose(f);
    EXPECT_FALSE(RowContentCache::thumbnail(fileUrlFromPathBytes(cover)).isNull());
    // The temporary folder cannot remove names it cannot decode.
    std::remove(bytes.constData());
    std::remove(cover.constData());
}

} // namespace
