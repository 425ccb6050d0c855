/*
 * For each supported encoded format, writes a two-second two-tone signal and checks that
 * checkAudioResult accepts it against its own measured length and size, and against a nominal 2.0
 * s with no size. It then sets up results that must be rejected: a copy cut to half, an empty
 * file, a text file, an expected size one byte above the real one, and expected lengths of 3 s and
 * 1 s. Each must throw FileOperationError whose description contains "is incomplete".
 */
#include "Platform/AudioResultCheck.h"
#include "Platform/FileReplace.h"

#include "tests/support/Fixtures.h"
#include "tests/support/MediaFixtures.h"

#include <gtest/gtest.h>

#include <QFile>
#include <QTemporaryDir>

namespace {

// A result passes only when it is whole; every way a writer can leave less must fail, also
// behind a header that still states the full length.
TEST(AudioResultCheck, OnlyAWholeResultOfTheSourcesLengthPasses)
{
    QTemporaryDir dir;
    for (const qvtest::media::EncodedFormat &format : qvtest::media::supportedFormats()) {
        SCOPED_TRACE(format.name);
        const QString stem = QString::fromLatin1(format.name).replace(QLatin1Char(' '), QLatin1Char('-'));
        const QString whole = qvtest::media::writeSignal(dir.path(), stem, QStringLiteral("sin(440*2*PI*t)|sin(550*2*PI*t)"),
                                                         2.0, 44100, format);
        ASSERT_FALSE(whole.isEmpty());
        const auto length = qv::audioLength(whole);
        ASSERT_TRUE(length.has_value());
        // An encoded length can differ slightly from the 2.0 s generated, hence the 0.06 s
        // tolerance.
        EXPECT_NEAR(length->seconds, 2.0, 0.06);
        const qint64 size = QFileInfo(whole).size();

        EXPECT_NO_THROW(qv::checkAudioResult(whole, {length, size}));
        // A nominal length with no expected size must pass as well.
        EXPECT_NO_THROW(qv::checkAudioResult(whole, {qv::AudioLength{2.0, 0}, std::nullopt}));

        const QString half = qvtest::media::writeTruncatedCopy(whole, dir.path() + QStringLiteral("/half-") + stem + QLatin1Char('.')
                                                                          + QLatin1String(format.extension),
                                                               0.5);
        const QString empty = dir.path() + QStringLiteral("/empty-") + stem + QLatin1Char('.') + QLatin1String(format.extension);
        ASSERT_TRUE(qvtest::writeFile(empty, {}));
        const QString text = dir.path() + QStringLiteral("/text-") + stem + QLatin1Char('.') + QLatin1String(format.extension);
        ASSERT_TRUE(qvtest::writeFile(text, "Error writing trailer: No space left on device\n"));
        const struct Bad {
            const char *name;
            QString path;
            qv::ExpectedResult expected;
        } bad[] = {
            {"half of the file", half, {length, std::nullopt}},
            {"empty", empty, {length, std::nullopt}},
            {"not audio", text, {std::nullopt, std::nullopt}},
            {"fewer bytes on disk than were written", whole, {length, size + 1}},
            {"shorter than the source", whole, {qv::AudioLength{3.0, 0}, std::nullopt}},
            {"longer than the source", whole, {qv::AudioLength{1.0, 0}, std::nullopt}},
        };
        for (const Bad &b : bad) {
            SCOPED_TRACE(b.name);
            // No throw is reported as "accepted"; a different exception type escapes the catch and
            // fails the test through gtest.
            try {
                qv::checkAudioResult(b.path, b.expected);
                ADD_FAILURE() << "accepted";
            } catch (const qv::FileOperationError &e) {
                EXPECT_TRUE(e.errorDescription().contains(QStringLiteral("is incomplete"))) << e.what();
            }
        }
    }
}

} // namespace
