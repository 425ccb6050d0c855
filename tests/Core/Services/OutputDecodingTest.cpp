/*
 * Checks how FFmpegCommandRunner turns raw bytes from a child process into text. decodeOutput is
 * first fed broken and valid UTF-8 directly. A fake FFmpeg that exits with code 1 and writes
 * broken bytes as its error output then shows the same decoding reaching FFmpegError::errorOutput.
 */
#include "Core/Services/FFmpegCommandRunner.h"

#include "tests/support/AsyncTest.h"
#include "tests/support/FFmpegFake.h"

#include <gtest/gtest.h>

#include <QTemporaryDir>

using namespace qv;

namespace {

// Ill-formed UTF-8 in the child's output: one U+FFFD for each maximal subpart of a broken
// sequence, and the byte that broke it is read afresh.
TEST(FFmpegOutputDecoding, OneReplacementPerMaximalSubpart)
{
    const QString R(QChar::ReplacementCharacter);
    // Each case pairs raw bytes with the exact text expected, one R for each replaced subpart, so
    // a count mismatch fails as clearly as a wrong character.
    const struct Case {
        const char *name;
        QByteArray bytes;
        QString text;
    } cases[] = {
        {"truncated three-byte sequence then ASCII", QByteArray("\xE2\x82X"), R + QStringLiteral("X")},
        {"truncated four-byte sequence at the end", QByteArray("a\xF0\x9F\x8E"), QStringLiteral("a") + R},
        {"lone continuation bytes, one each", QByteArray("\x80\xBF"), R + R},
        {"bytes that never start a sequence", QByteArray("\xC0\xC1\xF5\xFF"), R + R + R + R},
        {"overlong E0 form: the lead alone, then each continuation", QByteArray("\xE0\x80\x80"), R + R + R},
        {"surrogate ED A0 80", QByteArray("\xED\xA0\x80"), R + R + R},
        {"beyond U+10FFFF", QByteArray("\xF4\x90\x80\x80"), R + R + R + R},
        {"a broken sequence before a complete one", QByteArray("\xE2\x82\xE2\x82\xAC"), R + QStringLiteral("\u20AC")},
        {"valid text of every length", QByteArray("a\xC3\xA9\xE2\x82\xAC\xF0\x9F\x8E\xB5"),
         QStringLiteral("a\u00E9\u20AC") + QString::fromUcs4(U"\U0001F3B5", 1)},
        {"NUL stays", QByteArray("a\0b", 3), QString(QStringLiteral("a")) + QChar(0) + QStringLiteral("b")},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // The NUL case is built with an explicit length of 3, so the zero byte reaches the decoder
        // and must come back as a QChar(0) rather than end the text.
        EXPECT_EQ(FFmpegCommandRunner::decodeOutput(c.bytes), c.text);
    }

    // The same through a child: the error text carries the decoded output.
    QTemporaryDir dir;
    qvtest::FFmpegFake fake(dir.path(), qvtest::FFmpegFake::Behaviour().exit(1).rawErr(QByteArray("\xE2\x82X")));
    // The fake is the only program the runner is given; it exits with 1, so run({}) is expected to
    // throw FFmpegError.
    FFmpegCommandRunner runner({{fake.program(), true}});
    try {
        // A task that finishes without throwing is recorded as a failure instead of letting the
        // test pass silently.
        qvtest::awaitTask(runner.run({}));
        ADD_FAILURE() << "no error";
    } catch (const FFmpegError &e) {
        EXPECT_EQ(e.errorOutput(), R + QStringLiteral("X"));
    }
}

} // namespace
