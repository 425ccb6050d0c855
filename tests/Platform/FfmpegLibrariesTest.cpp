#include "Platform/FfmpegLibraries.h"
#include "Platform/MediaFile.h"

#include "support/MediaFixtures.h"

#include <gtest/gtest.h>

#include <QFile>
#include <QTemporaryDir>
#include <QTest>

namespace {

// Which of FFmpeg's libraries are mapped into this process now.
QStringList mappedFfmpegLibraries()
{
    QFile maps(QStringLiteral("/proc/self/maps"));
    if (!maps.open(QIODevice::ReadOnly))
        return {QStringLiteral("(no /proc/self/maps)")};
    QStringList found;
    const QByteArray text = maps.readAll();
    for (const char *name : {"/libavformat.so", "/libavcodec.so", "/libavutil.so", "/libswresample.so"})
        if (text.contains(name))
            found.append(QString::fromLatin1(name));
    return found;
}

// Taken while the test program is being loaded, before any test can have called FFmpeg.
const QStringList mappedAtStart = mappedFfmpegLibraries();

} // namespace

// The libraries (over a hundred with what they need) are not loaded with the program; the
// first call of one of their functions opens them, and that call does its work.
TEST(FfmpegLibraries, AreOpenedByTheFirstCallNotWithTheProgram)
{
    EXPECT_TRUE(mappedAtStart.isEmpty()) << mappedAtStart.join(u' ').toStdString();
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString wav = qvtest::media::writeZeroFrameWav(dir.filePath(QStringLiteral("silence.wav")), 48000, 1);
    ASSERT_FALSE(wav.isEmpty());
    const qv::media::MediaFacts facts = qv::media::readMediaFacts(QFile::encodeName(wav));
    ASSERT_TRUE(facts.audio.has_value());
    EXPECT_EQ(facts.audio->codecName, QStringLiteral("pcm_s16le"));
    EXPECT_EQ(facts.audio->sampleRate, 48000);
    EXPECT_EQ(facts.audio->channels, 1);
    EXPECT_TRUE(qv::ffmpegLibrariesOpen());
    EXPECT_EQ(mappedFfmpegLibraries().size(), 4) << mappedFfmpegLibraries().join(u' ').toStdString();
}

// Opening them ahead, as the application does once its start-up is done, needs no call.
TEST(FfmpegLibraries, AreOpenedAheadOnAThreadOfTheirOwn)
{
    qv::openFfmpegLibrariesInBackground();
    QTRY_VERIFY_WITH_TIMEOUT(qv::ffmpegLibrariesOpen(), 30000);
    EXPECT_EQ(mappedFfmpegLibraries().size(), 4) << mappedFfmpegLibraries().join(u' ').toStdString();
}
