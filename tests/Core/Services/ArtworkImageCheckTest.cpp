/*
 * Checks isAcceptableArtworkData and readAcceptableArtworkFile: bytes are accepted only if they
 * decode as an image and stay within maxArtworkBytes, and the file reader returns empty bytes for
 * anything it does not accept, including missing files and directories.
 */
#include "Core/Services/ArtworkImageCheck.h"

#include <QBuffer>
#include <QFile>
#include <QImage>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace {

QByteArray encoded(const char *format)
{
    // An 8×8 red image encoded in the given Qt format; the result is empty if that format cannot
    // be written, which the ASSERTs catch.
    QImage image(8, 8, QImage::Format_RGB32);
    image.fill(Qt::red);
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, format);
    return bytes;
}

TEST(ArtworkImageCheck, AcceptsDecodableImagesOnly)
{
    const QByteArray png = encoded("PNG");
    const QByteArray jpeg = encoded("JPEG");
    ASSERT_FALSE(png.isEmpty());
    ASSERT_FALSE(jpeg.isEmpty());

    struct Case {
        const char *name;
        QByteArray bytes;
        bool accepted;
    } cases[] = {
        {"png", png, true},
        {"jpeg", jpeg, true},
        {"empty", QByteArray(), false},
        {"text", QByteArray("just some words, not a picture\n"), false},
        {"png header then garbage", png.left(40) + QByteArray(200, 'x'), false},
        {"png beyond the limit", png + QByteArray(qv::maxArtworkBytes, '\0'), false},
    };
    for (const Case &c : cases)
        EXPECT_EQ(qv::isAcceptableArtworkData(c.bytes), c.accepted) << c.name;
}

TEST(ArtworkImageCheck, ReadsAFileOnlyWhenItIsAnImageWithinTheLimit)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    auto write = [&](const QString &name, const QByteArray &bytes) {
        QFile file(dir.filePath(name));
        EXPECT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(bytes);
        return file.fileName();
    };
    const QByteArray jpeg = encoded("JPEG");
    EXPECT_EQ(qv::readAcceptableArtworkFile(write("cover.jpg", jpeg)), jpeg);
    EXPECT_TRUE(qv::readAcceptableArtworkFile(write("notes.txt", "hello")).isEmpty());
    EXPECT_TRUE(qv::readAcceptableArtworkFile(dir.filePath("missing.png")).isEmpty());
    // A directory path gives empty bytes as well.
    EXPECT_TRUE(qv::readAcceptableArtworkFile(dir.path()).isEmpty());

    QFile big(dir.filePath("big.jpg"));
    ASSERT_TRUE(big.open(QIODevice::WriteOnly));
    big.write(jpeg);
    // resize pads with zeros to one byte over the limit; the jpeg at the start is still valid, so
    // only the size causes the rejection.
    ASSERT_TRUE(big.resize(qv::maxArtworkBytes + 1));
    big.close();
    EXPECT_TRUE(qv::readAcceptableArtworkFile(big.fileName()).isEmpty());
}

} // namespace
